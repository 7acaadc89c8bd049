// The dashboard in Debian's headless Chromium against the real tavrikd and stack (started by
// run.sh inside private namespaces). Each test leaves a screenshot in SCREENSHOT_DIR.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync, mkdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const URL = process.env.TAVRIK_UI_URL || 'http://127.0.0.1:48120/';
const BASE = process.env.TAVRIK_BASE_DIR;
const SHOTS = process.env.SCREENSHOT_DIR || join(process.cwd(), 'ui-screenshots');
const DAEMON_PID = Number(process.env.TAVRIK_PID || 0);
const SITE = 'uisite';
const LONG = 240_000;

mkdirSync(SHOTS, { recursive: true });
let browser;
let page;

before(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-dev-shm-usage'],
  });
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  page = await context.newPage();
  page.on('pageerror', (err) => { throw err; });
  await page.goto(URL);
  await page.locator('#conn.up').waitFor();
  assert.equal(await page.isVisible('#offline'), false, 'the offline notice shows while connected');
});

after(async () => { await browser?.close(); });

// A test that failed half-way must not leave a modal dialog over the next one.
beforeEach(async () => {
  await page?.evaluate(() => { for (const d of document.querySelectorAll('dialog[open]')) d.close(); });
});

async function shot(name) {
  await page.screenshot({ path: join(SHOTS, name + '.png'), fullPage: true });
}

// axe-core in the page; fails on serious or critical violations.
async function assertAccessible(label) {
  await page.evaluate(AXE_SOURCE);
  const results = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const r = await axe.run(document, { resultTypes: ['violations'] });
    return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
  });
  const bad = results.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(bad, [], `${label}: accessibility violations ${JSON.stringify(bad)}`);
}

test('creating a custom site shows its progress up to 100 % and lists it', { timeout: LONG }, async () => {
  await page.click('a[data-view="new"]');
  await assertAccessible('new site form');
  await page.fill('#new-name', SITE);
  await page.selectOption('#new-framework', 'custom');
  const seen = new Set();
  const watcher = setInterval(async () => {
    try { seen.add(await page.getAttribute('#new-bar', 'aria-valuenow')); } catch { /* page busy */ }
  }, 100);
  await page.click('#new-submit');
  await page.locator('#new-done a').waitFor({ timeout: LONG });
  clearInterval(watcher);
  assert.equal(await page.getAttribute('#new-bar', 'aria-valuenow'), '100');
  assert.match(await page.textContent('#new-message'), new RegExp(`Site ${SITE}\\.test created successfully!`));
  assert.ok([...seen].some((v) => Number(v) > 0 && Number(v) < 100), `no intermediate progress seen: ${[...seen]}`);
  await shot('01-site-created');

  await page.click('a[data-view="sites"]');
  const row = page.locator(`tr[data-site="${SITE}"]`);
  await row.waitFor();
  assert.equal(await row.locator('a', { hasText: `${SITE}.test` }).getAttribute('href'), `https://${SITE}.test/`);
  await page.fill('#site-search', 'no-such-site');
  assert.equal(await row.count(), 0);
  await page.fill('#site-search', SITE);
  await row.waitFor();
  await assertAccessible('sites list');
  await shot('02-sites-list');
});

test('a name the server refuses is shown next to the name field', { timeout: LONG }, async () => {
  await page.click('a[data-view="new"]');
  await page.fill('#new-name', 'a/b');
  await page.click('#new-submit');
  const err = page.locator('#new-name-err');
  await err.filter({ hasText: 'a/b' }).waitFor();
  assert.equal(await page.getAttribute('#new-name', 'aria-invalid'), 'true');
  await shot('03-name-refused');
});

test('the .env editor saves a value into the site\'s file', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.locator('#tools[open]').waitFor();
  await page.fill('#env-new-key', 'APP_NAME');
  await page.fill('#env-new-value', 'Dashboard Test');
  await page.click('#tools-panel button:has-text("Save .env")');
  await page.locator('#tools-panel .msg', { hasText: 'Saved.' }).waitFor();
  const envFile = join(BASE, 'sites', SITE, '.env');
  assert.match(readFileSync(envFile, 'utf8'), /^APP_NAME="Dashboard Test"$/m);

  // Read back, grouped by category; a secret is masked until shown.
  await page.fill('#env-new-key', 'DB_PASSWORD');
  await page.fill('#env-new-value', 'hunter2');
  await page.click('#tools-panel button:has-text("Save .env")');
  const secret = page.locator('#tools-panel input[data-key="DB_PASSWORD"]');
  await secret.waitFor();
  assert.equal(await secret.getAttribute('type'), 'password');
  await page.click('#tools-panel button[aria-label="Show DB_PASSWORD"]');
  assert.equal(await secret.getAttribute('type'), 'text');
  assert.ok(await page.locator('#tools-panel h3', { hasText: 'Application' }).count());
  await page.locator('#tools-panel input[data-key="APP_NAME"]').fill('Changed Name');
  await page.click('#tools-panel button:has-text("Save .env")');
  await page.locator('#tools-panel .msg', { hasText: 'Saved.' }).waitFor();
  assert.match(readFileSync(envFile, 'utf8'), /^APP_NAME="Changed Name"$/m);
  await assertAccessible('env editor');
  await shot('04-env-editor');
});

