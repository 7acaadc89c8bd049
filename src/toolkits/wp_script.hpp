#pragma once
// The PHP program that finishes a WordPress site without WP-CLI (see WordPressToolkit).

namespace tavrik::toolkits {

extern const char kWPNicheScript[];

}  // namespace tavrik::toolkits
