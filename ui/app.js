// Tavrik Server dashboard: one page, no build step, every call to the same origin.
// Text from the server is always put into the page as text, never as HTML.
(function () {
  'use strict';

  const PHP_VERSIONS = ['8.3', '8.4', '8.2', '8.1', '8.0', '7.4'];
  const FRAMEWORK_NAMES = {
    wordpress: 'WordPress', laravel: 'Laravel', symfony: 'Symfony', codeigniter: 'CodeIgniter',
    drupal: 'Drupal', joomla: 'Joomla', cakephp: 'CakePHP', custom: 'Custom PHP',
  };
  const $ = (id) => document.getElementById(id);

  // ---- DOM helpers -------------------------------------------------------------------------

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') node.className = v;
      else if (k === 'text') node.textContent = v;
      else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
      else node.setAttribute(k, v === true ? '' : v);
    }
    for (const c of children.flat()) {
      if (c === null || c === undefined || c === false) continue;
      node.append(c instanceof Node ? c : document.createTextNode(String(c)));
    }
    return node;
  }
  const clear = (node) => { while (node.firstChild) node.removeChild(node.firstChild); return node; };

  const ICONS = {
    utensils: 'M7 2v9a2 2 0 0 1-2 2v9M3 2v6a2 2 0 0 0 4 0V2M5 2v6M17 2c-2 2-3 4-3 7v4h3v9M17 2v20',
    hotel: 'M3 21V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v16M3 21h18M8 7h2M14 7h2M8 11h2M14 11h2M10 21v-5h4v5',
    sparkles: 'M12 3l1.8 4.7L18.5 9.5l-4.7 1.8L12 16l-1.8-4.7L5.5 9.5l4.7-1.8zM19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z',
    users: 'M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8M22 21v-2a4 4 0 0 0-3-3.9M16 3.1a4 4 0 0 1 0 7.8',
    boxes: 'M3 7l5-3 5 3v6l-5 3-5-3zM8 10v6M13 7l-5 3-5-3M11 14l5-3 5 3v6l-5 3-5-3zM16 17v6M21 14l-5 3-5-3',
    'shopping-cart': 'M3 3h2l2.6 12.4a2 2 0 0 0 2 1.6h8.8a2 2 0 0 0 2-1.6L22 7H6M10 21a1 1 0 1 0 0-2 1 1 0 0 0 0 2M18 21a1 1 0 1 0 0-2 1 1 0 0 0 0 2',
  };
  function icon(name) {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '24');
    svg.setAttribute('height', '24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', ICONS[name] || ICONS.sparkles);
    svg.append(path);
    return svg;
  }

  // ---- API and connection state ------------------------------------------------------------

  class ApiError extends Error {
    constructor(message, status) { super(message); this.status = status; }
  }
  let online = null;
  let expectingStop = '';

  async function api(method, path, body) {
    const opts = { method, headers: {} };
    if (body !== undefined) {
      opts.headers['Content-Type'] = 'application/json';
      opts.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, opts);
    } catch (err) {
      setOnline(false);
      throw new ApiError('Cannot reach the Tavrik server.', 0);
    }
    setOnline(true);
    let data = null;
    const text = await res.text();
    if (text) {
      try { data = JSON.parse(text); } catch (e) { data = null; }
    }
    if (!res.ok) {
      const msg = data && typeof data.error === 'string' ? data.error : `request failed (${res.status})`;
      throw new ApiError(msg, res.status);
    }
    return data;
  }

  function setOnline(up) {
    if (online === up) return;
    online = up;
    const conn = $('conn');
    conn.classList.toggle('up', up);
    conn.classList.toggle('down', !up);
    $('conn-text').textContent = up ? 'Connected' : 'Server unreachable';
    $('offline').hidden = up;
    if (!up) {
      $('offline-text').textContent = expectingStop === 'shutdown'
        ? 'The server was shut down. Start it again to continue; this page reconnects by itself.'
        : expectingStop === 'restart' || expectingStop === 'update'
          ? 'The server is restarting; reconnecting…'
          : 'Reconnecting… Your data is safe; the page will recover when the server is back.';
    } else if (expectingStop) {
      expectingStop = '';
      refreshAll();
    }
  }

  async function heartbeat() {
    try {
      await api('GET', '/api');
    } catch (e) { /* setOnline already reflects it */ }
  }

  // ---- Navigation ----------------------------------------------------------------------------

  const VIEWS = ['sites', 'new', 'import', 'marketplace', 'assistants', 'services', 'system'];
  function showView() {
    const name = (location.hash || '#sites').slice(1);
    const view = VIEWS.includes(name) ? name : 'sites';
    for (const v of VIEWS) $('view-' + v).hidden = v !== view;
    for (const a of document.querySelectorAll('#nav a')) {
      if (a.dataset.view === view) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    document.title = 'Tavrik Server · ' + document.querySelector(`#nav a[data-view="${view}"]`).textContent;
    if (view === 'services') loadServices();
    if (view === 'system') loadSystem();
    if (view === 'marketplace') loadTemplates();
    if (view === 'sites' || view === 'assistants') loadSites();
  }

  // ---- Sites ---------------------------------------------------------------------------------

  let sites = [];

  async function loadSites() {
    try {
      const data = await api('GET', '/api/sites');
      sites = (data && data.sites) || [];
      renderSites();
      renderSiteSelects();
    } catch (e) {
      $('sites-msg').textContent = e.message;
    }
  }

  function formatDate(s) {
    const d = new Date(s);
    if (isNaN(d.getTime()) || d.getFullYear() < 1900) return '—';
    return d.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  }

  function renderSites() {
    const q = $('site-search').value.trim().toLowerCase();
    const body = clear($('sites-body'));
    const shown = sites.filter((s) => !q || [s.name, s.domain, s.framework, s.php_version]
      .some((v) => String(v || '').toLowerCase().includes(q)));
    $('sites-empty').hidden = sites.length > 0;
    $('sites-table').hidden = sites.length === 0;
    for (const s of shown) {
      const url = 'https://' + s.domain + '/';
      body.append(el('tr', { 'data-site': s.name },
        el('td', { 'data-label': 'Name' }, el('strong', { text: s.name })),
        el('td', { 'data-label': 'Domain' }, el('a', { href: url, target: '_blank', rel: 'noopener', text: s.domain })),
        el('td', { 'data-label': 'Framework' }, el('span', { class: 'badge fw', text: FRAMEWORK_NAMES[s.framework] || s.framework })),
        el('td', { 'data-label': 'PHP' }, s.php_version),
        el('td', { 'data-label': 'Created' }, formatDate(s.created_at)),
        el('td', {},
          el('div', { class: 'cell-actions' },
            el('a', { class: 'btn small', href: url, target: '_blank', rel: 'noopener', 'aria-label': `Open ${s.name}` }, 'Open'),
            el('button', { class: 'btn small', type: 'button', 'aria-label': `Tools for ${s.name}`, onclick: () => openTools(s) }, 'Tools'),
            el('button', { class: 'btn small danger', type: 'button', 'aria-label': `Delete ${s.name}`, onclick: () => deleteSite(s) }, 'Delete')))));
    }
    if (sites.length && !shown.length) {
      body.append(el('tr', {}, el('td', { colspan: '6', class: 'muted', text: `No site matches "${q}".` })));
    }
  }

  function renderSiteSelects() {
    for (const sel of document.querySelectorAll('.site-select')) {
      const keep = sel.value;
      clear(sel);
      sel.append(el('option', { value: '' }, '— no site (preview only) —'));
      for (const s of sites) sel.append(el('option', { value: s.id }, `${s.name} (${s.domain})`));
      sel.value = keep;
    }
  }

  function confirmDialog(title, bodyNodes, okLabel) {
    const dlg = $('confirm');
    $('confirm-title').textContent = title;
    clear($('confirm-body')).append(...bodyNodes);
    $('confirm-ok').textContent = okLabel || 'Confirm';
    return new Promise((resolve) => {
      dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
      dlg.returnValue = 'cancel';
      dlg.showModal();
      dlg.querySelector('button[value="cancel"]').focus();
    });
  }

  async function deleteSite(s) {
    const ok = await confirmDialog(`Delete ${s.name}?`, [
      el('p', {}, 'This removes:'),
      el('ul', {},
        el('li', {}, 'the site record ', el('strong', { text: s.name })),
        el('li', {}, 'the database ', el('code', { text: s.name })),
        el('li', {}, 'the web server configuration, the certificate and the hosts entry for ', el('code', { text: s.domain })),
        el('li', {}, 'the files in ', el('code', { text: s.path }), ' when they lie inside the sites folder')),
      el('p', { class: 'muted' }, 'Files outside the sites folder are kept.'),
    ], 'Delete site');
    if (!ok) return;
    try {
      await api('DELETE', '/api/sites/' + encodeURIComponent(s.id));
      $('sites-msg').textContent = `${s.name} was deleted.`;
    } catch (e) {
      $('sites-msg').textContent = `Could not delete ${s.name}: ${e.message}`;
    }
    loadSites();
  }

  // ---- New site with progress ------------------------------------------------------------------

  function fieldError(prefix, message) {
    // Put the server's message next to the field it concerns; the rest goes under the form.
    const m = message.toLowerCase();
    const target = /domain|host name|label/.test(m) ? 'domain' : /name/.test(m) ? 'name' : /url|repository|git/.test(m) ? 'url' : '';
    const errEl = target && $(`${prefix}-${target}-err`);
    if (errEl) {
      errEl.textContent = message;
      errEl.closest('.field').classList.add('invalid');
      $(`${prefix}-${target}`).setAttribute('aria-invalid', 'true');
      $(`${prefix}-${target}`).focus();
    } else {
      $(`${prefix}-err`).textContent = message;
    }
  }
  function clearErrors(form) {
    for (const e of form.querySelectorAll('.field-err, .form-err, .ok-msg')) e.textContent = '';
    for (const f of form.querySelectorAll('.field.invalid')) f.classList.remove('invalid');
    for (const i of form.querySelectorAll('[aria-invalid]')) i.removeAttribute('aria-invalid');
  }

  function token() {
    const b = new Uint8Array(12);
    crypto.getRandomValues(b);
    return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  }

  function showProgress(p) {
    $('new-progress').hidden = false;
    $('new-stage').textContent = p.stage;
    $('new-message').textContent = p.message;
    $('new-pct').textContent = p.percent;
    $('new-fill').style.width = p.percent + '%';
    $('new-bar').setAttribute('aria-valuenow', String(p.percent));
  }

  async function createSite(ev) {
    ev.preventDefault();
    const form = $('new-form');
    clearErrors(form);
    const name = $('new-name').value.trim();
    if (!name) { fieldError('new', 'Enter a name for the site.'); return; }
    const req = { name, framework: $('new-framework').value, php_version: $('new-php').value, progress_token: token() };
    const domain = $('new-domain').value.trim();
    if (domain) req.domain = domain;
    const submit = $('new-submit');
    submit.disabled = true;
    showProgress({ stage: 'start', message: 'Starting...', percent: 0 });
    let finished = false;
    // Asked often, and again at once while the creation has not registered its progress yet, so
    // that even a quick creation shows where it is.
    const poll = async () => {
      while (!finished) {
        let wait = 200;
        try {
          const p = await api('GET', '/api/sites/progress/' + req.progress_token);
          if (!finished) showProgress(p);
        } catch (e) { wait = 50; /* not registered yet, or momentarily away */ }
        await new Promise((r) => setTimeout(r, wait));
      }
    };
    poll();
    try {
      const data = await api('POST', '/api/sites', req);
      finished = true;
      const s = data.site;
      showProgress({ stage: 'done', message: `Site ${s.domain} created successfully!`, percent: 100 });
      clear($('new-done')).append(`${s.name} is ready at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      form.reset();
      fillPhp();
      loadSites();
    } catch (e) {
      finished = true;
      $('new-progress').hidden = true;
      fieldError('new', e.message);
    } finally {
      submit.disabled = false;
    }
  }

  // ---- Import ------------------------------------------------------------------------------------

  async function importRepo(ev) {
    ev.preventDefault();
    const form = $('import-form');
    clearErrors(form);
    const url = $('import-url').value.trim();
    if (!url) { fieldError('import', 'Enter the repository URL.'); return; }
    $('import-working').hidden = false;
    try {
      const data = await api('POST', '/api/sites/github-import', { url, name: $('import-name').value.trim(), php_version: $('import-php').value });
      const s = data.site;
      clear($('import-done')).append(`${s.name} was imported and is served at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      form.reset();
      fillPhp();
      loadSites();
    } catch (e) {
      fieldError('import', e.message);
    } finally {
      $('import-working').hidden = true;
    }
  }

  // ---- Site tools --------------------------------------------------------------------------------

  let toolsSite = null;
  const TOOLS = [
    { id: 'env', label: '.env', render: renderEnv },
    { id: 'plugins', label: 'Plugins', render: renderPlugins, when: (s) => s.framework === 'wordpress' },
    { id: 'migrations', label: 'Migrations', render: renderMigrations, when: (s) => s.framework === 'laravel' },
    { id: 'database', label: 'Database', render: renderDatabase },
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
    for (const t of available) {
      tabs.append(el('button', { type: 'button', role: 'tab', id: 'tab-' + t.id, 'aria-controls': 'tools-panel', 'aria-selected': 'false', tabindex: '-1', onclick: () => selectTool(t) }, t.label));
    }
    $('tools').showModal();
    selectTool(available[0]);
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

  function status(panel) {
    const p = el('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
    panel.append(p);
    return p;
  }
  function working(node, text) { clear(node).append(el('span', { class: 'working' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), text)); }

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
      return el('div', { class: 'env-row' }, el('label', { for: id, title: v.comment || '' }, v.key), input, toggle);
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
      const variables = Array.from(form.querySelectorAll('[data-key]'))
        .filter((i) => i.value !== i.dataset.initial)
        .map((i) => ({ key: i.dataset.key, value: i.value }));
      if (newKey.value.trim()) variables.push({ key: newKey.value.trim(), value: newVal.value });
      working(msg, 'Saving…');
      try {
        await api('POST', '/api/sites/env', { id: s.id, variables });
        if (newKey.value.trim()) { clear(panel); renderEnv(panel, s, 'Saved.'); return; }
        for (const i of form.querySelectorAll('[data-key]')) i.dataset.initial = i.value;
        msg.textContent = 'Saved.';
      } catch (e) { msg.textContent = 'Could not save: ' + e.message; }
    });
    panel.prepend(form);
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
          el('tbody', {}, plugins.map((p) => el('tr', {}, el('td', { 'data-label': 'Plugin' }, el('strong', { text: p.name })), el('td', { 'data-label': 'Version' }, p.version), el('td', { 'data-label': 'Author' }, p.author), el('td', { 'data-label': 'Description' }, p.description))))));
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

  function actionPanel(panel, intro, label, run) {
    const btn = el('button', { class: 'btn primary', type: 'button' }, label);
    const out = el('div', { 'aria-live': 'polite' });
    btn.addEventListener('click', async () => {
      btn.disabled = true;
      working(out, 'Working…');
      try { await run(out); } catch (e) { clear(out).append(el('p', { class: 'form-err', role: 'alert', text: e.message })); }
      btn.disabled = false;
    });
    panel.append(el('p', { class: 'muted', text: intro }), el('div', { class: 'actions' }, btn), out);
  }

  function renderDatabase(panel, s) {
    actionPanel(panel, `Write the local MySQL settings (127.0.0.1:3306, user root, database ${s.name}) into the site's .env or wp-config.php. Other settings are left as they are.`, 'Sync database settings', async (out) => {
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
      loadSites();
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
    const open = (what) => async () => {
      try {
        await api('GET', `/api/sites/${what}?id=${encodeURIComponent(s.id)}`);
        out.textContent = what === 'open-folder' ? 'The folder was opened on the desktop.' : 'A terminal was opened in the site folder.';
      } catch (e) { out.textContent = e.message; }
    };
    panel.append(el('p', { class: 'muted' }, 'Site folder: ', el('code', { text: s.path })),
      el('div', { class: 'actions' },
        el('button', { class: 'btn', type: 'button', onclick: open('open-folder') }, 'Open folder'),
        el('button', { class: 'btn', type: 'button', onclick: open('open-terminal') }, 'Open terminal')), out);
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

  // ---- Marketplace ---------------------------------------------------------------------------------

  let templates = null;
  let launching = null;

  async function loadTemplates() {
    if (templates) return;
    try {
      templates = (await api('GET', '/api/marketplace/templates')).templates || [];
    } catch (e) { $('market-msg').textContent = e.message; return; }
    const list = clear($('templates'));
    for (const t of templates) {
      list.append(el('li', {}, el('article', { class: 'tcard', 'aria-labelledby': 'tpl-' + t.id },
        el('div', { class: 'row' }, el('span', { class: 'ticon' }, icon(t.icon)), el('span', { class: 'badge fw', text: t.category })),
        el('h2', { id: 'tpl-' + t.id, text: t.name }),
        el('p', { text: t.description }),
        el('ul', { class: 'tags', 'aria-label': 'Tags' }, (t.tags || []).map((x) => el('li', { text: x }))),
        el('ul', { class: 'features', 'aria-label': 'Features' }, (t.features || []).map((x) => el('li', { text: x }))),
        el('button', { class: 'btn primary', type: 'button', 'aria-label': `Launch ${t.name}`, onclick: () => openLaunch(t) }, 'Launch'))));
    }
  }

  function openLaunch(t) {
    launching = t;
    const form = $('launch-form');
    clearErrors(form);
    $('launch-title').textContent = 'Launch ' + t.name;
    $('launch-desc').textContent = t.description;
    $('launch-name').value = '';
    $('launch-working').hidden = true;
    $('launch-go').disabled = false;
    $('launch').showModal();
    $('launch-name').focus();
  }

  async function launch(ev) {
    ev.preventDefault();
    const form = $('launch-form');
    clearErrors(form);
    const name = $('launch-name').value.trim();
    if (!name) { fieldError('launch', 'Enter a name for the site.'); return; }
    $('launch-working').hidden = false;
    $('launch-go').disabled = true;
    try {
      const data = await api('POST', '/api/marketplace/launch', { template_id: launching.id, name, php_version: $('launch-php').value });
      const s = data.site;
      clear($('launch-done')).append(`${s.name} is ready at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      loadSites();
    } catch (e) {
      fieldError('launch', e.message);
      $('launch-go').disabled = false;
    } finally {
      $('launch-working').hidden = true;
    }
  }

  // ---- Assistants ----------------------------------------------------------------------------------

  async function diagnose(ev) {
    ev.preventDefault();
    $('diag-err').textContent = '';
    try {
      const r = await api('POST', '/api/ai/diagnose', { log: $('diag-log').value });
      $('diag-type').textContent = r.error_type;
      $('diag-cause').textContent = r.likely_cause;
      $('diag-fix').textContent = r.suggested_fix;
      const cmd = r.command_to_run || '';
      $('diag-cmd').textContent = cmd;
      $('diag-cmd-row').hidden = !cmd;
      $('diag-cmd-label').hidden = !cmd;
      $('diag-conf').textContent = Math.round((r.confidence_rate || 0) * 100) + ' %';
      $('diag-result').hidden = false;
    } catch (e) { $('diag-err').textContent = e.message; }
  }

  async function copyCommand() {
    const text = $('diag-cmd').textContent;
    try {
      await navigator.clipboard.writeText(text);
      $('diag-copy').textContent = 'Copied';
    } catch (e) {
      const r = document.createRange();
      r.selectNodeContents($('diag-cmd'));
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
      $('diag-copy').textContent = 'Selected, press Ctrl+C';
    }
    setTimeout(() => { $('diag-copy').textContent = 'Copy'; }, 2000);
  }

  async function scaffold(ev) {
    ev.preventDefault();
    $('scaffold-err').textContent = '';
    const out = clear($('scaffold-files'));
    try {
      const r = await api('POST', '/api/ai/scaffold', { prompt: $('scaffold-prompt').value, site_id: $('scaffold-site').value });
      const files = r.files || [];
      out.append(el('p', { class: 'muted', text: $('scaffold-site').value ? 'Written into the site (existing files are kept as they are):' : 'Preview (no site chosen, nothing written):' }));
      for (const f of files) {
        out.append(el('details', { class: 'file' }, el('summary', {}, el('code', { text: f.path }), ' — ', f.description), el('pre', { text: f.content })));
      }
    } catch (e) { $('scaffold-err').textContent = e.message; }
  }

  // ---- Services ------------------------------------------------------------------------------------

  function formatUptime(sec) {
    if (!sec) return '—';
    const d = Math.floor(sec / 86400), h = Math.floor(sec / 3600) % 24, m = Math.floor(sec / 60) % 60, s = sec % 60;
    return d ? `${d}d ${h}h` : h ? `${h}h ${m}m` : m ? `${m}m ${s}s` : `${s}s`;
  }

  // The mail catcher's inbox, on its web port, while it runs.
  function webView(s) {
    if (s.id !== 'mailpit' || s.status !== 'running') return null;
    return el('div', {}, el('a', { href: `http://127.0.0.1:${s.port}/`, target: '_blank', rel: 'noopener', text: 'Open the inbox' }));
  }

  async function loadServices() {
    let list;
    try { list = (await api('GET', '/api/services')).services || []; } catch (e) { return; }
    const body = clear($('services-body'));
    for (const s of list) {
      body.append(el('tr', { 'data-service': s.id },
        el('td', { 'data-label': 'Service' }, el('strong', { text: s.name }), s.last_error ? el('div', { class: 'muted', text: s.last_error }) : null,
          webView(s)),
        el('td', { 'data-label': 'Status' }, el('span', { class: 'badge ' + (s.status === 'running' ? 'running' : 'stopped'), text: s.status })),
        el('td', { 'data-label': 'PID' }, s.pid ? String(s.pid) : '—'),
        el('td', { 'data-label': 'Port' }, String(s.port)),
        el('td', { 'data-label': 'Uptime' }, formatUptime(s.uptime)),
        el('td', { 'data-label': 'Memory' }, s.memory_mb ? s.memory_mb.toFixed(1) + ' MB' : '—'),
        el('td', { 'data-label': 'Actions' }, el('div', { class: 'actions' },
          ['start', 'stop', 'restart'].map((a) => el('button', {
            class: 'btn small', type: 'button', 'aria-label': `${a[0].toUpperCase() + a.slice(1)} ${s.name}`,
            onclick: () => controlService(s, a),
          }, a[0].toUpperCase() + a.slice(1)))))));
    }
  }

  async function controlService(s, action) {
    $('services-msg').textContent = 'Working…';
    try {
      await api('POST', `/api/services/${encodeURIComponent(s.id)}/${action}`);
      $('services-msg').textContent = `${s.name}: ${action} done.`;
    } catch (e) { $('services-msg').textContent = e.message; }
    loadServices();
  }

  async function restartPHP() {
    const btn = $('restart-php');
    btn.disabled = true;
    $('services-msg').textContent = 'Restarting the PHP pools…';
    try {
      const r = await api('POST', '/api/services/php/restart');
      $('services-msg').textContent = 'PHP restarted: ' +
        (r.pools || []).map((p) => `PHP ${p.version} on port ${p.port}${p.pid ? ` (pid ${p.pid})` : ''}`).join(', ') + '.';
    } catch (e) { $('services-msg').textContent = e.message; }
    btn.disabled = false;
    loadServices();
  }

  // ---- System ----------------------------------------------------------------------------------------

  async function loadSystem() {
    try {
      const v = await api('GET', '/api/system/version');
      $('sys-version').textContent = v.version;
      $('sys-installed').textContent = v.installed;
      $('sys-base').textContent = v.base_dir;
      $('sys-url').textContent = v.update_url;
    } catch (e) { $('sys-msg').textContent = e.message; }
  }

  async function checkUpdate() {
    $('sys-msg').textContent = 'Checking…';
    try {
      const r = await api('GET', '/api/system/check-update');
      $('sys-msg').textContent = r.update_available
        ? `Version ${r.latest_version} is available (you have ${r.current_version}). ${r.release_notes || ''}`
        : `You are up to date (${r.current_version}).`;
    } catch (e) { $('sys-msg').textContent = e.message; }
  }

  async function systemAction(kind) {
    const texts = {
      update: ['Install the update?', 'The server downloads and verifies the new version, stops the services, swaps the programs and starts again.', 'Install update'],
      restart: ['Restart the server?', 'The services stop and the server starts again. Pages reconnect by themselves.', 'Restart'],
      shutdown: ['Shut the server down?', 'The API, the dashboard and every service stop until the server is started again.', 'Shut down'],
    }[kind];
    if (!(await confirmDialog(texts[0], [el('p', { text: texts[1] })], texts[2]))) return;
    $('sys-msg').textContent = kind === 'update' ? 'Downloading and verifying the update…' : 'Working…';
    try {
      const r = await api('POST', '/api/system/' + kind);
      $('sys-msg').textContent = r.message || 'Done.';
      if (kind !== 'update' || r.update_available) expectingStop = kind;
    } catch (e) { $('sys-msg').textContent = e.message; }
  }

  // ---- Start ------------------------------------------------------------------------------------------

  function fillPhp() {
    for (const sel of document.querySelectorAll('.php-select')) {
      if (!sel.options.length) for (const v of PHP_VERSIONS) sel.append(el('option', { value: v }, 'PHP ' + v));
      sel.value = '8.3';
    }
  }

  function refreshAll() {
    loadSites();
    if (!$('view-services').hidden) loadServices();
    if (!$('view-system').hidden) loadSystem();
  }

  fillPhp();
  window.addEventListener('hashchange', () => { showView(); $('main').focus({ preventScroll: true }); });
  $('site-search').addEventListener('input', renderSites);
  $('new-form').addEventListener('submit', createSite);
  $('import-form').addEventListener('submit', importRepo);
  $('launch-form').addEventListener('submit', launch);
  $('launch-cancel').addEventListener('click', () => $('launch').close());
  $('diag-form').addEventListener('submit', diagnose);
  $('diag-copy').addEventListener('click', copyCommand);
  $('scaffold-form').addEventListener('submit', scaffold);
  $('tools-close').addEventListener('click', () => $('tools').close());
  $('tools-tabs').addEventListener('keydown', keyTabs);
  $('sys-check').addEventListener('click', checkUpdate);
  $('sys-update').addEventListener('click', () => systemAction('update'));
  $('sys-restart').addEventListener('click', () => systemAction('restart'));
  $('sys-shutdown').addEventListener('click', () => systemAction('shutdown'));
  $('restart-php').addEventListener('click', restartPHP);
  showView();
  heartbeat();
  setInterval(() => {
    heartbeat();
    if (online && !$('view-services').hidden) loadServices();
  }, 3000);
})();