test('editing one .env variable leaves every other byte of the file as it was', { timeout: LONG }, async () => {
  const envFile = join(BASE, 'sites', SITE, '.env');
  const before = [
    '# Application settings',
    'APP_NAME="Bob\'s \\"Bar\\""',
    'APP_ENV=local',
    '',
    'DB_HOST=127.0.0.1 # local',
    "GREETING='say \"hi\"'",
    'export MAIL_PORT=1025',
    'PRIVATE_KEY="-----BEGIN KEY-----',
    'MIIBabc',
    '-----END KEY-----"',
    '',
  ].join('\n');
  const original = readFileSync(envFile, 'utf8');
  writeFileSync(envFile, before);
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.locator('#tools[open]').waitFor();
  const key = page.locator('#tools-panel [data-key="PRIVATE_KEY"]');
  await key.waitFor();
  assert.equal(await key.inputValue(), '-----BEGIN KEY-----\nMIIBabc\n-----END KEY-----');
  assert.equal(await page.locator('#tools-panel [data-key="APP_NAME"]').inputValue(), 'Bob\'s "Bar"');
  await page.locator('#tools-panel [data-key="APP_ENV"]').fill('staging');
  await page.click('#tools-panel button:has-text("Save .env")');
  await page.locator('#tools-panel .msg', { hasText: 'Saved.' }).waitFor();
  assert.equal(readFileSync(envFile, 'utf8'), before.replace('APP_ENV=local\n', 'APP_ENV=staging\n'));
  await page.click('#tools-close');
  writeFileSync(envFile, original);
});

test('a .env variable can be deleted from the editor, taking its lines and nothing else', { timeout: LONG }, async () => {
  const envFile = join(BASE, 'sites', SITE, '.env');
  const original = readFileSync(envFile, 'utf8');
  writeFileSync(envFile, '# kept\nA_KEEP=1\nTO_GO="two\nlines"\nZ_KEEP=3\n');
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.locator('#tools-panel [data-key="TO_GO"]').waitFor();
  await page.click('#tools-panel button[aria-label="Delete TO_GO"]');
  assert.equal(await page.getAttribute('#tools-panel button[aria-label="Keep TO_GO"]', 'aria-pressed'), 'true');
  await page.click('#tools-panel button:has-text("Save .env")');
  await page.locator('#tools-panel .msg', { hasText: 'Saved.' }).waitFor();
  assert.equal(readFileSync(envFile, 'utf8'), '# kept\nA_KEEP=1\nZ_KEEP=3\n');
  assert.equal(await page.locator('#tools-panel [data-key="TO_GO"]').count(), 0);
  await assertAccessible('env editor with delete buttons');
  await page.click('#tools-close');
  writeFileSync(envFile, original);
});

test('a snapshot names the archive it wrote', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.click('#tools-tabs [role="tab"]:has-text("Snapshot")');
  await page.click('#tools-panel button:has-text("Take snapshot")');
  const path = await page.locator('#snapshot-path').textContent({ timeout: LONG });
  assert.match(path, new RegExp(`${SITE}_snapshot_\\d+\\.zip$`));
  assert.ok(existsSync(path), `${path} does not exist`);
  assert.equal(dirname(path), join(BASE, 'backups'));
  await shot('05-snapshot');
  await page.click('#tools-close');
});

