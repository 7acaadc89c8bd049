// Tavrik Server dashboard: the new-site form with its progress.
(function (T) {
  'use strict';

  const { $, el, clear, api, fieldError, clearErrors, token, fillPhp } = T;

  // ---- New site with progress ------------------------------------------------------------------


  function showProgress(p) {
    $('new-progress').hidden = false;
    $('new-stage').textContent = p.stage;
    $('new-message').textContent = p.message;
    $('new-pct').textContent = p.percent;
    $('new-fill').style.width = p.percent + '%';
    $('new-bar').setAttribute('aria-valuenow', String(p.percent));
  }

  async function createSite(ev) {
    ev.preventDefault();
    const form = $('new-form');
    clearErrors(form);
    const name = $('new-name').value.trim();
    if (!name) { fieldError('new', 'Enter a name for the site.'); return; }
    const req = { name, framework: $('new-framework').value, php_version: $('new-php').value, progress_token: token() };
    const domain = $('new-domain').value.trim();
    if (domain) req.domain = domain;
    const submit = $('new-submit');
    submit.disabled = true;
    showProgress({ stage: 'start', message: 'Starting...', percent: 0 });
    let finished = false;
    // Asked often, and again at once while the creation has not registered its progress yet, so
    // that even a quick creation shows where it is.
    const poll = async () => {
      while (!finished) {
        let wait = 200;
        try {
          const p = await api('GET', '/api/sites/progress/' + req.progress_token);
          if (!finished) showProgress(p);
        } catch (e) { wait = 50; /* not registered yet, or momentarily away */ }
        await new Promise((r) => setTimeout(r, wait));
      }
    };
    poll();
    try {
      const data = await api('POST', '/api/sites', req);
      finished = true;
      const s = data.site;
      showProgress({ stage: 'done', message: `Site ${s.domain} created successfully!`, percent: 100 });
      clear($('new-done')).append(`${s.name} is ready at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      form.reset();
      fillPhp();
      T.loadSites();
    } catch (e) {
      finished = true;
      $('new-progress').hidden = true;
      fieldError('new', e.message);
    } finally {
      submit.disabled = false;
    }
  }

  T.createSite = createSite;
})(window.Tavrik);
