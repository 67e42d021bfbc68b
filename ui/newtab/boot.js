// Runs in the head of the new-tab page, right after its data document and
// before the first paint: the page's colours (light or dark, the theme, the
// wallpaper) are set at once, so a new tab never flashes the default light
// page while the page's modules load. newtab.js then draws the rest and
// keeps these attributes up to date. A classic script: modules run only
// after the document is parsed, too late for the first paint.
(function () {
  'use strict';
  var data = window.__QUORL_NEWTAB__;
  if (!data || typeof data !== 'object') return;
  var root = document.documentElement;
  var systemDark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
  var dark = data.appearance === 'dark' || (data.appearance === 'system' && systemDark);
  root.dataset.scheme = dark ? 'dark' : 'light';
  // theme.css knows only the listed themes; any other value draws plain.
  if (typeof data.theme === 'string') root.dataset.theme = data.theme;
  root.dataset.wallpaper = typeof data.wallpaper === 'string' ? data.wallpaper : 'theme';
})();
