// The PHP program through which the niche bootstrap drives a site's own WordPress when WP-CLI
// cannot be had. It takes nothing but the path of a JSON data file, so no value ever becomes
// PHP source.

#include "toolkits/wp_script.hpp"

namespace tavrik::toolkits {

// Embedded as a raw string with the delimiter "php", so the PHP may contain )" freely. The program
// picks the front page by id: a page slugged "home" wins; otherwise it creates Home after all
// listed pages, so with ids 10 to 12 taken Home gets 13 and becomes page_on_front. An install
// counts as failed when wpdb reports an error or the site still reads as not installed, and it
// exits 3. install_only stops after installing. Plugins are only listed as not installed.
const char kWPNicheScript[] = R"php(<?php
// Finishes a WordPress site with WordPress's own functions.
// Usage: php <this file> <data.json>; the data names the site directory, URL, title,
// administrator, theme, pages and permalink structure.
// Prints one line per step. Exit status: 0 when the steps ran, 2 when the data cannot be read,
// 3 when the installation failed.

if ($argc < 2) {
    fwrite(STDERR, "usage: wp-niche.php <data.json>\n");
    exit(2);
}
$raw = @file_get_contents($argv[1]);
$data = is_string($raw) ? json_decode($raw, true) : null;
if (!is_array($data)) {
    fwrite(STDERR, "cannot read the bootstrap data\n");
    exit(2);
}

// A request for the site's URL, as WordPress expects to be running in one.
$url = (string) $data['url'];
$parts = parse_url(strpos($url, '://') === false ? 'http://' . $url : $url);
$name = isset($parts['host']) ? $parts['host'] : 'localhost';
$_SERVER['SERVER_NAME'] = $name;
$_SERVER['HTTP_HOST'] = isset($parts['port']) ? $name . ':' . $parts['port'] : $name;
$_SERVER['REQUEST_URI'] = '/';
$_SERVER['REQUEST_METHOD'] = 'GET';
$_SERVER['SERVER_PROTOCOL'] = 'HTTP/1.1';
$_SERVER['REMOTE_ADDR'] = '127.0.0.1';
if (isset($parts['scheme']) && $parts['scheme'] === 'https') {
    $_SERVER['HTTPS'] = 'on';
}

// Without this WordPress sends a site that is not installed yet to its installer page.
define('WP_INSTALLING', true);

// No mail to the new administrator.
function wp_new_blog_notification($blog_title, $blog_url, $user_id, $password)
{
}

require rtrim((string) $data['site_dir'], '/\\') . '/wp-load.php';
require_once ABSPATH . 'wp-admin/includes/upgrade.php';

if (is_blog_installed()) {
    echo "wordpress: already installed\n";
} else {
    wp_install(
        (string) $data['title'],
        (string) $data['admin_user'],
        (string) $data['admin_email'],
        true,
        '',
        wp_slash((string) $data['admin_password'])
    );
    wp_cache_flush();
    if (!empty($wpdb->last_error) || !is_blog_installed()) {
        echo "wordpress: install failed: " . $wpdb->last_error . "\n";
        exit(3);
    }
    echo "wordpress: installed\n";
}
if (!empty($data['install_only'])) {
    echo "done\n";
    exit(0);
}

$theme = wp_get_theme((string) $data['theme']);
if ($theme->exists()) {
    switch_theme($theme->get_stylesheet());
    echo "theme " . $data['theme'] . ": activated\n";
} else {
    echo "theme " . $data['theme'] . ": not found\n";
}

function tavrik_create_page($slug, $title, $content)
{
    $id = wp_insert_post(wp_slash(array(
        'post_type' => 'page',
        'post_status' => 'publish',
        'post_title' => $title,
        'post_name' => $slug,
        'post_content' => $content,
    )), true);
    if (is_wp_error($id)) {
        echo "page " . $slug . ": failed: " . $id->get_error_message() . "\n";
        return 0;
    }
    echo "page " . $slug . ": " . $id . "\n";
    return (int) $id;
}

$front = 0;
foreach ($data['pages'] as $page) {
    $id = tavrik_create_page((string) $page['slug'], (string) $page['title'], (string) $page['content']);
    if ($id && $page['slug'] === 'home') {
        $front = $id;
    }
}
if (!$front) {
    $front = tavrik_create_page('home', 'Home', '');
}

update_option('show_on_front', 'page');
if ($front) {
    update_option('page_on_front', $front);
}

global $wp_rewrite;
$wp_rewrite->set_permalink_structure((string) $data['permalink_structure']);
$wp_rewrite->flush_rules(true);
echo "permalinks: " . get_option('permalink_structure') . "\n";

foreach ($data['plugins'] as $plugin) {
    echo "plugin " . $plugin . ": not installed (needs WP-CLI)\n";
}
echo "done\n";
)php";

}  // namespace tavrik::toolkits
