// Tavrik Server dashboard: the new-site form with its progress.
(function (T) {
  'use strict';

  const { $, el, clear, api, fieldError, clearErrors, token, fillPhp } = T;

  // ---- New site with progress ------------------------------------------------------------------


  // Stages as a person names them.
  const STAGES = {
    start: 'Preparing', local: 'Using the saved WordPress copy', download: 'Downloading', extract: 'Unpacking files',
    config: 'Configuring', database: 'Creating the database', ssl: 'Making the HTTPS certificate',
    hosts: 'Adding the address', php: 'Starting PHP', nginx: 'Setting up the web server', wordpress: 'Finishing WordPress',
    packages: 'Installing packages', migrate: 'Creating the tables', seed: 'Adding sample data', done: 'Done',
  };
  let shownPercent = 0;

  // Progress only moves forward: a later stage that reports a lower figure keeps the bar where it was.
  function showProgress(p, restart) {
    if (restart) shownPercent = 0;
    shownPercent = Math.max(shownPercent, Number(p.percent) || 0);
    $('new-progress').hidden = false;
    $('new-stage').textContent = STAGES[p.stage] || 'Working';
    // A figure inside the message would contradict the bar: it shows the one figure.
    $('new-message').textContent = String(p.message || '').replace(/^\s*\d+\s*%\s*/, '');
    $('new-pct').textContent = shownPercent;
    $('new-fill').style.width = shownPercent + '%';
    $('new-bar').setAttribute('aria-valuenow', String(shownPercent));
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
    if (req.framework === 'wordpress') {
      req.finish_install = $('new-wp-finish').checked;
      const title = $('new-wp-title').value.trim();
      if (title) req.site_title = title;
    }
    const submit = $('new-submit');
    submit.disabled = true;
    showProgress({ stage: 'start', message: 'Starting…', percent: 0 }, true);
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
      if (data.wordpress) {
        // Shown this once here; the site's Database tools keep it too.
        const wp = data.wordpress;
        $('new-done').append(el('span', { class: 'wp-admin' },
          ' WordPress administrator ', el('code', { id: 'new-wp-user', text: wp.admin_user }),
          ', password ', el('code', { id: 'new-wp-password', text: wp.admin_password }),
          ' (sign in at ', el('a', { href: `https://${s.domain}/wp-admin/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/wp-admin/` }),
          '; the password is also kept in the site\'s Database tools).'));
      }
      form.reset();
      $('new-wp').hidden = true;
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

  // The WordPress choices show for WordPress only.
  $('new-framework').addEventListener('change', () => { $('new-wp').hidden = $('new-framework').value !== 'wordpress'; });
  T.createSite = createSite;
})(window.Tavrik);
