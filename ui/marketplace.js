// Tavrik Server dashboard: the marketplace of ready-made sites.
(function (T) {
  'use strict';

  const { $, el, clear, icon, api, fieldError, clearErrors } = T;

  // ---- Marketplace ---------------------------------------------------------------------------------

  let templates = null;
  let launching = null;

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
    $('launch-go').disabled = false;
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
    try {
      const data = await api('POST', '/api/marketplace/launch', { template_id: launching.id, name, php_version: $('launch-php').value });
      const s = data.site;
      clear($('launch-done')).append(`${s.name} is ready at `, el('a', { href: `https://${s.domain}/`, target: '_blank', rel: 'noopener', text: `https://${s.domain}/` }));
      T.loadSites();
    } catch (e) {
      fieldError('launch', e.message);
      $('launch-go').disabled = false;
    } finally {
      $('launch-working').hidden = true;
    }
  }

  Object.assign(T, { loadTemplates, launch });
})(window.Tavrik);
