// New-tab data document -> page view model: the workspace or account it
// belongs to, the search box with its engine, and the tiles (bookmarks and
// most visited of this workspace). Pure: no DOM.
import {t} from '../i18n.js';
import {localIcon} from './tabs.js';

export function newTabModel(data) {
  const d = data && typeof data === 'object' ? data : {};
  const space = d.space && typeof d.space === 'object' ? d.space : {};
  const template = typeof d.searchUrl === 'string' && d.searchUrl.includes('%s') && /^https?:\/\//i.test(d.searchUrl) ? d.searchUrl : '';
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
    searchTemplate: template,
    showTiles: d.showShortcuts !== false,
    tiles,
    settings: {theme: d.theme, darkAppearance: d.appearance === 'dark' || (d.appearance === 'system' && !!d.systemDark)},
  };
}

// Where the search box goes: an address as itself, anything else through
// the engine's template with the text encoded.
export function searchTarget(model, text, looksLikeAddress) {
  const input = String(text || '').trim();
  if (!input) return '';
  if (looksLikeAddress(input)) return /^[a-z][a-z0-9+.-]*:/i.test(input) ? input : 'https://' + input;
  if (!model.searchTemplate) return '';
  return model.searchTemplate.split('%s').join(encodeURIComponent(input));
}
