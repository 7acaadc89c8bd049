#pragma once
// The web half of the test Laravel application (laravel_app.hpp): Laravel 8's front controller,
// the "web" middleware group (cookies, session, CSRF check, route model binding), the provider
// that loads routes/web.php, the base controller and a file session store. With it a site
// answers real HTTP requests through its routes, controllers and Blade views.

#include <filesystem>

namespace tavrik::testing {

// Writes the web files into `siteDir`, replacing the console-only kernel and provider list.
// Returns false when a file cannot be written.
bool addLaravelWeb(const std::filesystem::path& siteDir);

}  // namespace tavrik::testing
