// View models of the sheet's smaller modes: confirmations, the folder and
// account editor, the workspace editor, the "open with" question and the
// welcome choices; and the list of settings sections. Each returns what to
// show and the requests its buttons send. Pure: no DOM.
import {t} from '../i18n.js';

export const SETTINGS_SECTIONS = [
  'general', 'appearance', 'search', 'languages', 'privacy', 'spaces', 'proxy', 'extensions', 'shortcuts', 'mcp', 'updates',
];

export function sectionOf(payload) {
  const wanted = payload && typeof payload.section === 'string' ? payload.section : '';
  return SETTINGS_SECTIONS.includes(wanted) ? wanted : 'general';
}

function findFolder(state, id) {
  return (Array.isArray(state && state.folders) ? state.folders : []).find((f) => f.id === id) || null;
}
function findSpace(state, id) {
  return (Array.isArray(state && state.spaces) ? state.spaces : []).find((s) => s.id === id) || null;
}

// A confirmation: its title, its question and the one request that "OK"
// sends. null for an action this page does not know (the sheet then shows
// an error instead of guessing).
export function confirmModel(payload, state) {
  const p = payload || {};
  const folder = findFolder(state, p.folderId);
  const space = findSpace(state, p.spaceId);
  switch (p.action) {
    case 'deleteSpace':
      return {title: t('ui.confirm.deleteSpace'), text: t('ui.confirm.deleteSpaceText', {name: space ? space.name : ''}), danger: true,
        request: {cmd: 'space.delete', id: String(p.spaceId || '')}};
    case 'clearAccount':
      return {title: t('ui.confirm.clearAccount'), text: t('ui.confirm.clearAccountText', {name: folder ? folder.name : ''}), danger: true,
        request: {cmd: 'data.clear', spaceId: String(p.folderId || ''), range: 'all', history: true, cookies: true, cache: true}};
    case 'deleteAccount':
      return {title: t('ui.confirm.deleteAccount'), text: t('ui.confirm.deleteAccountText', {name: folder ? folder.name : ''}), danger: true,
        request: {cmd: 'folder.delete', id: String(p.folderId || ''), closeTabs: true}};
    case 'deleteGroup':
      return {title: t('ui.confirm.deleteGroup'), text: t('ui.confirm.deleteGroupText', {name: folder ? folder.name : ''}), danger: false,
        request: {cmd: 'folder.delete', id: String(p.folderId || ''), closeTabs: false}};
    default:
      return null;
  }
}

// The folder sheet edits an existing folder ({folderId}) or creates a tab
// group or an account ({kind: "account", ...}, {tabId}, {parentId}).
export function folderForm(payload, state) {
  const p = payload || {};
  const existing = p.folderId ? findFolder(state, p.folderId) : null;
  const isolated = existing ? existing.isolated === true : p.kind === 'account';
  return {
    editing: !!existing,
    isolated,
    title: existing
      ? t(isolated ? 'ui.folder.editAccount' : 'ui.folder.editGroup')
      : t(isolated ? 'ui.folder.newAccount' : 'ui.folder.newGroup'),
    name: existing ? String(existing.name || '') : '',
    color: existing ? String(existing.color || '') : '',
    proxy: existing ? String(existing.proxy || '') : '',
    spaceId: existing ? existing.spaceId : String(p.spaceId || (state && state.activeSpaceId) || ''),
  };
}

export function folderRequest(payload, form, values) {
  const p = payload || {};
  if (form.editing) {
    return {cmd: 'folder.update', id: String(p.folderId), name: values.name, color: values.color, proxy: values.proxy};
  }
  const request = {cmd: 'folder.create', spaceId: form.spaceId, name: values.name, color: values.color, proxy: values.proxy,
    isolated: form.isolated, parentId: String(p.parentId || '')};
  if (p.tabId) request.tabIds = [String(p.tabId)];
  if (p.openTabId) request.openTabId = String(p.openTabId);
  if (p.openUrl) request.openUrl = String(p.openUrl);
  return request;
}

export function spaceForm(payload, state) {
  const p = payload || {};
  const existing = p.spaceId ? findSpace(state, p.spaceId) : null;
  const palette = Array.isArray(state && state.palette) ? state.palette : [];
  return {
    editing: !!existing,
    title: existing ? t('ui.space.edit') : t('ui.space.new'),
    id: existing ? existing.id : '',
    name: existing ? String(existing.name || '') : '',
    color: existing ? String(existing.color || '') : String(palette[0] || ''),
    icon: existing ? String(existing.icon || '') : '',
    proxy: existing ? String(existing.proxy || '') : '',
  };
}

export function spaceRequest(form, values) {
  if (form.editing) return {cmd: 'space.update', id: form.id, name: values.name, color: values.color, icon: values.icon, proxy: values.proxy};
  return {cmd: 'space.create', name: values.name, color: values.color, icon: values.icon, proxy: values.proxy};
}

// Where a link from outside may open: every workspace and every account.
export function openWithTargets(state) {
  const s = state || {};
  const spaces = Array.isArray(s.spaces) ? s.spaces : [];
  const targets = [];
  for (const sp of spaces) {
    targets.push({id: sp.id, name: String(sp.name || ''), color: sp.color || '', account: false, spaceName: ''});
    for (const f of Array.isArray(s.folders) ? s.folders : []) {
      if (f.spaceId === sp.id && f.isolated === true) {
        targets.push({id: f.id, name: String(f.name || ''), color: f.color || '', account: true, spaceName: String(sp.name || '')});
      }
    }
  }
  return targets;
}

// The "openfile" question: a download the desktop would run (a program, a
// script or a launcher) opens only after the user confirms it here. The
// request names the download by its id; a payload without a usable id
// offers nothing to run.
export function openFileRequest(payload) {
  const id = payload ? payload.id : undefined;
  if (!Number.isInteger(id) || id < 1 || id > 4294967295) return null;
  return {cmd: 'download.open', id, confirmed: true};
}

// The welcome flow's answers as "onboarding.finish" choices.
export function welcomeChoices(values) {
  const v = values || {};
  const choices = {};
  if (typeof v.appearance === 'string' && v.appearance) choices.appearance = v.appearance;
  if (typeof v.theme === 'string' && v.theme) choices.theme = v.theme;
  const spaces = (Array.isArray(v.spaces) ? v.spaces : [])
    .map((s) => ({name: String((s && s.name) || '').trim(), color: String((s && s.color) || ''), icon: String((s && s.icon) || '')}))
    .filter((s) => s.name);
  if (spaces.length) choices.spaces = spaces;
  if (typeof v.account === 'string' && v.account.trim()) choices.account = {name: v.account.trim()};
  return choices;
}

// Key chord of a keyboard event as the shortcut table writes it
// ("Ctrl+Shift+K"); '' for a lone modifier.
export function chordOf(event) {
  const key = event && typeof event.key === 'string' ? event.key : '';
  if (!key || ['Control', 'Shift', 'Alt', 'Meta'].includes(key)) return '';
  const parts = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Meta');
  const names = {' ': 'Space', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', Escape: 'Esc'};
  parts.push(names[key] || (key.length === 1 ? key.toUpperCase() : key));
  return parts.join('+');
}
