// The new-tab page. Its data document (window.__QUORL_NEWTAB__, from
// data.js) names the workspace or account, the search engine and the tiles;
// the page has no bridge to the browser: what is typed into its box goes to
// the browser as a query of the page's own address. The browser
// calls window.quorlNewTabLocale(state) when the interface language changes.
import {setLocalization, applyTexts, t} from './shared/i18n.js';
import {applyAppearance} from './shared/theme.js';
import {newTabModel, searchTarget} from './shared/model/newtab.js';
import {el, iconOrLetter, setColor} from './shared/dom.js';

const data = window.__QUORL_NEWTAB__ && typeof window.__QUORL_NEWTAB__ === 'object' ? window.__QUORL_NEWTAB__ : {};
const darkQuery = window.matchMedia('(prefers-color-scheme: dark)');
let model = null;

function render() {
  setLocalization(data.localization);
  model = newTabModel(Object.assign({}, data, {systemDark: darkQuery.matches}));
  applyAppearance(document, model.settings);
  document.documentElement.dataset.wallpaper = typeof data.wallpaper === 'string' ? data.wallpaper : 'theme';
  applyTexts(document);
  document.title = t('tab.newTitle');
  const heading = document.getElementById('space');
  heading.textContent = model.heading;
  setColor(heading, model.color);
  const search = document.getElementById('search');
  search.placeholder = model.placeholder;
  search.setAttribute('aria-label', model.placeholder);
  const tiles = document.getElementById('tiles');
  tiles.hidden = !model.showTiles || model.tiles.length === 0;
  document.getElementById('tile-list').replaceChildren(...model.tiles.map((tile) => el('a', {
    className: 'tile', attrs: {href: tile.url, title: tile.url},
  }, iconOrLetter(tile.icon, tile.title, 'tile-icon'), el('span', {className: 'ellipsis', text: tile.title}))));
}

document.getElementById('search-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const target = searchTarget(document.getElementById('search').value);
  if (target) window.location.href = target;
});
darkQuery.addEventListener('change', render);
window.quorlNewTabLocale = (localization) => {
  data.localization = localization;
  render();
};
render();