test('the snapshots list downloads, restores and deletes snapshots', { timeout: LONG }, async () => {
  const marker = join(BASE, 'sites', SITE, 'snapshot-marker.txt');
  writeFileSync(marker, 'before');
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.click('#tools-tabs [role="tab"]:has-text("Snapshot")');
  const rows = page.locator('#snapshots tbody tr');
  await rows.first().waitFor();
  const before = await rows.count();
  // Snapshots are named by the second; the one the test before took may be less than a second old.
  await page.waitForTimeout(1100);
  await page.click('#tools-panel button:has-text("Take snapshot")');
  const path = await page.locator('#snapshot-path').textContent({ timeout: LONG });
  const name = path.split('/').pop();
  const row = page.locator(`#snapshots tr[data-snapshot="${name}"]`);
  await row.waitFor();
  assert.equal(await rows.count(), before + 1);
  assert.equal(await row.locator('td').nth(2).textContent(), 'Included');
  await assertAccessible('snapshots list');

  // The download is the archive itself.
  const href = await row.locator('a:has-text("Download")').getAttribute('href');
  const download = await page.request.get(new globalThis.URL(href, URL).toString());
  assert.equal(download.status(), 200);
  assert.deepEqual(Buffer.from(await download.body()), readFileSync(path));

  writeFileSync(marker, 'after');
  page.once('dialog', (d) => d.accept());
  await row.locator('button:has-text("Restore")').click();
  await page.locator('#snapshots-status .ok-msg', { hasText: `Restored ${name}` }).waitFor({ timeout: LONG });
  assert.equal(readFileSync(marker, 'utf8'), 'before');
  await rows.nth(before + 1).waitFor();  // the safety snapshot joined the list
  await shot('05b-snapshots');

  page.once('dialog', (d) => d.accept());
  await row.locator('button:has-text("Delete")').click();
  await page.locator('#snapshots-status .ok-msg', { hasText: `Deleted ${name}` }).waitFor();
  await row.waitFor({ state: 'detached' });
  assert.equal(existsSync(path), false, `${path} is still there`);
  await page.click('#tools-close');
});

test('syncing the database settings writes them into the site\'s .env, the password masked', { timeout: LONG }, async () => {
  const envFile = join(BASE, 'sites', SITE, '.env');
  writeFileSync(envFile, readFileSync(envFile, 'utf8').replace(/^DB_PASSWORD=.*$/m, 'DB_PASSWORD=wrong'));
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.click('#tools-tabs [role="tab"]:has-text("Database")');
  await page.click('#tools-panel button:has-text("Sync database settings")');
  const done = page.locator('#tools-panel .ok-msg', { hasText: 'Updated' });
  await done.waitFor();
  assert.equal(await page.textContent('#tools-panel li'), 'DB_PASSWORD ******** → ********');
  assert.match(readFileSync(envFile, 'utf8'), /^DB_PASSWORD=kwpz$/m);
  await assertAccessible('database sync');
  await page.click('#tools-close');
});

test('a marketplace template launches into a working site', { timeout: 600_000 }, async () => {
  await page.click('a[data-view="marketplace"]');
  const cards = page.locator('#templates > li');
  await cards.first().waitFor();
  assert.equal(await cards.count(), 6);
  await assertAccessible('marketplace');
  await shot('06-marketplace');
  await page.click('button[aria-label="Launch Tech SaaS & Agency Hub"]');
  await page.fill('#launch-name', 'uisaas');
  await page.click('#launch-go');
  assert.equal(await page.isVisible('#launch-working'), true);
  await page.locator('#launch-done a').waitFor({ timeout: 600_000 });
  assert.equal(await page.getAttribute('#launch-done a', 'href'), 'https://uisaas.test/');
  await shot('07-launched');
  await page.click('#launch-cancel');
  await page.click('a[data-view="sites"]');
  await page.locator('tr[data-site="uisaas"]').waitFor();
});

// Composer cannot reach its package server from the tests, so a Laravel site's packages never
// arrive: it must never be called ready, and the list says what went wrong.
test('a Laravel site without its packages is not announced as ready, and the list shows why', { timeout: LONG }, async () => {
  await page.click('a[data-view="new"]');
  await page.fill('#new-name', 'uilv');
  await page.selectOption('#new-framework', 'laravel');
  await page.click('#new-submit');
  const done = page.locator('#new-done');
  await done.locator('a').waitFor({ timeout: LONG });
  const said = await done.textContent();
  assert.doesNotMatch(said, /ready at/);
  assert.match(said, /not ready yet: its packages are being installed|its packages could not be installed/);
  assert.equal(existsSync(join(BASE, 'sites', 'uilv', 'vendor', 'autoload.php')), false);

  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  const state = page.locator('tr[data-site="uilv"] td[data-label="State"]');
  await state.locator('.badge', { hasText: 'Packages failed' }).waitFor({ timeout: 120_000 });
  // Composer's own last lines, on demand.
  assert.equal(await state.locator('details').getAttribute('open'), null);
  await state.locator('summary').click();
  const shown = (await state.locator('pre').textContent()).split('\n').map((l) => l.trimEnd());
  assert.ok(shown.length > 0 && shown.every((l) => l.trim()), `blank or no lines shown: ${JSON.stringify(shown)}`);
  // Composer's last words before the usage text it ends a failed command with.
  const log = readFileSync(join(BASE, 'sites', 'uilv', 'storage', 'logs', 'composer.log'), 'utf8').split('\n');
  const usage = log.findIndex((l) => l.startsWith('install [--'));
  const told = (usage < 0 ? log : log.slice(0, usage)).filter((l) => l.trim()).map((l) => l.trimEnd());
  assert.deepEqual(shown, told.slice(-shown.length), 'the lines shown are not Composer\'s last words');
  // A site without packages to wait for is ready.
  await page.locator(`tr[data-site="${SITE}"] td[data-label="State"] .badge`, { hasText: /^Ready$/ }).waitFor();
  await assertAccessible('sites list with states');
  await shot('21-packages-failed');
});

