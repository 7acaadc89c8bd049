// Tavrik Server dashboard: the tools dialog of one site, one tab per tool.
(function (T) {
  'use strict';

  const { $, el, clear, api, status, working, actionPanel } = T;

  // ---- Site tools --------------------------------------------------------------------------------

  let toolsSite = null;
  // Frameworks that keep their settings elsewhere: their sites get the .env tab only with a .env.
  const NO_ENV = ['wordpress', 'drupal', 'joomla'];
  const TOOLS = [
    { id: 'env', label: '.env', render: renderEnv, when: (s) => !NO_ENV.includes(s.framework) },
    { id: 'plugins', label: 'Plugins', render: renderPlugins, when: (s) => s.framework === 'wordpress' },
    { id: 'migrations', label: 'Migrations', render: renderMigrations, when: (s) => s.framework === 'laravel' },
    { id: 'database', label: 'Database', render: renderDatabase },
    { id: 'php', label: 'PHP', render: renderPhp },
    { id: 'logs', label: 'Logs', render: renderLogs },
    { id: 'snapshot', label: 'Snapshot', render: renderSnapshot },
    { id: 'staging', label: 'Staging', render: renderStaging },
    { id: 'docker', label: 'Docker', render: renderDocker },
    { id: 'open', label: 'Folder & terminal', render: renderOpen },
    { id: 'review', label: 'Code review', render: renderReview },
  ];

  function openTools(s) {
    toolsSite = s;
    $('tools-title').textContent = `Tools · ${s.name}`;
    const tabs = clear($('tools-tabs'));
    const available = TOOLS.filter((t) => !t.when || t.when(s));
    const tab = (t) => el('button', { type: 'button', role: 'tab', id: 'tab-' + t.id, 'aria-controls': 'tools-panel', 'aria-selected': 'false', tabindex: '-1', onclick: () => selectTool(t) }, t.label);
    for (const t of available) tabs.append(tab(t));
    $('tools').showModal();
    selectTool(available[0]);
    // A site of such a framework that has a .env of its own still gets the editor (an empty list
    // means there is no file; null, a file without entries).
    if (NO_ENV.includes(s.framework)) {
      api('GET', '/api/sites/env?id=' + encodeURIComponent(s.id)).then((r) => {
        if (toolsSite === s && r && (r.variables === null || (r.variables || []).length)) tabs.prepend(tab(TOOLS[0]));
      }, () => {});
    }
  }

  function selectTool(t) {
    for (const b of $('tools-tabs').children) {
      const on = b.id === 'tab-' + t.id;
      b.setAttribute('aria-selected', on ? 'true' : 'false');
      b.tabIndex = on ? 0 : -1;
      if (on) b.focus();
    }
    const panel = clear($('tools-panel'));
    panel.setAttribute('aria-labelledby', 'tab-' + t.id);
    t.render(panel, toolsSite);
  }

  function keyTabs(ev) {
    const tabs = Array.from($('tools-tabs').children);
    const i = tabs.indexOf(document.activeElement);
    if (i < 0) return;
    let j = -1;
    if (ev.key === 'ArrowRight') j = (i + 1) % tabs.length;
    if (ev.key === 'ArrowLeft') j = (i - 1 + tabs.length) % tabs.length;
    if (ev.key === 'Home') j = 0;
    if (ev.key === 'End') j = tabs.length - 1;
    if (j >= 0) { ev.preventDefault(); tabs[j].click(); }
  }


  async function renderEnv(panel, s, note) {
    const msg = status(panel);
    working(msg, 'Reading .env…');
    let vars;
    try {
      vars = (await api('GET', '/api/sites/env?id=' + encodeURIComponent(s.id))).variables || [];
    } catch (e) { msg.textContent = e.message; return; }
    msg.textContent = note || (vars.length ? '' : 'This site has no .env entries yet. Add one below.');
    const form = el('form', { class: 'env-form', novalidate: true });
    const groups = new Map();
    for (const v of vars) {
      if (!groups.has(v.category)) groups.set(v.category, []);
      groups.get(v.category).push(v);
    }
    let n = 0;
    const row = (v) => {
      const id = 'env-' + (n++);
      // A single-line field would drop the line breaks of a multi-line value (a key, a certificate).
      const multiLine = v.value.includes('\n');
      const input = multiLine
        ? el('textarea', { id, 'data-key': v.key, rows: String(Math.min(8, v.value.split('\n').length)), class: v.is_secret ? 'masked' : undefined, autocomplete: 'off', spellcheck: 'false' }, v.value)
        : el('input', { id, 'data-key': v.key, value: v.value, type: v.is_secret ? 'password' : 'text', autocomplete: 'off', spellcheck: 'false' });
      input.dataset.initial = input.value;
      const toggle = v.is_secret
        ? el('button', { type: 'button', class: 'btn small', 'aria-pressed': 'false', 'aria-label': `Show ${v.key}`, onclick: (ev) => {
            const shown = multiLine ? !input.classList.contains('masked') : input.type === 'text';
            if (multiLine) input.classList.toggle('masked', shown); else input.type = shown ? 'password' : 'text';
            ev.currentTarget.setAttribute('aria-pressed', String(!shown));
            ev.currentTarget.textContent = shown ? 'Show' : 'Hide';
            ev.currentTarget.setAttribute('aria-label', `${shown ? 'Show' : 'Hide'} ${v.key}`);
          } }, 'Show')
        : el('span');
      // Deleting marks the row; the save takes the variable out of the file.
      const del = el('button', { type: 'button', class: 'btn small danger', 'aria-pressed': 'false', 'aria-label': `Delete ${v.key}`, onclick: (ev) => {
        const on = !input.classList.contains('removed');
        input.classList.toggle('removed', on);
        input.disabled = on;
        ev.currentTarget.setAttribute('aria-pressed', String(on));
        ev.currentTarget.textContent = on ? 'Keep' : 'Delete';
        ev.currentTarget.setAttribute('aria-label', `${on ? 'Keep' : 'Delete'} ${v.key}`);
      } }, 'Delete');
      return el('div', { class: 'env-row' }, el('label', { for: id, title: v.comment || '' }, v.key), input, el('span', { class: 'env-acts' }, toggle, del));
    };
    for (const [cat, list] of groups) {
      form.append(el('fieldset', { class: 'env-group' }, el('legend', { class: 'sr-only' }, cat), el('h3', { text: cat }), list.map(row)));
    }
    const added = el('div', { class: 'env-group' });
    const newKey = el('input', { id: 'env-new-key', placeholder: 'NEW_KEY', autocomplete: 'off', spellcheck: 'false' });
    const newVal = el('input', { id: 'env-new-value', placeholder: 'value', autocomplete: 'off', spellcheck: 'false' });
    added.append(el('h3', { text: 'Add a variable' }),
      el('div', { class: 'env-row' }, el('label', { for: 'env-new-key', class: 'sr-only' }, 'New key'), newKey,
        el('span')),
      el('div', { class: 'env-row' }, el('label', { for: 'env-new-value', class: 'sr-only' }, 'New value'), newVal, el('span')));
    form.append(added, el('div', { class: 'actions' }, el('button', { class: 'btn primary', type: 'submit' }, 'Save .env')));
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      // Only what the user changed: the server keeps every other line of the file as it is.
      const remove = Array.from(form.querySelectorAll('[data-key].removed'), (i) => i.dataset.key);
      const variables = Array.from(form.querySelectorAll('[data-key]:not(.removed)'))
        .filter((i) => i.value !== i.dataset.initial)
        .map((i) => ({ key: i.dataset.key, value: i.value }));
      if (newKey.value.trim()) variables.push({ key: newKey.value.trim(), value: newVal.value });
      working(msg, 'Saving…');
      try {
        await api('POST', '/api/sites/env', { id: s.id, variables, remove });
        if (newKey.value.trim() || remove.length) { clear(panel); renderEnv(panel, s, 'Saved.'); return; }
        for (const i of form.querySelectorAll('[data-key]')) i.dataset.initial = i.value;
        msg.textContent = 'Saved.';
      } catch (e) { msg.textContent = 'Could not save: ' + e.message; }
    });
    panel.prepend(form);
  }

  // Plugin headers may hold markup ("<strong>Fast</strong> cache"): it is shown as the words it
  // wraps. The parser builds an inert document; nothing in it runs or loads.
  function plainText(html) {
    return new DOMParser().parseFromString(String(html || ''), 'text/html').body.textContent;
  }

  async function renderPlugins(panel, s) {
    const msg = status(panel);
    working(msg, 'Listing plugins…');
    try {
      const plugins = (await api('GET', '/api/sites/wp-plugins?site_path=' + encodeURIComponent(s.id))).plugins || [];
      msg.textContent = plugins.length ? '' : 'No plugins found.';
      if (plugins.length) {
        panel.prepend(el('table', { class: 'table' },
          el('caption', { class: 'sr-only' }, 'Installed plugins'),
          el('thead', {}, el('tr', {}, ['Plugin', 'Version', 'Author', 'Description'].map((h) => el('th', { scope: 'col' }, h)))),
          el('tbody', {}, plugins.map((p) => el('tr', {}, el('td', { 'data-label': 'Plugin' }, el('strong', { text: plainText(p.name) })), el('td', { 'data-label': 'Version' }, plainText(p.version)), el('td', { 'data-label': 'Author' }, plainText(p.author)), el('td', { 'data-label': 'Description' }, plainText(p.description)))))));
      }
    } catch (e) { msg.textContent = e.message; }
  }

  async function renderMigrations(panel, s) {
    const msg = status(panel);
    working(msg, 'Asking artisan…');
    try {
      const rows = (await api('GET', '/api/sites/laravel-migrations?site_path=' + encodeURIComponent(s.id))).migrations || [];
      msg.textContent = rows.length ? '' : 'No migrations found.';
      if (rows.length) {
        panel.prepend(el('table', { class: 'table' },
          el('caption', { class: 'sr-only' }, 'Migrations'),
          el('thead', {}, el('tr', {}, el('th', { scope: 'col' }, 'Migration'), el('th', { scope: 'col' }, 'Status'))),
          el('tbody', {}, rows.map((r) => el('tr', {}, el('td', { 'data-label': 'Migration' }, el('code', { text: r.name })),
            el('td', { 'data-label': 'Status' }, el('span', { class: 'badge ' + (r.status === 'done' ? 'running' : 'stopped'), text: r.status === 'done' ? 'done' : 'pending' })))))));
      }
    } catch (e) { msg.textContent = e.message; }
  }


  // The PHP label the site runs on, and what really serves it; changing it moves the site's vhost
  // to that label's pool.
  function phpNow(label) {
    const by = T.phpServedBy(label);
    return by ? `PHP ${label}, served by PHP ${by}` : `PHP ${label}`;
  }
  function renderPhp(panel, s) {
    const now = el('p', { id: 'php-now' }, 'This site runs on ', el('strong', { text: phpNow(s.php_version) }), '.');
    const sel = el('select', { id: 'php-change' });
    T.fillPhp(sel, s.php_version);
    const msg = el('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
    const btn = el('button', { class: 'btn primary', type: 'submit' }, 'Change PHP version');
    const form = el('form', { class: 'form', novalidate: true },
      el('div', { class: 'field' }, el('label', { for: 'php-change' }, 'PHP version'), sel),
      el('div', { class: 'actions' }, btn), msg);
    form.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      btn.disabled = true;
      working(msg, 'Moving the site to its new PHP pool…');
      try {
        const site = (await api('POST', '/api/sites/php-version', { id: s.id, php_version: sel.value })).site;
        Object.assign(s, site);
        clear(now).append('This site runs on ', el('strong', { text: phpNow(site.php_version) }), '.');
        msg.textContent = `Changed to PHP ${site.php_version}.`;
        T.loadSites();
      } catch (e) { msg.textContent = 'Could not change the PHP version: ' + e.message; }
      btn.disabled = false;
    });
    panel.append(now, form);
  }

  // The site's logs, live: nginx's access and error logs and the PHP errors of its files.
  function renderLogs(panel, s) {
    const LOGS = [['error', 'Web server errors'], ['access', 'Requests'], ['php', 'PHP errors']];
    const sel = el('select', { id: 'site-log-name' }, LOGS.map(([v, t]) => el('option', { value: v }, t)));
    const holder = el('div');
    const show = () => {
      const log = sel.value;
      const label = LOGS.find(([v]) => v === log)[1] + ' of ' + s.name;
      const viewer = T.logViewer({ id: 'site-log', label, url: (offset) =>
        `/api/sites/logs?id=${encodeURIComponent(s.id)}&log=${log}` + (offset === null ? '' : `&offset=${offset}`) });
      clear(holder).append(viewer);
      viewer.start();
    };
    sel.addEventListener('change', show);
    panel.append(el('div', { class: 'field' }, el('label', { for: 'site-log-name' }, 'Log'), sel), holder);
    show();
  }

  // The site's database: its settings, the password hidden until shown, a copy button, and the
  // database manager signed in on it through a one-time ticket (the password stays out of the
  // address). Below, writing the settings into the site's own configuration.
  function showDatabase(panel, s, db) {
    const secret = el('input', { id: 'db-password', type: 'password', value: db.password, readonly: true, autocomplete: 'off', spellcheck: 'false' });
    const reveal = el('button', { class: 'btn small', type: 'button', 'aria-pressed': 'false', onclick: (ev) => {
      const show = secret.type === 'password';
      secret.type = show ? 'text' : 'password';
      ev.currentTarget.setAttribute('aria-pressed', String(show));
      ev.currentTarget.textContent = show ? 'Hide' : 'Show';
    } }, 'Show');
    const copied = el('span', { class: 'muted', role: 'status', 'aria-live': 'polite' });
    const copy = el('button', { class: 'btn small', type: 'button', onclick: async () => {
      try { await navigator.clipboard.writeText(db.password); copied.textContent = 'Copied.'; } catch (e) {
        secret.type = 'text';
        secret.select();
        copied.textContent = 'Selected: press Ctrl+C.';
      }
    } }, 'Copy password');
    const opened = el('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
    const open = el('button', { class: 'btn primary', type: 'button', id: 'db-open',
      onclick: () => T.openFor(s, 'database', (words) => clear(opened).append(...[words].flat())) }, 'Open in database manager');
    panel.prepend(el('dl', { class: 'kv', id: 'db-settings' },
      el('dt', {}, 'Database'), el('dd', {}, el('code', { text: db.name })),
      el('dt', {}, 'User'), el('dd', {}, el('code', { text: db.username })),
      el('dt', {}, 'Host'), el('dd', {}, el('code', { text: db.host })),
      el('dt', {}, 'Port'), el('dd', {}, el('code', { text: String(db.port) })),
      el('dt', {}, el('label', { for: 'db-password' }, 'Password')), el('dd', { class: 'row' }, secret, reveal, copy, copied)),
    el('div', { class: 'actions' }, open), opened);
    if (db.wordpress) {
      const wpSecret = el('input', { id: 'wp-password', type: 'password', value: db.wordpress.admin_password, readonly: true, autocomplete: 'off', spellcheck: 'false' });
      panel.querySelector('#db-settings').after(el('dl', { class: 'kv', id: 'wp-admin' },
        el('dt', {}, 'WordPress user'), el('dd', {}, el('code', { text: db.wordpress.admin_user })),
        el('dt', {}, el('label', { for: 'wp-password' }, 'WordPress password')), el('dd', { class: 'row' }, wpSecret,
          el('button', { class: 'btn small', type: 'button', onclick: (ev) => {
            const show = wpSecret.type === 'password';
            wpSecret.type = show ? 'text' : 'password';
            ev.currentTarget.textContent = show ? 'Hide' : 'Show';
          } }, 'Show'))));
    }
  }

  async function renderDatabase(panel, s) {
    const msg = status(panel);
    working(msg, 'Reading the database settings…');
    let db = null;
    try {
      db = await api('GET', '/api/sites/database?id=' + encodeURIComponent(s.id));
      msg.textContent = '';
    } catch (e) { clear(msg).append(...T.errorNodes(e.message).filter(Boolean)); }
    if (db) showDatabase(panel, s, db);
    actionPanel(panel, `Write these settings into the site's .env or wp-config.php. Other settings are left as they are.`, 'Sync database settings', async (out) => {
      const data = await api('POST', '/api/sites/db-sync', { id: s.id });
      const changes = data.changes || [];
      clear(out).append(changes.length
        ? el('div', {}, el('p', { class: 'ok-msg' }, 'Updated ', el('code', { text: data.file })),
          el('ul', {}, changes.map((c) => el('li', {}, el('code', { text: c.key }), c.added ? ` added: ${c.new}` : ` ${c.old} → ${c.new}`))))
        : el('p', { class: 'ok-msg' }, el('code', { text: data.file }), ' already has the local database settings.'));
    });
  }

  function renderSnapshot(panel, s) {
    let list = null;
    actionPanel(panel, 'Zip the site\'s files (without vendor and node_modules) and its database into the backups folder.', 'Take snapshot', async (out) => {
      const data = await api('POST', '/api/sites/snapshot', { id: s.id });
      clear(out).append(el('p', { class: 'ok-msg' }, 'Snapshot saved: ', el('code', { id: 'snapshot-path', text: data.path })));
      if (list) list.refresh();
    });
    if (window.TavrikSnapshots) list = window.TavrikSnapshots.mount(panel, s, { api, el, clear });
  }

  function renderStaging(panel, s) {
    actionPanel(panel, `Create ${s.name}-staging, a copy of this site with its own database and domain.`, 'Clone to staging', async (out) => {
      const data = await api('POST', '/api/sites/clone-staging', { id: s.id });
      const st = data.site;
      clear(out).append(el('p', { class: 'ok-msg' }, 'Staging site ready at ', el('a', { href: `https://${st.domain}/`, target: '_blank', rel: 'noopener', text: `https://${st.domain}/` })));
      T.loadSites();
    });
  }

  function renderDocker(panel, s) {
    actionPanel(panel, 'Write a Dockerfile and docker-compose.yml into the site folder.', 'Generate Docker files', async (out) => {
      const data = await api('POST', '/api/sites/dockerize', { id: s.id });
      clear(out).append(el('p', { class: 'ok-msg', text: data.message }));
    });
  }

  function renderOpen(panel, s) {
    const out = el('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
    const say = (words) => clear(out).append(...[words].flat());
    panel.append(el('p', { class: 'muted' }, 'Site folder: ', el('code', { text: s.path })),
      el('div', { class: 'actions' },
        el('button', { class: 'btn', type: 'button', onclick: () => T.openFor(s, 'folder', say) }, 'Open folder'),
        el('button', { class: 'btn', type: 'button', onclick: () => T.openFor(s, 'terminal', say) }, 'Open terminal')), out);
  }

  function renderReview(panel, s) {
    actionPanel(panel, 'Review the project for common security and performance problems.', 'Review code', async (out) => {
      const issues = (await api('POST', '/api/sites/ai-review', { id: s.id })).issues || [];
      clear(out);
      if (!issues.length) { out.append(el('p', { class: 'ok-msg', text: 'No findings.' })); return; }
      for (const f of issues) {
        out.append(el('div', { class: 'finding ' + f.severity },
          el('strong', { text: `${f.severity}: ${f.title}` }),
          f.file ? el('div', {}, el('code', { text: f.file })) : null,
          el('p', { text: f.description }), el('p', { class: 'muted', text: 'Fix: ' + f.fix })));
      }
    });
  }

  Object.assign(T, { openTools, keyTabs });
})(window.Tavrik);
