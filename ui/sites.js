// Tavrik Server dashboard: the list of sites.
(function (T) {
  'use strict';

  const { $, el, clear, api, confirmDialog } = T;

  // ---- Sites ---------------------------------------------------------------------------------

  let sites = [];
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

  function siteRow(s) {
    const url = 'https://' + s.domain + '/';
    return el('tr', { 'data-site': s.name },
      el('td', { 'data-label': 'Name' }, el('strong', { text: s.name })),
      el('td', { 'data-label': 'Domain' }, el('a', { href: url, target: '_blank', rel: 'noopener', text: s.domain })),
      el('td', { 'data-label': 'Framework' }, el('span', { class: 'badge fw', text: T.FRAMEWORK_NAMES[s.framework] || s.framework })),
      el('td', { 'data-label': 'PHP' }, phpCell(s.php_version)),
      el('td', { 'data-label': 'Created' }, formatDate(s.created_at)),
      el('td', {},
        el('div', { class: 'cell-actions' },
          el('a', { class: 'btn small', href: url, target: '_blank', rel: 'noopener', 'aria-label': `Open ${s.name}` }, 'Open'),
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
      const sig = JSON.stringify([s, T.phpServedBy(s.php_version)]);
      let tr = old.get(sig);
      old.delete(sig);
      if (!tr) { tr = siteRow(s); tr.dataset.sig = sig; }
      if (tr !== at) body.insertBefore(tr, at); else at = at.nextElementSibling;
    }
    for (const tr of old.values()) tr.remove();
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

  Object.assign(T, { loadSites, renderSites, sites: () => sites });
})(window.Tavrik);
