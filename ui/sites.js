// Tavrik Server dashboard: the list of sites.
(function (T) {
  'use strict';

  const { $, el, clear, api, confirmDialog } = T;

  // ---- Sites ---------------------------------------------------------------------------------

  let sites = [];
  let states = {};
  let sitesTag = '';

  // Asked every few seconds while the list is shown: the server answers 304 with no body while
  // the list is the one this page has (its ETag), so an idle poll costs next to nothing.
  async function loadSites() {
    let res;
    try {
      res = await fetch('/api/sites', { headers: sitesTag ? { 'If-None-Match': sitesTag } : {}, signal: AbortSignal.timeout(5000) });
    } catch (e) {
      T.setOnline(false);
      return;
    }
    T.setOnline(true);
    if (res.status === 304) return;
    let data = null;
    try { data = await res.json(); } catch (e) { /* answered below */ }
    if (!res.ok || !data) {
      $('sites-msg').textContent = (data && data.error) || `Could not list the sites (${res.status}).`;
      return;
    }
    sitesTag = res.headers.get('ETag') || '';
    sites = data.sites || [];
    states = data.site_states || {};
    renderSites();
    renderSiteSelects();
  }

  function formatDate(s) {
    const d = new Date(s);
    if (isNaN(d.getTime()) || d.getFullYear() < 1900) return '—';
    return d.toLocaleString(undefined, { year: 'numeric', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });
  }

  // The label the site asked for, and the version that really serves it when that differs.
  function phpCell(label) {
    const by = T.phpServedBy(label);
    return by ? [label, el('span', { class: 'muted php-runs' }, ` runs ${by}`)] : label;
  }

  // Whether the site can be used yet: its packages still installing, failed (Composer's last
  // lines on demand), or ready.
  const STATE_TEXT = { ready: 'Ready', installing: 'Installing packages…', failed: 'Packages failed' };
  function stateNodes(st, id) {
    const state = (st && st.state) || 'ready';
    const badge = el('span', { class: 'badge state ' + state, id, text: STATE_TEXT[state] || state });
    if (state === 'ready' || !st.detail) return [badge];
    const [head, ...rest] = st.detail.split('\n');
    if (!rest.length) return [badge, el('span', { class: 'muted state-detail', text: ' ' + head })];
    return [badge, el('details', { class: 'state-detail' }, el('summary', {}, head), el('pre', { text: rest.join('\n') }))];
  }

  // Opens the site's folder, a terminal in it, or the database manager on its database, and
  // says that it opened only when it did; `say` gets the words (text or nodes).
  async function openFor(s, what, say) {
    const failed = (text, e) => say([text, el('details', { class: 'err-detail' }, el('summary', {}, 'Details'), el('pre', { text: e.message }))]);
    if (what === 'database') {
      // The window is opened at once, while the click still counts, and sent on once the ticket is there.
      const w = window.open('', '_blank');
      try {
        const r = await api('POST', '/api/sites/db-login', { id: s.id });
        if (!w) { say('The browser blocked the new tab; allow pop-ups for this page and try again.'); return; }
        w.opener = null;
        w.location.replace(r.url);
        say('The database manager opened in a new tab.');
      } catch (e) {
        if (w) w.close();
        failed(`Could not open the database manager for ${s.name}.`, e);
      }
      return;
    }
    try {
      await api('GET', `/api/sites/open-${what}?id=${encodeURIComponent(s.id)}`);
      say(what === 'folder' ? `Opened the folder of ${s.name}.` : `Opened a terminal in the folder of ${s.name}.`);
    } catch (e) {
      failed(what === 'folder' ? `Could not open the folder of ${s.name}.` : `Could not open a terminal for ${s.name}.`, e);
    }
  }

  // One place to open the site, its folder, a terminal in it and its database.
  function openMenu(s, url) {
    const say = (words) => clear($('sites-msg')).append(...[words].flat());
    const item = (what, label) => el('button', { class: 'btn small', type: 'button', 'data-open': what,
      'aria-label': `${label} of ${s.name}`, onclick: () => openFor(s, what, say) }, label);
    // One menu open at a time; Escape closes it and gives the focus back to its button.
    const menu = el('details', { class: 'open-menu', ontoggle: () => {
      if (!menu.open) return;
      for (const d of document.querySelectorAll('details.open-menu[open]')) if (d !== menu) d.open = false;
    }, onkeydown: (ev) => {
      if (ev.key === 'Escape' && menu.open) { ev.preventDefault(); menu.open = false; menu.querySelector('summary').focus(); }
    } },
      el('summary', { class: 'btn small', 'aria-label': `Open ${s.name}` }, 'Open'),
      el('div', { class: 'menu', role: 'group', 'aria-label': `Open ${s.name}` },
        el('a', { class: 'btn small', href: url, target: '_blank', rel: 'noopener', 'data-open': 'site', 'aria-label': `Site of ${s.name}` }, 'Site'),
        item('folder', 'Folder'), item('terminal', 'Terminal'), item('database', 'Database')));
    return menu;
  }

  // A click anywhere else closes an open menu.
  document.addEventListener('click', (ev) => {
    for (const d of document.querySelectorAll('details.open-menu[open]')) if (!d.contains(ev.target)) d.open = false;
  });

  function siteRow(s) {
    const url = 'https://' + s.domain + '/';
    return el('tr', { 'data-site': s.name },
      el('td', { 'data-label': 'Name' }, el('strong', { text: s.name })),
      el('td', { 'data-label': 'Domain' }, el('a', { href: url, target: '_blank', rel: 'noopener', text: s.domain })),
      el('td', { 'data-label': 'Framework' }, el('span', { class: 'badge fw', text: T.FRAMEWORK_NAMES[s.framework] || s.framework })),
      el('td', { 'data-label': 'PHP' }, phpCell(s.php_version)),
      el('td', { 'data-label': 'State' }, stateNodes(states[s.id])),
      el('td', { 'data-label': 'Created' }, formatDate(s.created_at)),
      el('td', {},
        el('div', { class: 'cell-actions' },
          openMenu(s, url),
          el('button', { class: 'btn small', type: 'button', 'aria-label': `Tools for ${s.name}`, onclick: () => T.openTools(s) }, 'Tools'),
          el('button', { class: 'btn small danger', type: 'button', 'aria-label': `Delete ${s.name}`, onclick: () => deleteSite(s) }, 'Delete'))));
  }

  // Rows are kept while their site is unchanged, so a refresh never takes keyboard focus away
  // from a row that stays; only rows that came, went or changed are touched.
  function renderSites() {
    const q = $('site-search').value.trim().toLowerCase();
    const body = $('sites-body');
    const shown = sites.filter((s) => !q || [s.name, s.domain, s.framework, s.php_version]
      .some((v) => String(v || '').toLowerCase().includes(q)));
    $('sites-empty').hidden = sites.length > 0;
    $('sites-table').hidden = sites.length === 0;
    const old = new Map();
    for (const tr of Array.from(body.children)) {
      if (tr.dataset.sig) old.set(tr.dataset.sig, tr); else tr.remove();
    }
    let at = body.firstElementChild;
    for (const s of shown) {
      const sig = JSON.stringify([s, T.phpServedBy(s.php_version), states[s.id] || null]);
      let tr = old.get(sig);
      old.delete(sig);
      if (!tr) { tr = siteRow(s); tr.dataset.sig = sig; }
      if (tr !== at) body.insertBefore(tr, at); else at = at.nextElementSibling;
    }
    for (const tr of old.values()) tr.remove();
    if (sites.length && !shown.length) {
      body.append(el('tr', {}, el('td', { colspan: '7', class: 'muted', text: `No site matches "${q}".` })));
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

  // The state of one site as the server sees it now.
  async function siteStateOf(id) {
    try {
      const data = await api('GET', '/api/sites');
      return (data.site_states || {})[id] || null;
    } catch (e) { return null; }
  }

  // Says where a new site answers, and "ready" only when it is: a site whose packages are still
  // being installed, or failed, says so, and the sites list follows it from there.
  async function announceSite(node, s) {
    const link = el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` });
    const st = await siteStateOf(s.id);
    if (!st || st.state === 'ready') { clear(node).append(`${s.name} is ready at `, link, '.'); return 'ready'; }
    if (st.state === 'installing') {
      clear(node).append(`${s.name} answers at `, link, ', but is not ready yet: its packages are being installed in the background. You can go on; the sites list shows when it is ready.');
    } else {
      clear(node).append(`${s.name} answers at `, link, ', but its packages could not be installed. ', ...stateNodes(st));
    }
    return st.state;
  }

  Object.assign(T, { loadSites, renderSites, sites: () => sites, stateNodes, siteStateOf, announceSite, openFor });
})(window.Tavrik);
