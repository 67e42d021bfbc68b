// New-tab data document -> page view model: the workspace or account it
// belongs to, the search box with its engine, and the tiles (bookmarks and
// most visited of this workspace). Pure: no DOM.
import {t} from '../i18n.js';
import {localIcon} from './tabs.js';

export function newTabModel(data) {
  const d = data && typeof data === 'object' ? data : {};
  const space = d.space && typeof d.space === 'object' ? d.space : {};
  const tiles = (Array.isArray(d.shortcuts) ? d.shortcuts : [])
    .filter((s) => s && typeof s.url === 'string' && /^(https?|ftp|file|ombrix):/i.test(s.url))
    .slice(0, 8)
    .map((s) => ({url: s.url, title: String(s.title || s.url), icon: localIcon(s.favicon)}));
  return {
    spaceName: String(space.name || ''),
    account: space.account === true,
    heading: space.account === true ? t('ui.newtab.account', {name: String(space.name || ''), space: String(space.spaceName || '')}) : String(space.name || ''),
    color: typeof space.color === 'string' ? space.color : '',
    searchName: String(d.searchName || ''),
    placeholder: t('ui.newtab.search', {engine: String(d.searchName || '')}),
    showTiles: d.showShortcuts !== false,
    tiles,
    settings: {theme: d.theme, darkAppearance: d.appearance === 'dark' || (d.appearance === 'system' && !!d.systemDark)},
  };
}

// Where the search box goes: the page's own address with the typed text as
// "q". The browser opens that text as the omnibox does (an address, or a
// search with the workspace's engine); "" for a blank box.
export function searchTarget(text) {
  const input = String(text || '').trim();
  return input ? '?q=' + encodeURIComponent(input) : '';
}