test('a Laravel kit\'s dialog shows the launch\'s progress and can be left while the set-up goes on', { timeout: 600_000 }, async () => {
  await page.click('a[data-view="marketplace"]');
  await page.click('button[aria-label="Launch Enterprise CRM Dashboard"]');
  await page.fill('#launch-name', 'uicrm');
  const seen = new Set();
  const watcher = setInterval(async () => {
    try { seen.add(await page.getAttribute('#launch-bar', 'aria-valuenow')); } catch { /* page busy */ }
  }, 100);
  const started = Date.now();
  await page.click('#launch-go');
  await page.locator('#launch-progress:not([hidden])').waitFor();
  await page.locator('#launch-done a').waitFor({ timeout: LONG });
  clearInterval(watcher);
  assert.ok([...seen].some((v) => Number(v) > 0 && Number(v) < 100), `no intermediate progress seen: ${[...seen]}`);
  assert.equal(await page.getAttribute('#launch-done a', 'href'), 'https://uicrm.test/');
  assert.doesNotMatch(await page.textContent('#launch-done'), /ready at/);
  assert.equal(await page.isEnabled('#launch-cancel'), true);
  await assertAccessible('launch dialog while the kit is set up');
  await shot('22-kit-launch');
  // The dialog let go well before the kit's six-minute wait for its packages.
  assert.ok(Date.now() - started < 180_000);
  await page.click('#launch-cancel');
  assert.equal(await page.isVisible('#launch'), false);
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  await page.locator('tr[data-site="uicrm"] td[data-label="State"] .badge', { hasText: 'Packages failed' })
    .waitFor({ timeout: 120_000 });
});

test('a pasted log is diagnosed with a command to copy', { timeout: LONG }, async () => {
  await page.click('a[data-view="assistants"]');
  await page.fill('#diag-log', "SQLSTATE[HY000] [1045] Access denied for user 'root'@'localhost' (using password: YES)");
  await page.click('#diag-form button[type="submit"]');
  await page.locator('#diag-result:not([hidden])').waitFor();
  assert.notEqual((await page.textContent('#diag-type')).trim(), '');
  assert.notEqual((await page.textContent('#diag-fix')).trim(), '');
  assert.match(await page.textContent('#diag-conf'), /^\d+ %$/);
  await assertAccessible('assistants');
  await shot('08-diagnosis');
});

test('the four services are shown with their status', { timeout: LONG }, async () => {
  await page.click('a[data-view="services"]');
  const rows = page.locator('#services-body tr');
  await rows.nth(3).waitFor();
  assert.equal(await rows.count(), 4);
  const running = await page.locator('#services-body .badge.running').count();
  assert.ok(running >= 3, `only ${running} services running`);
  // The mail catcher's row links to its web view, which answers (it may still be starting).
  const inbox = page.locator('tr[data-service="mailpit"] a', { hasText: 'Open the inbox' });
  await inbox.waitFor({ timeout: 60_000 });
  const href = await inbox.getAttribute('href');
  assert.equal(href, 'http://127.0.0.1:8025/');
  assert.equal(await inbox.getAttribute('target'), '_blank');
  assert.equal((await page.request.get(href)).status(), 200);
  // The row names the catcher that really runs: its process's command line names it too.
  const mailPid = (await page.textContent('tr[data-service="mailpit"] td[data-label="PID"]')).trim();
  const mailName = await page.textContent('tr[data-service="mailpit"] td[data-label="Service"] strong');
  const cmdline = readFileSync(`/proc/${mailPid}/cmdline`, 'utf8').replace(/\0/g, ' ').toLowerCase();
  assert.ok(cmdline.includes(mailName.split(' ')[0].toLowerCase()), `"${mailName}" does not name what runs: ${cmdline}`);
  await assertAccessible('services');
  await shot('09-services');
  // Restarting PHP names the pool with its new process.
  const before = await page.textContent('tr[data-service="php83"] td[data-label="PID"]');
  await page.click('#restart-php');
  await page.locator('#services-msg', { hasText: 'PHP restarted: PHP 8.3 on port 9083 (pid ' }).waitFor();
  const pid = (await page.textContent('#services-msg')).match(/pid (\d+)/)[1];
  assert.notEqual(pid, before.trim());
  await page.locator(`tr[data-service="php83"] td[data-label="PID"]`, { hasText: pid }).waitFor();
});

