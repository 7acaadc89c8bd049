// Tavrik Server dashboard: the list of sites.
(function (T) {
  'use strict';

  const { $, el, clear, api, confirmDialog } = T;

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
        el('td', { 'data-label': 'Framework' }, el('span', { class: 'badge fw', text: T.FRAMEWORK_NAMES[s.framework] || s.framework })),
        el('td', { 'data-label': 'PHP' }, s.php_version),
        el('td', { 'data-label': 'Created' }, formatDate(s.created_at)),
        el('td', {},
          el('div', { class: 'cell-actions' },
            el('a', { class: 'btn small', href: url, target: '_blank', rel: 'noopener', 'aria-label': `Open ${s.name}` }, 'Open'),
            el('button', { class: 'btn small', type: 'button', 'aria-label': `Tools for ${s.name}`, onclick: () => T.openTools(s) }, 'Tools'),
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
