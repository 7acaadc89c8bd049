/*
 * Writes a minimal Laravel application tree from the PHP and JSON texts held below. put() writes
 * one file, creating its parent directories, and sets its mode. layLaravelApp() builds .env from
 * the options, writes the fixed files (vendor/autoload.php only when asked), then artisan as an
 * executable, then the empty storage directories. writeKitSeeder() and addMigration() add single
 * files to such a site through the same put() and, for migrations, the same migration() template.
 */
#include "support/laravel_app.hpp"

#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

namespace tavrik::testing {

namespace fs = std::filesystem;

namespace {

// Read in two places: debianLaravelAutoload() checks that it exists, and kDebianLoader requires it
// from the site's bootstrap.
constexpr char kDebianAutoload[] = "/usr/share/php/Illuminate/autoload.php";

// If the directories cannot be made, the stream fails to open and the function returns false. An
// existing file is truncated, so calling it again replaces the content. The mode is set after
// writing, and a failure there also gives false.
bool put(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // Checked after close() so that a failed open, write or final flush all show up as false.
  if (!out) return false;
  fs::permissions(file, mode, ec);
  return !ec;
}

// Written by layLaravelApp with mode 0755, so the shebang lets it run directly; it requires
// vendor/autoload.php, which opts.vendor decides on.
constexpr char kArtisan[] = R"(#!/usr/bin/env php
<?php

define('LARAVEL_START', microtime(true));

require __DIR__.'/vendor/autoload.php';

$app = require_once __DIR__.'/bootstrap/app.php';

$kernel = $app->make(Illuminate\Contracts\Console\Kernel::class);

$status = $kernel->handle(
    $input = new Symfony\Component\Console\Input\ArgvInput,
    new Symfony\Component\Console\Output\ConsoleOutput
);

$kernel->terminate($input, $status);

exit($status);
)";

constexpr char kBootstrapApp[] = R"(<?php

$app = new Illuminate\Foundation\Application(dirname(__DIR__));

$app->singleton(Illuminate\Contracts\Http\Kernel::class, App\Http\Kernel::class);
$app->singleton(Illuminate\Contracts\Console\Kernel::class, App\Console\Kernel::class);
$app->singleton(Illuminate\Contracts\Debug\ExceptionHandler::class, App\Exceptions\Handler::class);

return $app;
)";

// Composer includes this file from its own autoloader, so Debian's framework stays loadable
// after "composer dump-autoload".
const std::string kDebianLoader = std::string("<?php\n\nrequire_once '") + kDebianAutoload + "';\n";

// Stands in for Composer's autoloader until a "composer dump-autoload" writes the real one.
constexpr char kVendorAutoload[] = R"(<?php

require_once __DIR__.'/../bootstrap/debian-autoload.php';

spl_autoload_register(function ($class) {
    if (strncmp($class, 'App\\', 4) === 0) {
        $file = __DIR__.'/../app/'.str_replace('\\', '/', substr($class, 4)).'.php';
        if (is_file($file)) {
            require $file;
        }
    }
});
)";

// The psr-4 map and the "files" entry reproduce what the hand-written vendor/autoload.php does.
constexpr char kComposerJson[] = R"({
    "name": "tavrik/fixture",
    "type": "project",
    "autoload": {
        "psr-4": {
            "App\\": "app/"
        },
        "files": [
            "bootstrap/debian-autoload.php"
        ]
    }
}
)";

// The provider list covers console services only; addLaravelWeb overwrites this file with one that
// adds cookies, sessions, validation and routes.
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
        Illuminate\Database\DatabaseServiceProvider::class,
        Illuminate\Encryption\EncryptionServiceProvider::class,
        Illuminate\Filesystem\FilesystemServiceProvider::class,
        Illuminate\Foundation\Providers\FoundationServiceProvider::class,
        Illuminate\Hashing\HashServiceProvider::class,
        Illuminate\Pipeline\PipelineServiceProvider::class,
        Illuminate\Queue\QueueServiceProvider::class,
        Illuminate\Translation\TranslationServiceProvider::class,
        Illuminate\View\ViewServiceProvider::class,
    ],
    'aliases' => [],
];
)";