// What the machine's php-cgi really is, asked of the program itself.
function installedPhpVersion() {
  const out = execFileSync(process.env.PHP_CGI || '/usr/bin/php-cgi', ['-n', '-v'], { encoding: 'utf8' });
  return out.match(/^PHP (\d+\.\d+\.\d+)/m)[1];
}

async function apiCall(method, path, body) {
  const res = await fetch(new globalThis.URL(path, URL), {
    method, headers: body ? { 'Content-Type': 'application/json' } : {}, body: body ? JSON.stringify(body) : undefined,
  });
  const data = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${JSON.stringify(data)}`);
  return data;
}

test('a site created through the API appears in the open list by itself, focus staying put', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  const tools = page.locator(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await tools.focus();
  await apiCall('POST', '/api/sites', { name: 'uiphp', framework: 'custom', php_version: '7.4' });
  const created = Date.now();
  await page.locator('tr[data-site="uiphp"]').waitFor({ timeout: 2000 });
  assert.ok(Date.now() - created <= 2000);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Tools for ${SITE}`,
    'the refresh moved keyboard focus');
});

test('a site on a PHP label without its own program shows the version that serves it', { timeout: LONG }, async () => {
  const real = installedPhpVersion();
  const [major, minor] = real.split('.');
  assert.notEqual(`${major}.${minor}`, '7.4', 'this test needs a php-cgi other than 7.4');
  await page.click('a[data-view="sites"]');
  const cell = page.locator('tr[data-site="uiphp"] td[data-label="PHP"]');
  await cell.filter({ hasText: `runs ${real}` }).waitFor();
  assert.match(await cell.textContent(), /^7\.4/);

  // The form offers the label, saying what serves it; the installed version's own label is offered as installed.
  await page.click('a[data-view="new"]');
  assert.equal((await page.textContent('#new-php option[value="7.4"]')).trim(), `PHP 7.4, served by PHP ${real}`);
  assert.equal((await page.textContent(`#new-php optgroup[label="Installed"] option[value="${major}.${minor}"]`)).trim(),
    `PHP ${major}.${minor} (${real})`);
  await assertAccessible('new site form with PHP labels');

  // The site's pool is listed with the services, running the real version.
  await page.click('a[data-view="services"]');
  const pool = page.locator('tr[data-service="php74"]');
  await pool.waitFor();
  assert.equal(await pool.locator('td[data-label="Service"] strong').textContent(), 'PHP 7.4 FastCGI Pool');
  await pool.locator('td', { hasText: `Runs PHP ${real}` }).waitFor();
  await pool.locator('.badge.running').waitFor();
  await assertAccessible('services with every pool');
  await shot('13-php-real-version');

  // Moving the site to 8.1: its vhost follows, its pool starts and the site still answers.
  await page.click('a[data-view="sites"]');
  await page.click('tr[data-site="uiphp"] button:has-text("Tools")');
  await page.click('#tools-tabs [role="tab"]:has-text("PHP")');
  assert.match(await page.textContent('#php-now'), new RegExp(`PHP 7\\.4, served by PHP ${real.replace(/\./g, '\\.')}`));
  await page.selectOption('#php-change', '8.1');
  await page.click('#tools-panel button:has-text("Change PHP version")');
  await page.locator('#tools-panel .msg', { hasText: 'Changed to PHP 8.1.' }).waitFor();
  await assertAccessible('PHP tab');
  await shot('14-php-changed');
  await page.click('#tools-close');
  const vhost = readFileSync(join(BASE, 'nginx', 'vhosts', 'uiphp.test.conf'), 'utf8');
  assert.match(vhost, /fastcgi_pass 127\.0\.0\.1:9081;/);
  assert.doesNotMatch(vhost, /9074/);
  const answer = await page.request.get('https://uiphp.test/', { ignoreHTTPSErrors: true });
  assert.equal(answer.status(), 200);
  await page.locator('tr[data-site="uiphp"] td[data-label="PHP"]', { hasText: /^8\.1/ }).waitFor();
  await page.click('a[data-view="services"]');
  await page.locator('tr[data-service="php81"] .badge.running').waitFor();
});

