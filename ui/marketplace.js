// Tavrik Server dashboard: the marketplace of ready-made sites.
(function (T) {
  'use strict';

  const { $, el, clear, icon, api, fieldError, clearErrors, token } = T;

  // ---- Marketplace ---------------------------------------------------------------------------------

  let templates = null;
  let launching = null;
  let launchRun = null;  // the launch the dialog follows; a new one, or closing the dialog, drops it
  const showLaunch = T.progressView('launch');

  async function loadTemplates() {
    if (templates) return;
    try {
      templates = (await api('GET', '/api/marketplace/templates')).templates || [];
    } catch (e) { $('market-msg').textContent = e.message; return; }
    const list = clear($('templates'));
    for (const t of templates) {
      list.append(el('li', {}, el('article', { class: 'tcard', 'aria-labelledby': 'tpl-' + t.id },
        el('div', { class: 'row' }, el('span', { class: 'ticon' }, icon(t.icon)), el('span', { class: 'badge fw', text: t.category })),
        el('h2', { id: 'tpl-' + t.id, text: t.name }),
        el('p', { text: t.description }),
        el('ul', { class: 'tags', 'aria-label': 'Tags' }, (t.tags || []).map((x) => el('li', { text: x }))),
        el('ul', { class: 'features', 'aria-label': 'Features' }, (t.features || []).map((x) => el('li', { text: x }))),
        el('button', { class: 'btn primary', type: 'button', 'aria-label': `Launch ${t.name}`, onclick: () => openLaunch(t) }, 'Launch'))));
    }
  }

  function openLaunch(t) {
    launching = t;
    const form = $('launch-form');
    clearErrors(form);
    $('launch-title').textContent = 'Launch ' + t.name;
    $('launch-desc').textContent = t.description;
    $('launch-name').value = '';
    $('launch-working').hidden = true;
    $('launch-progress').hidden = true;
    clear($('launch-done'));
    $('launch-go').disabled = false;
    launchRun = null;
    $('launch').showModal();
    $('launch-name').focus();
  }

  async function launch(ev) {
    ev.preventDefault();
    const form = $('launch-form');
    clearErrors(form);
    const name = $('launch-name').value.trim();
    if (!name) { fieldError('launch', 'Enter a name for the site.'); return; }
    $('launch-working').hidden = false;
    $('launch-go').disabled = true;
    const run = { token: token(), answered: false };
    launchRun = run;
    const following = () => launchRun === run && $('launch').open;
    showLaunch({ stage: 'start', message: 'Starting…', percent: 0 }, true);
    // The record stays open after the answer while a kit's packages and data are set up in the
    // background; the dialog follows it for as long as it is open.
    const ended = T.followProgress(run.token, (p) => { if (following()) showLaunch(p); },
      (p) => !following() || (p && (p.done || p.error)) || (run.answered && !p));
    let site;
    try {
      site = (await api('POST', '/api/marketplace/launch', { template_id: launching.id, name, php_version: $('launch-php').value, progress_token: run.token })).site;
    } catch (e) {
      launchRun = null;
      $('launch-progress').hidden = true;
      $('launch-working').hidden = true;
      fieldError('launch', e.message);
      $('launch-go').disabled = false;
      return;
    } finally {
      run.answered = true;
    }
    T.loadSites();
    if (!following()) return;
    const state = await T.announceSite($('launch-done'), site);
    if (state === 'ready' || state === 'failed') { $('launch-working').hidden = true; return; }
    // Still being set up: the dialog says so as it goes, and how it ended.
    const last = await ended;
    if (!following()) return;
    $('launch-working').hidden = true;
    if (last && last.error) clear($('launch-err')).append(...T.errorNodes(last.error).filter(Boolean));
    await T.announceSite($('launch-done'), site);
    T.loadSites();
  }

  Object.assign(T, { loadTemplates, launch });
})(window.Tavrik);
