// Tavrik Server dashboard: version, updates, restart and shutdown.
(function (T) {
  'use strict';

  const { $, el, clear, api, confirmDialog, errorNodes } = T;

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
    // "Install update" is the page's main action only while an update is known to be there.
    $('sys-update').classList.remove('primary');
    try {
      const r = await api('GET', '/api/system/check-update');
      $('sys-update').classList.toggle('primary', !!r.update_available);
      $('sys-msg').textContent = r.update_available
        ? `Version ${r.latest_version} is available (you have ${r.current_version}). ${r.release_notes || ''}`
        : `You are up to date (${r.current_version}).`;
    } catch (e) { clear($('sys-msg')).append(...errorNodes(e.message).filter(Boolean)); }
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
      if (kind !== 'update' || r.update_available) T.expectingStop = kind;
    } catch (e) { $('sys-msg').textContent = e.message; }
  }

  Object.assign(T, { loadSystem, checkUpdate, systemAction });
})(window.Tavrik);