test('a PHP warning written by a page appears in the site\'s live log, and is diagnosed from there', { timeout: LONG }, async () => {
  writeFileSync(join(BASE, 'sites', SITE, 'warn.php'), '<?php\necho $notDefinedHere;\necho "done";\n');
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.click('#tools-tabs [role="tab"]:has-text("Logs")');
  await page.selectOption('#site-log-name', 'php');
  await page.locator('#site-log-note', { hasText: /Nothing written yet|^$/ }).waitFor();
  const answer = await page.request.get(`https://${SITE}.test/warn.php`, { ignoreHTTPSErrors: true });
  assert.equal(answer.status(), 200);
  const written = Date.now();
  await page.locator('#site-log-text', { hasText: 'Undefined variable $notDefinedHere' }).waitFor({ timeout: 2000 });
  assert.ok(Date.now() - written <= 2000);
  assert.match(await page.textContent('#site-log-text'), new RegExp(`sites/${SITE}/warn\\.php`));
  // The filter keeps only the lines that hold its text.
  await page.fill('#site-log-filter', 'no such words');
  assert.equal(await page.textContent('#site-log-text'), '');
  await page.locator('#site-log-note', { hasText: 'No line contains "no such words".' }).waitFor();
  await page.fill('#site-log-filter', 'notDefinedHere');
  assert.match(await page.textContent('#site-log-text'), /notDefinedHere/);
  await assertAccessible('site log view');
  await shot('15-site-log');
  // The request itself is in the access log.
  await page.selectOption('#site-log-name', 'access');
  await page.locator('#site-log-text', { hasText: 'GET /warn.php' }).waitFor();
  await page.selectOption('#site-log-name', 'php');
  await page.locator('#site-log-text', { hasText: 'notDefinedHere' }).waitFor();
  await page.click('#site-log-diagnose');
  await page.locator('#view-assistants:not([hidden])').waitFor();
  assert.match(await page.inputValue('#diag-log'), /Undefined variable \$notDefinedHere/);
  await page.locator('#diag-result:not([hidden])').waitFor();
  assert.notEqual((await page.textContent('#diag-type')).trim(), '');
});

test('a service\'s log opens live from the services view', { timeout: LONG }, async () => {
  await page.click('a[data-view="services"]');
  await page.click('button[aria-label="Log of Native MySQL Database"]');
  await page.locator('#service-log-text', { hasText: /ready for connections/i }).waitFor();
  assert.equal(await page.textContent('#service-log-title'), 'Log of Native MySQL Database');
  await assertAccessible('service log');
  await shot('16-service-log');
});

test('the database panel shows the settings and signs the database manager in on the site\'s database', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Tools")`);
  await page.click('#tools-tabs [role="tab"]:has-text("Database")');
  const settings = page.locator('#db-settings');
  await settings.waitFor();
  const text = await settings.textContent();
  for (const part of [SITE, 'root', '127.0.0.1', '3306']) assert.ok(text.includes(part), `${part} missing from ${text}`);
  const secret = page.locator('#db-password');
  assert.equal(await secret.getAttribute('type'), 'password');
  const password = await secret.inputValue();
  assert.ok(password.length > 0);
  await page.click('#db-settings button:has-text("Show")');
  assert.equal(await secret.getAttribute('type'), 'text');
  await assertAccessible('database panel');
  await shot('17-database-panel');

  const urls = [];
  const [manager] = await Promise.all([
    page.context().waitForEvent('page'),
    page.click('#db-open'),
  ]);
  manager.on('request', (r) => urls.push(r.url()));
  await manager.waitForURL((u) => u.searchParams.get('db') === SITE, { timeout: 60_000 });
  await manager.waitForLoadState();
  assert.equal(new globalThis.URL(manager.url()).host, 'db.test');
  assert.equal(await manager.locator('input[name="auth[password]"]').count(), 0, 'still on the login form');
  assert.ok((await manager.textContent('body')).includes(SITE));
  await manager.screenshot({ path: join(SHOTS, '18-database-manager.png'), fullPage: true });
  for (const u of [...urls, manager.url()]) assert.ok(!u.includes(password), `the password is in ${u}`);
  const log = readFileSync(join(BASE, 'logs', 'db.test_access.log'), 'utf8');
  assert.ok(log.includes('tavrik-sign-in.php?ticket='), 'the sign-in page was not used');
  assert.ok(!log.includes(password), 'the password reached the access log');
  // The ticket was good once.
  const signIn = log.match(/GET (\/tavrik-sign-in\.php\?ticket=[0-9a-f]+)/)[1];
  const again = await page.request.get('http://db.test' + signIn);
  assert.equal(again.status(), 410);
  await manager.close();
  await page.click('#tools-close');
});

