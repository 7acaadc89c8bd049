/*
 * Turns a site laid by layLaravelApp into one that serves HTTP. It overwrites app/Http/Kernel.php
 * and config/app.php with web versions and adds the front controller, a route provider, a base
 * controller and a session configuration. It must run after layLaravelApp, which would otherwise
 * write the console-only kernel and provider list back; it also relies on that call's
 * vendor/autoload.php, bootstrap/app.php, .env and storage directories.
 */
#include "support/laravel_web.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/files.hpp"

namespace tavrik::testing {

namespace fs = std::filesystem;

namespace {

// Lives in public/, so every path goes one level up to the site root; the request is captured,
// handled and sent before terminate() runs the after-response work.
constexpr char kIndex[] = R"(<?php

define('LARAVEL_START', microtime(true));

require __DIR__.'/../vendor/autoload.php';
$app = require_once __DIR__.'/../bootstrap/app.php';
$kernel = $app->make(Illuminate\Contracts\Http\Kernel::class);
$response = $kernel->handle($request = Illuminate\Http\Request::capture())->send();
$kernel->terminate($request, $response);
)";

// The web group encrypts cookies with APP_KEY from .env and checks CSRF tokens, so POST routes in
// the group need the session's token.
constexpr char kHttpKernel[] = R"(<?php

namespace App\Http;

use Illuminate\Foundation\Http\Kernel as HttpKernel;

class Kernel extends HttpKernel
{
    protected $middlewareGroups = [
        'web' => [
            \Illuminate\Cookie\Middleware\EncryptCookies::class,
            \Illuminate\Cookie\Middleware\AddQueuedCookiesToResponse::class,
            \Illuminate\Session\Middleware\StartSession::class,
            \Illuminate\View\Middleware\ShareErrorsFromSession::class,
            \Illuminate\Foundation\Http\Middleware\VerifyCsrfToken::class,
            \Illuminate\Routing\Middleware\SubstituteBindings::class,
        ],
    ];
}
)";

// Loads routes/web.php under the web middleware group when the application boots; addLaravelWeb
// does not write that file, so the caller provides it.
constexpr char kRouteProvider[] = R"(<?php

namespace App\Providers;

use Illuminate\Foundation\Support\Providers\RouteServiceProvider as ServiceProvider;
use Illuminate\Support\Facades\Route;

class RouteServiceProvider extends ServiceProvider
{
    public function boot()
    {
        $this->routes(function () {
            Route::middleware('web')->group(base_path('routes/web.php'));
        });
    }
}
)";

// Abstract and empty; controllers under App\Http\Controllers extend it.
constexpr char kController[] = R"(<?php

namespace App\Http\Controllers;

abstract class Controller
{
}
)";

// The console provider list plus the cookie, session and validation providers that the web
// middleware and validation use, and RouteServiceProvider, which loads the routes.
constexpr char kConfigApp[] = R"(<?php

return [
    'name' => env('APP_NAME', 'Fixture'),
    'env' => env('APP_ENV', 'local'),
    'debug' => true,
    'url' => env('APP_URL', 'http://localhost'),
    'timezone' => 'UTC',
    'locale' => 'en',
    'fallback_locale' => 'en',
    'key' => env('APP_KEY'),
    'cipher' => 'AES-256-CBC',
    'providers' => [
        Illuminate\Bus\BusServiceProvider::class,
        Illuminate\Cache\CacheServiceProvider::class,
        Illuminate\Foundation\Providers\ConsoleSupportServiceProvider::class,
        Illuminate\Cookie\CookieServiceProvider::class,
        Illuminate\Database\DatabaseServiceProvider::class,
        Illuminate\Encryption\EncryptionServiceProvider::class,
        Illuminate\Filesystem\FilesystemServiceProvider::class,
        Illuminate\Foundation\Providers\FoundationServiceProvider::class,
        Illuminate\Hashing\HashServiceProvider::class,
        Illuminate\Pipeline\PipelineServiceProvider::class,
        Illuminate\Queue\QueueServiceProvider::class,
        Illuminate\Session\SessionServiceProvider::class,
        Illuminate\Translation\TranslationServiceProvider::class,
        Illuminate\Validation\ValidationServiceProvider::class,
        Illuminate\View\ViewServiceProvider::class,
        App\Providers\RouteServiceProvider::class,
    ],
    'aliases' => [],
];
)";

// Sessions are files in storage/framework/sessions under the cookie kit_session; on 2 of every 100
// requests the expired session files are swept.
constexpr char kConfigSession[] = R"(<?php

return [
    'driver' => 'file',
    'lifetime' => 120,
    'expire_on_close' => false,
    'encrypt' => false,
    'files' => storage_path('framework/sessions'),
    'connection' => null,
    'table' => 'sessions',
    'store' => null,
    'lottery' => [2, 100],
    'cookie' => 'kit_session',
    'path' => '/',
    'domain' => null,
    'secure' => null,
    'http_only' => true,
    'same_site' => 'lax',
];
)";

}  // namespace

// Stops at the first directory or file that fails, leaving the files written before it in place.
bool addLaravelWeb(const fs::path& siteDir) {
  const std::vector<std::pair<std::string, const char*>> kFiles = {
      {"public/index.php", kIndex},
      {"app/Http/Kernel.php", kHttpKernel},
      {"app/Providers/RouteServiceProvider.php", kRouteProvider},
      {"app/Http/Controllers/Controller.php", kController},
      {"config/app.php", kConfigApp},
      {"config/session.php", kConfigSession},
  };
  for (const auto& [rel, text] : kFiles) {
    if (!files::makeDirs((siteDir / rel).parent_path()) || !files::writeFile(siteDir / rel, text))
      return false;
  }
  return true;
}

}  // namespace tavrik::testing
