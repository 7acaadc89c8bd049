// Tavrik Server dashboard: the new-site form with its progress.
(function (T) {
  'use strict';

  const { $, el, clear, api, fieldError, clearErrors, token, fillPhp } = T;

  // ---- New site with progress ------------------------------------------------------------------


  const showProgress = T.progressView('new');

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
    T.followProgress(req.progress_token, showProgress, () => finished);
    try {
      const data = await api('POST', '/api/sites', req);
      finished = true;
      const s = data.site;
      showProgress({ stage: 'done', message: `Site ${s.domain} created successfully!`, percent: 100 });
      await T.announceSite($('new-done'), s);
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
