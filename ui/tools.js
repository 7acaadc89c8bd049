// Tavrik Server dashboard: the tools dialog of one site, one tab per tool.
(function (T) {
  'use strict';

  const { $, el, clear, api, status, working, actionPanel } = T;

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
    actionPanel(panel, 'Zip the site\'s files (without vendor and node_modules) into the backups folder.', 'Take snapshot', async (out) => {
      const data = await api('POST', '/api/sites/snapshot', { id: s.id });
      clear(out).append(el('p', { class: 'ok-msg' }, 'Snapshot saved: ', el('code', { id: 'snapshot-path', text: data.path })));
    });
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

  Object.assign(T, { openTools, keyTabs });
})(window.Tavrik);
