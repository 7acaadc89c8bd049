// Tavrik Server dashboard: importing a site from a Git repository.
(function (T) {
  'use strict';

  const { $, el, clear, api, fieldError, clearErrors, fillPhp } = T;

  // ---- Import ------------------------------------------------------------------------------------

  async function importRepo(ev) {
    ev.preventDefault();
    const form = $('import-form');
    clearErrors(form);
    const url = $('import-url').value.trim();
    if (!url) { fieldError('import', 'Enter the repository URL.'); return; }
    $('import-working').hidden = false;
    try {
      const data = await api('POST', '/api/sites/github-import', { url, name: $('import-name').value.trim(), php_version: $('import-php').value });
      const s = data.site;
      clear($('import-done')).append(`${s.name} was imported and is served at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      form.reset();
      fillPhp();
      T.loadSites();
    } catch (e) {
      fieldError('import', e.message);
    } finally {
      $('import-working').hidden = true;
    }
  }

  T.importRepo = importRepo;
})(window.Tavrik);
