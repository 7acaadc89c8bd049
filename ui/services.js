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

  Object.assign(T, { loadServices, restartPHP });
})(window.Tavrik);
