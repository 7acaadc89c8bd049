#pragma once
// The frameworks a site can be: the one table that creation, Git import, the project detector,
// the vhost generator and the marketplace read. Constant; any thread may read it.

#include <array>
#include <span>
#include <string_view>

namespace tavrik::domain {

// Which installer lays a new site of the framework down.
enum class InstallerKind {
  kWordPress,
  kLaravel,
  kSymfony,
  kCodeIgniter,
  kDrupal,
  kJoomla,
  kCakePHP,
  kCustom
};

struct Framework {
  std::string_view id;         // the value stored as a site's framework
  std::string_view publicDir;  // the folder inside the site that is its web root; empty: the site
  std::string_view tryFiles;   // the vhost's routing rule (nginx try_files)
  InstallerKind installer;
  // Detection by files: the project holds any of `markers` (forward slashes); empty ones unused.
  std::array<std::string_view, 2> markers;
  std::string_view markerMessage;
  // Detection by composer.json: the package its "require" names; empty: none.
  std::string_view composerPackage;
  std::string_view composerMessage;
  // Marketplace templates whose id starts with this make sites of the framework; empty: none.
  std::string_view templatePrefix;
};

// Every framework, in the order the detector tries them; the custom site is last.
std::span<const Framework> frameworks();

// The framework with exactly this id (case matters), or nullptr.
const Framework* findFramework(std::string_view id);

// The framework with exactly this id, or the custom site for any other value (empty included).
const Framework& frameworkOrCustom(std::string_view id);

// The framework of a marketplace template id, by its prefix; the custom site when none matches.
const Framework& frameworkForTemplate(std::string_view templateID);

}  // namespace tavrik::domain
