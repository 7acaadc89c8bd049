// The snapshots list in a site's tools: when each snapshot was taken, its size and whether it
// holds the database, with download, restore and delete. The tools panel mounts it through
// window.TavrikSnapshots and hands over its helpers (api, el, clear).
(function () {
  'use strict';

  function size(bytes) {
    const units = ['B', 'KB', 'MB', 'GB'];
    let n = bytes;
    let u = 0;
    while (n >= 1024 && u < units.length - 1) { n /= 1024; u++; }
    return (u === 0 ? String(n) : n.toFixed(1)) + ' ' + units[u];
  }

  function token() {
    return 'restore-' + Date.now().toString(36) + '-' + Math.random().toString(36).slice(2, 8);
  }

  function mount(panel, site, helpers) {
    const { api, el, clear } = helpers;
    const heading = el('h3', { id: 'snapshots-heading', text: 'Snapshots' });
    const table = el('table', { id: 'snapshots', class: 'snapshots', 'aria-labelledby': 'snapshots-heading' });
    const status = el('div', { id: 'snapshots-status', role: 'status', 'aria-live': 'polite' });
    panel.append(heading, table, status);
    const siteQuery = 'id=' + encodeURIComponent(site.id);

    function say(cls, text) {
      clear(status).append(el('p', { class: cls, text }));
    }

    async function run(button, fn) {
      for (const b of table.querySelectorAll('button')) b.disabled = true;
      try {
        await fn();
      } catch (e) {
        clear(status).append(el('p', { class: 'form-err', role: 'alert', text: e.message }));
      }
      await refresh().catch(() => {});
    }

    async function restore(snap) {
      if (!window.confirm(`Restore ${site.name} to the snapshot of ${new Date(snap.time * 1000).toLocaleString()}? ` +
        'The current files and database are saved in a new snapshot first.')) return;
      const t = token();
      let polling = true;
      const poll = async () => {
        while (polling) {
          try {
            const p = await api('GET', '/api/sites/progress/' + t);
            if (polling && p && p.message) say('muted', `${p.message} (${p.percent} %)`);
          } catch (e) { /* not registered yet */ }
          await new Promise((r) => setTimeout(r, 300));
        }
      };
      poll();
      try {
        const data = await api('POST', '/api/sites/snapshot-restore', { id: site.id, name: snap.name, progress_token: t });
        polling = false;
        say('ok-msg', `Restored ${data.restored}. The state before it is kept as ${data.safety}.`);
      } finally {
        polling = false;
      }
    }

    async function remove(snap) {
      if (!window.confirm(`Delete the snapshot ${snap.name}?`)) return;
      await api('POST', '/api/sites/snapshot-delete', { id: site.id, name: snap.name });
      say('ok-msg', `Deleted ${snap.name}.`);
    }

    async function refresh() {
      const data = await api('GET', '/api/sites/snapshots?' + siteQuery);
      const snaps = (data && data.snapshots) || [];
      clear(table);
      if (!snaps.length) {
        table.append(el('caption', { class: 'muted', text: 'No snapshots yet.' }));
        return;
      }
      table.append(el('thead', {}, el('tr', {},
        ['Taken', 'Size', 'Database', 'Actions'].map((h) => el('th', { scope: 'col', text: h })))));
      const body = el('tbody');
      for (const snap of snaps) {
        const when = new Date(snap.time * 1000).toLocaleString();
        body.append(el('tr', { 'data-snapshot': snap.name },
          el('td', {}, el('time', { datetime: new Date(snap.time * 1000).toISOString(), text: when })),
          el('td', { text: size(snap.size) }),
          el('td', { text: snap.has_database ? 'Included' : 'Files only' }),
          el('td', { class: 'actions' },
            el('a', { class: 'btn', href: `/api/sites/snapshot-download?${siteQuery}&name=${encodeURIComponent(snap.name)}`, download: snap.name, 'aria-label': `Download the snapshot of ${when}`, text: 'Download' }),
            el('button', { class: 'btn', type: 'button', 'aria-label': `Restore the snapshot of ${when}`, onclick: (ev) => run(ev.currentTarget, () => restore(snap)) }, 'Restore'),
            el('button', { class: 'btn danger', type: 'button', 'aria-label': `Delete the snapshot of ${when}`, onclick: (ev) => run(ev.currentTarget, () => remove(snap)) }, 'Delete'))));
      }
      table.append(body);
    }

    refresh().catch((e) => clear(status).append(el('p', { class: 'form-err', role: 'alert', text: e.message })));
    return { refresh };
  }

  window.TavrikSnapshots = { mount };
})();
