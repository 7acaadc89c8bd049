// Tavrik Server dashboard: what every view shares (page helpers, the API and the connection state).
// One page, no build step, every call to the same origin. Each view lives in its own file and
// registers itself on window.Tavrik; app.js wires them together.
// Text from the server is always put into the page as text, never as HTML.
(function () {
  'use strict';

  const T = (window.Tavrik = window.Tavrik || {});
  T.FRAMEWORK_NAMES = {
    wordpress: 'WordPress', laravel: 'Laravel', symfony: 'Symfony', codeigniter: 'CodeIgniter',
    drupal: 'Drupal', joomla: 'Joomla', cakephp: 'CakePHP', custom: 'Custom PHP',
  };
  const $ = (id) => document.getElementById(id);
  // Views fill this in: each refresh function is called again after a reconnection.
  T.refreshAll = () => {};
  // Views add here what they mark unknown while the server cannot be reached.
  T.whenOffline = [];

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
  // Whether the server answered the last call; what the user asked the server to do when it goes away.
  T.online = null;
  T.expectingStop = '';

  // `timeout` (ms), when given, counts a server that does not answer in time as unreachable.
  async function api(method, path, body, timeout) {
    const opts = { method, headers: {} };
    if (timeout) opts.signal = AbortSignal.timeout(timeout);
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
    if (T.online === up) return;
    const wasDown = T.online === false;
    T.online = up;
    const conn = $('conn');
    conn.classList.toggle('up', up);
    conn.classList.toggle('down', !up);
    $('conn-text').textContent = up ? 'Connected' : 'Server unreachable';
    $('offline').hidden = up;
    if (!up) {
      $('offline-text').textContent = T.expectingStop === 'shutdown'
        ? 'The server was shut down. Start it again to continue; this page reconnects by itself.'
        : T.expectingStop === 'restart' || T.expectingStop === 'update'
          ? 'The server is restarting; reconnecting…'
          : 'Reconnecting… Your data is safe; the page will recover when the server is back.';
      for (const f of T.whenOffline) f();
    } else if (wasDown) {
      // Whatever was shown meanwhile may be stale: every view asks again.
      T.expectingStop = '';
      T.refreshAll();
    }
  }

  async function heartbeat() {
    try {
      await api('GET', '/api', undefined, 2500);
    } catch (e) { /* setOnline already reflects it */ }
  }

  // ---- Forms, dialogs and panels ----------------------------------------------------------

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

  // A server's message as a person reads it: a sentence of its own, and the raw text (chained
  // causes, a tool's output) behind a "Details" toggle when it says more.
  const HUMANE = [
    [/could not reach update server|update server unreachable/i, 'The update server could not be reached. Check the internet connection and try again.'],
    [/executable file not found|not found in \$PATH|no such file or directory.*exec|exec [^:]+: not found/i, 'The program this needs is not installed on this computer.'],
    [/Cannot reach the Tavrik server/i, 'Cannot reach the Tavrik server. Is it running?'],
    [/^site '.*' not found$/i, 'This site no longer exists.'],
  ];
  function humane(message) {
    const raw = String(message || '');
    for (const [re, text] of HUMANE) if (re.test(raw)) return { text, detail: raw };
    // The first clause of a chained error says what failed; the rest says why.
    const cut = raw.indexOf(': ');
    const head = cut > 0 && raw.length > 80 ? raw.slice(0, cut) : raw;
    const text = head ? head[0].toUpperCase() + head.slice(1) + (/[.!?]$/.test(head) ? '' : '.') : 'Something went wrong.';
    return { text, detail: head === raw ? '' : raw };
  }
  function errorNodes(message) {
    const h = humane(message);
    return [h.text, h.detail ? el('details', { class: 'err-detail' }, el('summary', {}, 'Details'), el('pre', { text: h.detail })) : null];
  }

  function fieldError(prefix, message) {
    // Put the server's message next to the field it concerns; the rest goes under the form. A
    // domain the server made from the name (none was typed) is the name's fault.
    const m = message.toLowerCase();
    const typedDomain = $(`${prefix}-domain`) && $(`${prefix}-domain`).value.trim();
    let target = /domain|host name|label/.test(m) ? 'domain' : /name/.test(m) ? 'name' : /url|repository|git/.test(m) ? 'url' : '';
    if (target === 'domain' && !typedDomain && $(`${prefix}-name`)) {
      target = 'name';
      const name = $(`${prefix}-name`).value.trim();
      message = `"${name}" cannot be part of a web address. Use letters, digits and hyphens, for example "${name.toLowerCase().replace(/[^a-z0-9-]+/g, '-').replace(/^-+|-+$/g, '') || 'my-site'}". (${message})`;
    }
    const errEl = target && $(`${prefix}-${target}-err`);
    if (errEl) {
      errEl.textContent = message;
      errEl.closest('.field').classList.add('invalid');
      $(`${prefix}-${target}`).setAttribute('aria-invalid', 'true');
      $(`${prefix}-${target}`).focus();
    } else {
      clear($(`${prefix}-err`)).append(...errorNodes(message).filter(Boolean));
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

  function status(panel) {
    const p = el('p', { class: 'msg', role: 'status', 'aria-live': 'polite' });
    panel.append(p);
    return p;
  }
  function working(node, text) { clear(node).append(el('span', { class: 'working' }, el('span', { class: 'spinner', 'aria-hidden': 'true' }), text)); }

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

  // ---- PHP labels -------------------------------------------------------------------------
  // A site asks for a PHP label ("7.4"); what serves it is the php-cgi the server finds for that
  // label, which may be another version. The server tells which (GET /api/php).

  T.phpLabels = [];
  const DEFAULT_PHP = '8.3';

  // The label's entry; a label outside the table is served by the default pool.
  function phpEntry(label) {
    return T.phpLabels.find((v) => v.label === label) || T.phpLabels.find((v) => v.default);
  }
  // The version that really runs a label when it is not that label's own, else ''.
  function phpServedBy(label) {
    const v = phpEntry(label);
    if (!v || !v.runtime_version) return '';
    return v.runtime_version === label || v.runtime_version.startsWith(label + '.') ? '' : v.runtime_version;
  }
  function phpOptionText(v) {
    if (!v.runtime_version) return `PHP ${v.label} (no PHP program found)`;
    const by = phpServedBy(v.label);
    return by ? `PHP ${v.label}, served by PHP ${by}` : `PHP ${v.label} (${v.runtime_version})`;
  }

  function fillPhp(sel, value) {
    const selects = sel ? [sel] : document.querySelectorAll('.php-select');
    for (const s of selects) {
      const keep = value || s.value || DEFAULT_PHP;
      clear(s);
      const labels = T.phpLabels.length ? T.phpLabels : [{ label: DEFAULT_PHP, runtime_version: '' }];
      // Labels whose own PHP is present first, then those another version serves.
      const present = labels.filter((v) => v.runtime_version && !phpServedBy(v.label));
      const served = labels.filter((v) => !present.includes(v));
      const group = (label, list) => list.length && el('optgroup', { label }, list.map((v) => el('option', { value: v.label }, phpOptionText(v))));
      if (T.phpLabels.length) {
        s.append(...[group('Installed', present), group('Served by the installed PHP', served)].filter(Boolean));
      } else {
        s.append(el('option', { value: DEFAULT_PHP }, 'PHP ' + DEFAULT_PHP));
      }
      s.value = sel ? keep : DEFAULT_PHP;
    }
  }

  // ---- Progress of long work ---------------------------------------------------------------

  // Stages as a person names them.
  const STAGES = {
    start: 'Preparing', local: 'Using the saved WordPress copy', download: 'Downloading', extract: 'Unpacking files',
    config: 'Configuring', database: 'Creating the database', ssl: 'Making the HTTPS certificate',
    hosts: 'Adding the address', php: 'Starting PHP', nginx: 'Setting up the web server', wordpress: 'Finishing WordPress',
    packages: 'Installing packages', migrate: 'Creating the tables', seed: 'Adding sample data', done: 'Done',
  };

  // The progress box whose elements are named `<prefix>-progress`, -stage, -message, -pct, -fill
  // and -bar. It only moves forward: a later stage that reports a lower figure keeps the bar where
  // it was.
  function progressView(prefix) {
    let shown = 0;
    return (p, restart) => {
      if (restart) shown = 0;
      shown = Math.max(shown, Number(p.percent) || 0);
      $(prefix + '-progress').hidden = false;
      $(prefix + '-stage').textContent = STAGES[p.stage] || 'Working';
      // A figure inside the message would contradict the bar: it shows the one figure.
      $(prefix + '-message').textContent = String(p.message || '').replace(/^\s*\d+\s*%\s*/, '');
      $(prefix + '-pct').textContent = shown;
      $(prefix + '-fill').style.width = shown + '%';
      $(prefix + '-bar').setAttribute('aria-valuenow', String(shown));
    };
  }

  // Follows the progress record under `token` until `isOver()`, handing each state to `show`. Asked
  // often, and again at once while the work has not registered its record yet, so that even quick
  // work shows where it is. Resolves with the last state seen.
  async function followProgress(token, show, isOver) {
    let last = null;
    while (!isOver(last)) {
      let wait = 200;
      try {
        const p = await api('GET', '/api/sites/progress/' + token);
        if (!isOver(last)) { last = p; show(p); }
      } catch (e) { wait = 50; /* not registered yet, or momentarily away */ }
      await new Promise((r) => setTimeout(r, wait));
    }
    return last;
  }

  async function loadPhp() {
    try {
      T.phpLabels = (await api('GET', '/api/php')).versions || [];
    } catch (e) { return; }
    fillPhp();
  }

  Object.assign(T, { $, el, clear, icon, ApiError, api, setOnline, heartbeat, confirmDialog, fieldError, clearErrors, token, status, working, actionPanel, humane, errorNodes, fillPhp, loadPhp, phpServedBy, progressView, followProgress });
})();
