// Tavrik Server dashboard: a live view of one log (a site's or a service's), shared by the site
// tools and the services view. It asks the server for the log's tail, then every second for what
// was written since (by offset), so a large log never travels whole.
(function (T) {
  'use strict';

  const { el, clear, api } = T;
  const KEEP = 2000;  // lines kept in the view
  const PROBLEM = /\b(error|warning|fatal|exception|denied|failed|crit|alert|emerg|refused)\b/i;

  // The lines worth handing to the error assistant: the latest that look like problems, else the
  // latest of all.
  function recentProblems(lines) {
    const bad = lines.filter((l) => PROBLEM.test(l));
    return (bad.length ? bad : lines).slice(-20).join('\n');
  }

  // `url(offset)` gives the route to ask (offset null: the tail). `id` prefixes the elements' ids.
  function logViewer({ id, label, url }) {
    let lines = [];
    let end = null;
    let timer = null;
    const filter = el('input', { type: 'search', id: `${id}-filter`, placeholder: 'Filter lines', autocomplete: 'off', spellcheck: 'false' });
    const text = el('pre', { class: 'log', id: `${id}-text`, tabindex: '0', 'aria-label': label });
    const note = el('p', { class: 'msg', id: `${id}-note`, role: 'status', 'aria-live': 'polite' });
    const diagnose = el('button', { class: 'btn', type: 'button', id: `${id}-diagnose` }, 'Diagnose');
    const root = el('div', { class: 'log-view' },
      el('div', { class: 'row' }, el('label', { for: `${id}-filter`, class: 'sr-only' }, `Filter ${label}`), filter, diagnose),
      text, note);

    function render() {
      const q = filter.value.trim().toLowerCase();
      const atBottom = text.scrollTop + text.clientHeight >= text.scrollHeight - 4;
      const shown = q ? lines.filter((l) => l.toLowerCase().includes(q)) : lines;
      text.textContent = shown.join('\n');
      if (atBottom) text.scrollTop = text.scrollHeight;
      note.textContent = !lines.length ? 'Nothing written yet. New lines appear here as they are written.'
        : q && !shown.length ? `No line contains "${filter.value.trim()}".` : '';
    }

    async function poll() {
      timer = null;
      if (!root.isConnected) return;
      try {
        const r = await api('GET', url(end));
        // A read that starts before where the last one ended: the log was emptied or replaced.
        if (end !== null && r.start < end) lines = [];
        if (r.text) lines.push(...r.text.replace(/\n$/, '').split('\n'));
        if (lines.length > KEEP) lines = lines.slice(-KEEP);
        end = r.end;
        render();
      } catch (e) {
        note.textContent = e.message;
      }
      if (root.isConnected) timer = setTimeout(poll, 1000);
    }

    filter.addEventListener('input', render);
    diagnose.addEventListener('click', () => T.diagnoseText(recentProblems(lines)));
    root.start = () => { if (!timer) poll(); };
    return root;
  }

  T.logViewer = logViewer;
})(window.Tavrik);