test('a site\'s row opens its site, folder, terminal and database from one place, saying so only when it did', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  const row = page.locator(`tr[data-site="${SITE}"]`);
  await row.locator('summary', { hasText: 'Open' }).click();
  const menu = row.locator('.open-menu .menu');
  await menu.waitFor();
  assert.equal(await menu.locator('a[data-open="site"]').getAttribute('href'), `https://${SITE}.test/`);
  await assertAccessible('open menu');
  await shot('23-open-menu');

  // The file manager and terminal open only on a desktop; without one, the dashboard says they did not.
  const desktop = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
  const msg = page.locator('#sites-msg');
  for (const [what, opened, refused] of [
    ['folder', `Opened the folder of ${SITE}.`, `Could not open the folder of ${SITE}.`],
    ['terminal', `Opened a terminal in the folder of ${SITE}.`, `Could not open a terminal for ${SITE}.`],
  ]) {
    await page.evaluate(() => { document.getElementById('sites-msg').textContent = ''; });
    await menu.locator(`button[data-open="${what}"]`).click();
    await msg.filter({ hasText: desktop ? opened : refused }).waitFor();
    if (!desktop) {
      assert.doesNotMatch(await msg.textContent(), /Opened/);
      assert.equal(await msg.locator('details').getAttribute('open'), null, 'the detail shows before it is asked for');
    }
  }

  // The database manager opens on the site's database, signed in.
  const [manager] = await Promise.all([
    page.context().waitForEvent('page'),
    menu.locator('button[data-open="database"]').click(),
  ]);
  await manager.waitForURL((u) => u.searchParams.get('db') === SITE, { timeout: 60_000 });
  assert.equal(await manager.locator('input[name="auth[password]"]').count(), 0, 'still on the login form');
  await msg.filter({ hasText: 'The database manager opened in a new tab.' }).waitFor();
  await manager.close();

  // Escape closes the menu and gives the focus back to its button; one menu is open at a time.
  await menu.locator('button[data-open="folder"]').focus();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), `Open ${SITE}`);
  await row.locator('summary').click();
  await menu.waitFor();
  const other = page.locator('tr[data-site="uisaas"]');
  await other.locator('summary').focus();
  await page.keyboard.press('Enter');
  await other.locator('.open-menu .menu').waitFor();
  await menu.waitFor({ state: 'hidden' });
  // A click elsewhere closes it.
  await page.click('#h-sites');
  await other.locator('.open-menu .menu').waitFor({ state: 'hidden' });
});

