// Tavrik Server dashboard: the services of the stack.
(function (T) {
  'use strict';

  const { $, el, clear, api } = T;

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

  // Each row is built once and then updated in place, so that a button keeps keyboard focus
  // while the list refreshes. Only the cells that show state are rewritten.
  function buildRow(s) {
    const cell = (label) => el('td', { 'data-label': label });
    return el('tr', { 'data-service': s.id },
      cell('Service'), cell('Status'), cell('PID'), cell('Port'), cell('Uptime'), cell('Memory'),
      el('td', { 'data-label': 'Actions' }, el('div', { class: 'actions' },
        ['start', 'stop', 'restart'].map((a) => el('button', {
          class: 'btn small', type: 'button', 'aria-label': `${a[0].toUpperCase() + a.slice(1)} ${s.name}`,
          onclick: () => controlService(s, a),
        }, a[0].toUpperCase() + a.slice(1))),
        el('button', { class: 'btn small', type: 'button', 'aria-label': `Log of ${s.name}`, onclick: () => showLog(s) }, 'Log'))));
  }

  // The service's log, live, below the table. The PHP pools' errors go to the one PHP error log.
  function showLog(s) {
    const name = s.type === 'php' ? 'php-errors' : s.id;
    const label = s.type === 'php' ? 'PHP errors' : `Log of ${s.name}`;
    $('service-log-title').textContent = label;
    const viewer = T.logViewer({ id: 'service-log', label, url: (offset) =>
      `/api/logs/${encodeURIComponent(name)}` + (offset === null ? '' : `?offset=${offset}`) });
    clear($('service-log-holder')).append(viewer);
    $('service-log-box').hidden = false;
    viewer.start();
    $('service-log-text').focus();
  }

  function setCell(td, ...content) {
    // Unchanged text is left alone: a screen reader does not hear it again.
    const next = el('td', {}, ...content);
    if (td.innerHTML !== next.innerHTML) { clear(td); td.append(...next.childNodes); }
  }

  function fillRow(tr, s) {
    const [name, state, pid, port, uptime, memory] = tr.children;
    const known = s.status === 'running' || s.status === 'stopped';
    setCell(name, el('strong', { text: s.name }),
      s.runtime_version ? el('div', { class: 'muted', text: `Runs PHP ${s.runtime_version}` }) : null,
      s.last_error ? el('div', { class: 'muted', text: s.last_error }) : null, webView(s));
    setCell(state, el('span', { class: 'badge ' + (known ? s.status : 'unknown'), text: known ? s.status : 'unknown' }));
    setCell(pid, s.pid ? String(s.pid) : '—');
    setCell(port, String(s.port));
    setCell(uptime, formatUptime(s.uptime));
    setCell(memory, s.memory_mb ? s.memory_mb.toFixed(1) + ' MB' : '—');
  }

  let shown = [];

  function renderServices(list) {
    shown = list;
    const body = $('services-body');
    // A row moved or taken out of the document loses the keyboard focus it holds: rows that go
    // are removed first, and a row out of place is moved to it unless it holds the focus, in
    // which case the rows before it move behind it instead.
    const wanted = new Set(list.map((s) => s.id));
    for (const tr of Array.from(body.children)) if (!wanted.has(tr.dataset.service)) tr.remove();
    const rows = new Map(Array.from(body.children, (tr) => [tr.dataset.service, tr]));
    let at = body.firstElementChild;
    for (const s of list) {
      let tr = rows.get(s.id);
      if (!tr) tr = buildRow(s);
      fillRow(tr, s);
      if (tr === at) {
        at = at.nextElementSibling;
      } else if (tr.isConnected && tr.contains(document.activeElement)) {
        const after = tr.nextElementSibling;
        while (at && at !== tr) {
          const next = at.nextElementSibling;
          body.insertBefore(at, after);
          at = next;
        }
        at = tr.nextElementSibling;
      } else {
        body.insertBefore(tr, at);
      }
    }
  }

  async function loadServices() {
    let list;
    try { list = (await api('GET', '/api/services')).services || []; } catch (e) { return; }
    renderServices(list);
  }

  // While the server cannot be reached nothing is known of its services: no state, no figures.
  function servicesUnknown() {
    renderServices(shown.map((s) => ({ id: s.id, name: s.name, port: s.port, status: 'unknown' })));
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

  T.whenOffline.push(servicesUnknown);
  Object.assign(T, { loadServices, restartPHP });
})(window.Tavrik);
