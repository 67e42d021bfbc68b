// Library and switcher view models: bookmarks, history rows, downloads, and
// the quick switcher over the open tabs of every workspace. Pure: no DOM.
import {t} from '../i18n.js';
import {formatBytes, formatTime, percentOf} from '../format.js';
import {tabView} from './tabs.js';

function includes(needle, ...fields) {
  if (!needle) return true;
  const n = needle.toLowerCase();
  return fields.some((f) => typeof f === 'string' && f.toLowerCase().includes(n));
}

export function bookmarkRows(state, filter) {
  const list = Array.isArray(state && state.bookmarks) ? state.bookmarks : [];
  return list
    .filter((b) => includes(String(filter || '').trim(), b.title, b.url))
    .map((b) => ({id: String(b.id || ''), title: String(b.title || b.url || ''), url: String(b.url || ''), host: String(b.host || '')}));
}

export function historyRows(rows, spaces) {
  const names = new Map((Array.isArray(spaces) ? spaces : []).map((s) => [s.id, String(s.name || '')]));
  return (Array.isArray(rows) ? rows : []).map((r) => ({
    url: String(r.url || ''),
    title: String(r.title || r.url || ''),
    host: String(r.host || ''),
    spaceId: String(r.spaceId || ''),
    spaceName: names.get(r.spaceId) || '',
    when: formatTime(r.time),
    visits: Number.isInteger(r.visits) ? r.visits : 0,
  }));
}

export function downloadRows(state) {
  const list = Array.isArray(state && state.downloads) ? state.downloads : [];
  return list.map((d) => {
    const st = ['in_progress', 'complete', 'canceled', 'failed'].includes(d.state) ? d.state : 'failed';
    const percent = st === 'in_progress' ? (Number.isInteger(d.percent) && d.percent >= 0 ? Math.min(100, d.percent) : percentOf(d.received, d.total)) : null;
    let detail;
    if (st === 'in_progress') {
      detail = t('ui.downloads.progress', {received: formatBytes(d.received), total: Number(d.total) > 0 ? formatBytes(d.total) : '?', speed: formatBytes(d.speed)});
    } else if (st === 'failed' && d.reason) {
      // Why, in the browser's words: the folder at fault, what to do, and
      // where a finished file that could not be moved is kept.
      detail = t('ui.downloads.failedWhy', {reason: String(d.reason)});
    } else {
      detail = t('ui.downloads.' + st);
    }
    return {
      id: Number.isFinite(d.id) ? d.id : 0,
      name: String(d.name || ''),
      path: String(d.path || ''),
      state: st,
      percent,
      detail,
      canOpen: st === 'complete',
      canCancel: st === 'in_progress',
    };
  });
}

// The quick switcher: every open tab of every workspace, the active
// workspace's first, filtered by title or address.
export function switchRows(state, filter) {
  const s = state || {};
  const spaces = Array.isArray(s.spaces) ? s.spaces : [];
  const names = new Map(spaces.map((sp) => [sp.id, String(sp.name || '')]));
  const text = String(filter || '').trim();
  const rows = (Array.isArray(s.tabs) ? s.tabs : [])
    .filter((tab) => includes(text, tab.title, tab.url))
    .map((tab) => Object.assign(tabView(tab, s.activeTabId), {spaceName: names.get(tab.spaceId) || ''}));
  rows.sort((a, b) => (a.spaceId === s.activeSpaceId ? 0 : 1) - (b.spaceId === s.activeSpaceId ? 0 : 1));
  return rows;
}
