// Tavrik Server dashboard: the error and scaffolding assistants.
(function (T) {
  'use strict';

  const { $, el, clear, api } = T;

  // ---- Assistants ----------------------------------------------------------------------------------

  // Another view hands lines over: the assistants view opens with them diagnosed.
  function diagnoseText(text) {
    for (const d of document.querySelectorAll('dialog[open]')) d.close();
    $('diag-log').value = text;
    location.hash = '#assistants';
    diagnose();
  }

  async function diagnose(ev) {
    if (ev) ev.preventDefault();
    $('diag-err').textContent = '';
    try {
      const r = await api('POST', '/api/ai/diagnose', { log: $('diag-log').value });
      $('diag-type').textContent = r.error_type;
      $('diag-cause').textContent = r.likely_cause;
      $('diag-fix').textContent = r.suggested_fix;
      const cmd = r.command_to_run || '';
      $('diag-cmd').textContent = cmd;
      $('diag-cmd-row').hidden = !cmd;
      $('diag-cmd-label').hidden = !cmd;
      $('diag-conf').textContent = Math.round((r.confidence_rate || 0) * 100) + ' %';
      $('diag-result').hidden = false;
    } catch (e) { $('diag-err').textContent = e.message; }
  }

  async function copyCommand() {
    const text = $('diag-cmd').textContent;
    try {
      await navigator.clipboard.writeText(text);
      $('diag-copy').textContent = 'Copied';
    } catch (e) {
      const r = document.createRange();
      r.selectNodeContents($('diag-cmd'));
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
      $('diag-copy').textContent = 'Selected, press Ctrl+C';
    }
    setTimeout(() => { $('diag-copy').textContent = 'Copy'; }, 2000);
  }

  async function scaffold(ev) {
    ev.preventDefault();
    $('scaffold-err').textContent = '';
    const out = clear($('scaffold-files'));
    try {
      const r = await api('POST', '/api/ai/scaffold', { prompt: $('scaffold-prompt').value, site_id: $('scaffold-site').value });
      const files = r.files || [];
      out.append(el('p', { class: 'muted', text: $('scaffold-site').value ? 'Written into the site (existing files are kept as they are):' : 'Preview (no site chosen, nothing written):' }));
      for (const f of files) {
        out.append(el('details', { class: 'file' }, el('summary', {}, el('code', { text: f.path }), ' — ', f.description), el('pre', { text: f.content })));
      }
    } catch (e) { $('scaffold-err').textContent = e.message; }
  }

  Object.assign(T, { diagnoseText, diagnose, copyCommand, scaffold });
})(window.Tavrik);