// Every value comes from the DB_* keys that layLaravelApp puts in .env; the defaults here apply
// only when a key is absent.
constexpr char kConfigDatabase[] = R"(<?php

return [
    'default' => env('DB_CONNECTION', 'mysql'),
    'connections' => [
        'mysql' => [
            'driver' => 'mysql',
            'host' => env('DB_HOST', '127.0.0.1'),
            'port' => env('DB_PORT', '3306'),
            'database' => env('DB_DATABASE', 'forge'),
            'username' => env('DB_USERNAME', 'root'),
            'password' => env('DB_PASSWORD', ''),
            'charset' => 'utf8mb4',
            'collation' => 'utf8mb4_unicode_ci',
            'prefix' => '',
            'strict' => true,
            'engine' => null,
        ],
    ],
    'migrations' => 'migrations',
];
)";

// The log file lands in storage/logs, which layLaravelApp creates; deprecation notices go to a
// null handler.
constexpr char kConfigLogging[] = R"(<?php

return [
    'default' => 'single',
    'deprecations' => 'null',
    'channels' => [
        'single' => ['driver' => 'single', 'path' => storage_path('logs/laravel.log'), 'level' => 'debug'],
        'null' => ['driver' => 'monolog', 'handler' => Monolog\Handler\NullHandler::class],
    ],
];
)";

// An in-memory array store, so nothing cached survives from one artisan run to the next.
constexpr char kConfigCache[] = R"(<?php

return [
    'default' => 'array',
    'stores' => ['array' => ['driver' => 'array', 'serialize' => false]],
    'prefix' => 'fixture',
];
)";

// resources/views exists because of the empty .keep file, and compiled views go to
// storage/framework/views, both created by layLaravelApp.
constexpr char kConfigView[] = R"(<?php

return [
    'paths' => [resource_path('views')],
    'compiled' => storage_path('framework/views'),
];
)";

// The console kernel, HTTP kernel and handler are empty subclasses, so the framework's default
// behaviour applies; they exist only so bootstrap/app.php's bindings resolve.
constexpr char kConsoleKernel[] = R"(<?php

namespace App\Console;

use Illuminate\Foundation\Console\Kernel as ConsoleKernel;

class Kernel extends ConsoleKernel
{
}
)";

constexpr char kHttpKernel[] = R"(<?php

namespace App\Http;

use Illuminate\Foundation\Http\Kernel as HttpKernel;

class Kernel extends HttpKernel
{
}
)";

constexpr char kHandler[] = R"(<?php

namespace App\Exceptions;

use Illuminate\Foundation\Exceptions\Handler as ExceptionHandler;

class Handler extends ExceptionHandler
{
}
)";

// run() does nothing, so db:seed succeeds while inserting no rows.
constexpr char kDatabaseSeeder[] = R"(<?php

namespace Database\Seeders;

use Illuminate\Database\Seeder;

class DatabaseSeeder extends Seeder
{
    public function run()
    {
    }
}
)";

// `columns` is pasted in verbatim between id() and timestamps(), so each line must carry its own
// indentation and trailing newline; an empty string gives a table with only id and timestamps. For
// example migration("failed_jobs", "...text('payload');\n") creates failed_jobs with id, payload
// and timestamps, and down() drops it.
std::string migration(const std::string& table, const std::string& columns) {
  return R"(<?php

use Illuminate\Database\Migrations\Migration;
use Illuminate\Database\Schema\Blueprint;
use Illuminate\Support\Facades\Schema;

return new class extends Migration
{
    public function up()
    {
        Schema::create(')" +
         table + R"(', function (Blueprint $table) {
            $table->id();
)" + columns +
         R"(            $table->timestamps();
        });
    }

    public function down()
    {
        Schema::dropIfExists(')" +
         table + R"(');
    }
};
)";
}

}  // namespace

