// Tavrik Server dashboard: navigation between the views and start-up. The views (one file each,
// loaded before this one by index.html) register their functions on window.Tavrik.
(function (T) {
  'use strict';

  const {
    $, api, heartbeat, fillPhp, loadPhp, loadSites, renderSites, createSite, importRepo, launch, loadTemplates,
    diagnose, copyCommand, scaffold, keyTabs, loadServices, restartPHP, loadSystem, checkUpdate,
    systemAction,
  } = T;

  // ---- Navigation ----------------------------------------------------------------------------

  const VIEWS = ['sites', 'new', 'import', 'marketplace', 'assistants', 'services', 'system'];
  function showView() {
    const name = (location.hash || '#sites').slice(1);
    const view = VIEWS.includes(name) ? name : 'sites';
    for (const v of VIEWS) $('view-' + v).hidden = v !== view;
    for (const a of document.querySelectorAll('#nav a')) {
      if (a.dataset.view === view) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
    document.title = 'Tavrik Server · ' + document.querySelector(`#nav a[data-view="${view}"]`).textContent;
    if (view === 'services') loadServices();
    if (view === 'system') loadSystem();
    if (view === 'marketplace') loadTemplates();
    if (view === 'sites' || view === 'assistants') loadSites();
  }

  // ---- Start ------------------------------------------------------------------------------------------

  T.refreshAll = () => {
    loadPhp();
    loadSites();
    if (!$('view-services').hidden) loadServices();
    if (!$('view-system').hidden) loadSystem();
  };

  fillPhp();
  loadPhp().then(() => { if (!$('view-sites').hidden) renderSites(); });
  window.addEventListener('hashchange', () => { showView(); $('main').focus({ preventScroll: true }); });
  $('site-search').addEventListener('input', renderSites);
  $('new-form').addEventListener('submit', createSite);
  $('import-form').addEventListener('submit', importRepo);
  $('launch-form').addEventListener('submit', launch);
  $('launch-cancel').addEventListener('click', () => $('launch').close());
  $('diag-form').addEventListener('submit', diagnose);
  $('diag-copy').addEventListener('click', copyCommand);
  $('scaffold-form').addEventListener('submit', scaffold);
  $('tools-close').addEventListener('click', () => $('tools').close());
  $('tools-tabs').addEventListener('keydown', keyTabs);
  $('sys-check').addEventListener('click', checkUpdate);
  $('sys-update').addEventListener('click', () => systemAction('update'));
  $('sys-restart').addEventListener('click', () => systemAction('restart'));
  $('sys-shutdown').addEventListener('click', () => systemAction('shutdown'));
  $('restart-php').addEventListener('click', restartPHP);
  showView();
  heartbeat();
  // Every second: the site list while it is shown (a 304 while nothing changed), the connection
  // every other second, the services every third while they are shown.
  let tick = 0;
  setInterval(() => {
    tick++;
    if (!$('view-sites').hidden) loadSites();
    else if (tick % 2 === 0) heartbeat();
    if (T.online && tick % 3 === 0 && !$('view-services').hidden) loadServices();
  }, 1000);
})(window.Tavrik);