test('a new WordPress site is finished at creation and signs in over HTTPS with the password shown once', { timeout: 600_000 }, async () => {
  await page.click('a[data-view="new"]');
  await page.fill('#new-name', 'uiwp');
  await page.selectOption('#new-framework', 'wordpress');
  assert.equal(await page.isChecked('#new-wp-finish'), true, 'finishing the install is the default');
  await page.fill('#new-wp-title', 'Dashboard Blog');
  await assertAccessible('new WordPress site form');
  await page.click('#new-submit');
  await page.locator('#new-wp-password').waitFor({ timeout: 600_000 });
  const password = (await page.textContent('#new-wp-password')).trim();
  assert.match(password, /^[A-Za-z0-9]{20}$/);
  assert.equal(await page.textContent('#new-wp-user'), 'admin');
  await shot('19-wordpress-created');

  const front = await page.request.get('https://uiwp.test/', { ignoreHTTPSErrors: true, maxRedirects: 0 });
  assert.equal(front.status(), 200);
  const html = await front.text();
  assert.match(html, /Dashboard Blog/);
  assert.doesNotMatch(html, /install\.php/, 'the front page is WordPress\'s installer');
  assert.doesNotMatch(html, /http:\/\/uiwp\.test/, 'links and assets must use https://');
  assert.match(html, /https:\/\/uiwp\.test\//);

  const signIn = (pwd) => page.request.post('https://uiwp.test/wp-login.php', {
    form: { log: 'admin', pwd, 'wp-submit': 'Log In', redirect_to: 'https://uiwp.test/wp-admin/' },
    ignoreHTTPSErrors: true, maxRedirects: 0,
  });
  const wrong = await signIn(password + 'x');
  assert.equal(wrong.status(), 200, 'a wrong password signs in');
  const right = await signIn(password);
  assert.equal(right.status(), 302);
  assert.equal(right.headers().location, 'https://uiwp.test/wp-admin/');
  const admin = await page.request.get('https://uiwp.test/wp-admin/', { ignoreHTTPSErrors: true, maxRedirects: 0 });
  assert.equal(admin.status(), 200);
  assert.match(await admin.text(), /Dashboard/);

  // The password is kept with the site's database details.
  await page.click('a[data-view="sites"]');
  await page.fill('#site-search', '');
  await page.click('tr[data-site="uiwp"] button:has-text("Tools")');
  await page.click('#tools-tabs [role="tab"]:has-text("Database")');
  assert.equal(await page.inputValue('#wp-password'), password);
  // WordPress keeps its settings in wp-config.php: without a .env there is no .env editor.
  assert.equal(await page.locator('#tools-tabs [role="tab"]', { hasText: '.env' }).count(), 0);
  await assertAccessible('database panel of a WordPress site');
  await page.click('#tools-close');
});

test('the services view refreshes in place without taking keyboard focus', { timeout: LONG }, async () => {
  await page.click('a[data-view="services"]');
  const button = page.locator('tr[data-service="nginx"] button[aria-label="Restart Nginx Web Server"]');
  await button.focus();
  const uptime = page.locator('tr[data-service="mysql"] td[data-label="Uptime"]');
  const before = await uptime.textContent();
  // Uptimes move on with each refresh (every few seconds).
  await page.waitForFunction((b) => document.querySelector('tr[data-service="mysql"] td[data-label="Uptime"]').textContent !== b,
    before, { timeout: 10_000 });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Restart Nginx Web Server');
});

test('deleting a site asks first, naming what goes, then removes it', { timeout: LONG }, async () => {
  await page.click('a[data-view="sites"]');
  await page.click(`tr[data-site="${SITE}"] button:has-text("Delete")`);
  const dlg = page.locator('#confirm[open]');
  await dlg.waitFor();
  const text = await dlg.textContent();
  assert.match(text, new RegExp(`${SITE}\\.test`));
  assert.match(text, /database/);
  await shot('10-delete-confirm');
  await page.click('#confirm-ok');
  await page.locator(`tr[data-site="${SITE}"]`).waitFor({ state: 'detached' });
  assert.equal(existsSync(join(BASE, 'sites', SITE)), false);
});

test('a narrow screen still shows the whole list', { timeout: LONG }, async () => {
  await page.setViewportSize({ width: 390, height: 844 });
  await page.click('a[data-view="sites"]');
  await page.locator('tr[data-site="uisaas"]').waitFor();
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 390, `page is ${width}px wide at 390px`);
  await assertAccessible('sites list, narrow');
  await shot('11-narrow');
  await page.setViewportSize({ width: 1280, height: 900 });
});

test('a failed update check reads as a sentence, the raw detail on demand, and offers no update', { timeout: LONG }, async () => {
  await page.click('a[data-view="system"]');
  await page.click('#sys-check');
  const details = page.locator('#sys-msg details');
  await details.waitFor({ timeout: 60_000 });
  assert.equal(await page.evaluate(() => document.getElementById('sys-msg').firstChild.textContent),
    'The update server could not be reached. Check the internet connection and try again.');
  assert.equal(await details.getAttribute('open'), null, 'the detail shows before it is asked for');
  await details.locator('summary').click();
  assert.match(await details.locator('pre').textContent(), /^could not reach update server: /);
  assert.doesNotMatch(await page.getAttribute('#sys-update', 'class'), /primary/);
  await assertAccessible('system view after a failed check');
  await shot('20-update-check-failed');
});

test('with the server stopped the dashboard says it cannot reach it', { timeout: LONG }, async () => {
  assert.ok(DAEMON_PID > 0, 'TAVRIK_PID is not set');
  await page.click('a[data-view="services"]');
  await page.locator('#services-body .badge.running').first().waitFor();
  process.kill(DAEMON_PID, 'SIGINT');
  const stopped = Date.now();
  assert.equal(await page.isVisible('#offline'), false);
  // Nothing stays green: every service's state is unknown within 5 s.
  await page.waitForFunction(() => {
    const rows = document.querySelectorAll('#services-body tr');
    return rows.length > 0 && [...rows].every((r) => r.querySelector('.badge.unknown'));
  }, null, { timeout: 5000 });
  assert.ok(Date.now() - stopped <= 5000);
  assert.equal(await page.locator('#services-body .badge.running').count(), 0);
  assert.equal(await page.locator('#services-body td[data-label="PID"]', { hasText: /\d/ }).count(), 0);
  await assertAccessible('services while disconnected');
  await page.locator('#offline').waitFor({ state: 'visible', timeout: 60_000 });
  assert.match(await page.textContent('#offline'), /Cannot reach the Tavrik server/);
  assert.match(await page.textContent('#conn-text'), /unreachable/);
  await shot('12-offline');
});
