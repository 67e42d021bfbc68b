// Omnibox suggestions, computed by the suggestion page itself: the typed
// text as an address or a search, open tabs to switch to, bookmarks and
// history rows that match, without duplicates. Pure: no DOM.
import {t} from '../i18n.js';
import {tabView} from './tabs.js';

const MAX_ROWS = 8;

// Text that opens as an address rather than a search: a scheme, a host with
// a dot and no blank, localhost, or an IP address, optionally with a port.
export function looksLikeAddress(text) {
  const s = String(text || '').trim();
  if (!s || /\s/.test(s)) return false;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(s) || /^(about|data|view-source|ombrix):/i.test(s)) return true;
  if (/^localhost(:\d+)?(\/.*)?$/i.test(s)) return true;
  if (/^\[[0-9a-f:]+\](:\d+)?(\/.*)?$/i.test(s)) return true;
  return /^[^/?#:]+\.[a-z]{2,}(:\d+)?([/?#].*)?$/i.test(s) || /^\d{1,3}(\.\d{1,3}){3}(:\d+)?([/?#].*)?$/.test(s);
}

function matches(text, ...fields) {
  const needle = text.toLowerCase();
  return fields.some((f) => typeof f === 'string' && f.toLowerCase().includes(needle));
}

function engineName(state) {
  const settings = (state && state.settings) || {};
  const engines = Array.isArray(state && state.searchEngines) ? state.searchEngines : [];
  const row = engines.find((e) => e.id === settings.searchEngine);
  return row ? String(row.name || '') : t('ui.suggest.customEngine');
}

// history: rows of "history.search" for the text (may be empty).
export function suggestionRows(text, state, history) {
  const input = String(text || '').trim();
  if (!input) return [];
  const rows = [];
  const seen = new Set();
  const add = (row) => {
    const key = row.kind === 'tab' ? 'tab:' + row.id : row.url || row.kind + ':' + row.input;
    if (seen.has(key) || rows.length >= MAX_ROWS) return;
    seen.add(key);
    rows.push(row);
  };
  if (looksLikeAddress(input)) {
    // The browser opens such text as an address; a search row would open
    // the same address, so there is none.
    add({kind: 'address', input, title: input, detail: t('ui.suggest.open')});
  } else {
    add({kind: 'search', input, title: input, detail: t('ui.suggest.searchWith', {engine: engineName(state)})});
  }
  const s = state || {};
  for (const tab of Array.isArray(s.tabs) ? s.tabs : []) {
    if (tab.newtab || tab.id === s.activeTabId) continue;
    if (!matches(input, tab.title, tab.url)) continue;
    const view = tabView(tab, s.activeTabId);
    add({kind: 'tab', id: view.id, input: view.url, url: 'tab:' + view.id, title: view.title, detail: t('ui.suggest.switchTo'), icon: view.icon});
  }
  for (const b of Array.isArray(s.bookmarks) ? s.bookmarks : []) {
    if (!matches(input, b.title, b.url)) continue;
    add({kind: 'bookmark', input: b.url, url: b.url, title: String(b.title || b.url || ''), detail: String(b.url || '')});
  }
  for (const h of Array.isArray(history) ? history : []) {
    if (typeof h.url !== 'string' || !h.url) continue;
    add({kind: 'history', input: h.url, url: h.url, title: String(h.title || h.url), detail: h.url});
  }
  return rows;
}

// What a key in the omnibox does while the popup is open. Returns
// {selected, action} where action is null, 'close' or the row to open.
export function suggestKey(key, selected, rows) {
  const count = rows.length;
  if (key === 'ArrowDown') return {selected: count ? (selected + 1) % count : -1, action: null};
  if (key === 'ArrowUp') return {selected: count ? (selected <= 0 ? count - 1 : selected - 1) : -1, action: null};
  if (key === 'Escape') return {selected, action: 'close'};
  if (key === 'Enter') return {selected, action: rows[selected >= 0 && selected < count ? selected : 0] || 'close'};
  return {selected, action: null};
}

// The command a chosen row becomes.
export function rowRequest(row, alt) {
  if (!row || typeof row !== 'object') return null;
  if (row.kind === 'tab') return {cmd: 'tab.activate', id: row.id};
  return {cmd: 'omnibox.open', input: row.input, inPlace: !!alt};
}