// The error_code overload keeps an unreadable path from throwing; it then counts as absent and
// yields an empty path.
fs::path debianLaravelAutoload() {
  std::error_code ec;
  return fs::exists(kDebianAutoload, ec) ? fs::path(kDebianAutoload) : fs::path();
}

bool layLaravelApp(const fs::path& site, const LaravelAppOptions& opts) {
  const std::string env =
      "APP_NAME=Fixture\nAPP_ENV=local\n"
      "APP_KEY=base64:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
      "APP_DEBUG=true\n\nDB_CONNECTION=mysql\nDB_HOST=127.0.0.1\n"
      "DB_PORT=3306\nDB_DATABASE=" +
      opts.database + "\nDB_USERNAME=root\nDB_PASSWORD=" + opts.password + "\n";
  // Paths are relative to the site; resources/views/.keep is empty and only makes the views
  // directory exist.
  std::vector<std::pair<std::string, std::string>> files = {
      {"bootstrap/app.php", kBootstrapApp},
      {"bootstrap/debian-autoload.php", kDebianLoader},
      {"composer.json", kComposerJson},
      {".env", env},
      {"config/app.php", kConfigApp},
      {"config/database.php", kConfigDatabase},
      {"config/logging.php", kConfigLogging},
      {"config/cache.php", kConfigCache},
      {"config/view.php", kConfigView},
      {"app/Console/Kernel.php", kConsoleKernel},
      {"app/Http/Kernel.php", kHttpKernel},
      {"app/Exceptions/Handler.php", kHandler},
      {"database/seeders/DatabaseSeeder.php", kDatabaseSeeder},
      {"database/migrations/2014_10_12_000000_create_users_table.php",
       migration("users",
                 "            $table->string('name');\n"
                 "            $table->string('email')->unique();\n")},
      {"database/migrations/2019_08_19_000000_create_failed_jobs_table.php",
       migration("failed_jobs", "            $table->text('payload');\n")},
      {"resources/views/.keep", ""},
  };
  // With vendor false no autoloader is written, so artisan's require of vendor/autoload.php fails
  // until something such as composer writes one.
  if (opts.vendor) files.emplace_back("vendor/autoload.php", kVendorAutoload);
  for (const auto& [name, text] : files)
    if (!put(site / name, text)) return false;
  // Written apart from the list because it alone needs the executable mode.
  if (!put(site / "artisan", kArtisan, fs::perms(0755))) return false;
  std::error_code ec;
  // Directories the framework writes to at run time; no file in the list lies inside them.
  // create_directories reports no error for a directory that already exists.
  for (const char* d : {"storage/framework/cache", "storage/framework/sessions",
                        "storage/framework/views", "storage/logs", "bootstrap/cache"}) {
    fs::create_directories(site / d, ec);
    if (ec) return false;
  }
  return true;
}

// The file is overwritten on each call, so a test can switch the same site between the inserting
// and the throwing seeder.
bool writeKitSeeder(const fs::path& site, bool fail) {
  const std::string body =
      fail ? "        throw new \\RuntimeException('kit seeding failed on purpose');\n"
           : "        DB::table('users')->insert(['name' => 'Kit Owner', 'email' => "
             "'owner@kit.test']);\n";
  return put(site / "database/seeders/KitSeeder.php", R"(<?php

namespace Database\Seeders;

use Illuminate\Database\Seeder;
use Illuminate\Support\Facades\DB;

class KitSeeder extends Seeder
{
    public function run()
    {
)" + body + R"(    }
}
)");
}

// With timestamp "000001" and table "orders" the file is
// database/migrations/000001_create_orders_table.php. Laravel runs migrations in file-name order,
// so the timestamp places it relative to the two built-in migrations.
bool addMigration(const fs::path& site, const std::string& timestamp, const std::string& table) {
  return put(site / "database/migrations" / (timestamp + "_create_" + table + "_table.php"),
             migration(table, ""));
}

}  // namespace tavrik::testing
