// State -> sidebar view model: the workspace switcher, the pinned tabs, and
// the active workspace's folders (tab groups and isolated accounts) as a tree
// with their tabs, each with the proxy exit it resolves to, and the hovered
// link's address. Pure: no DOM.
import {routeBadge} from './route.js';
import {tabView} from './tabs.js';

export function sidebarModel(state) {
  const s = state && typeof state === 'object' ? state : {};
  const spaces = Array.isArray(s.spaces) ? s.spaces : [];
  const activeSpaceId = typeof s.activeSpaceId === 'string' ? s.activeSpaceId : '';
  const activeTabId = typeof s.activeTabId === 'string' ? s.activeTabId : '';
  const selectedFolderId = typeof s.selectedFolderId === 'string' ? s.selectedFolderId : '';
  const space = spaces.find((sp) => sp.id === activeSpaceId) || spaces[0] || null;
  const spaceId = space ? space.id : '';

  const folderNodes = new Map();
  const roots = [];
  for (const f of Array.isArray(s.folders) ? s.folders : []) {
    if (f.spaceId !== spaceId) continue;
    folderNodes.set(f.id, {
      kind: 'folder',
      id: f.id,
      name: String(f.name || ''),
      color: f.color || '',
      isolated: f.isolated === true,
      collapsed: f.collapsed === true,
      depth: Number.isInteger(f.depth) ? f.depth : 1,
      parentId: f.parentId || '',
      selected: f.id === selectedFolderId,
      tabCount: Number.isInteger(f.tabCount) ? f.tabCount : 0,
      exit: routeBadge(f.resolvedProxy),
      ownRule: typeof f.proxy === 'string' ? f.proxy : '',
      folders: [],
      tabs: [],
      hasActive: false,
    });
  }
  // Inner folders hang below a top-level parent (the model nests two levels
  // deep). A folder whose parent is unknown or itself nested (a broken or
  // circular chain) is shown at the top level rather than lost.
  const isTop = (node) => !node.parentId || !folderNodes.has(node.parentId) || node.parentId === node.id;
  for (const node of folderNodes.values()) {
    const parent = isTop(node) ? null : folderNodes.get(node.parentId);
    if (parent && isTop(parent)) parent.folders.push(node);
    else roots.push(node);
  }

  const pinned = [];
  const loose = [];
  for (const tab of Array.isArray(s.tabs) ? s.tabs : []) {
    if (tab.spaceId !== spaceId) continue;
    const view = tabView(tab, activeTabId);
    if (view.pinned) {
      pinned.push(view);
      continue;
    }
    const folder = view.folderId ? folderNodes.get(view.folderId) : null;
    if (folder) folder.tabs.push(view);
    else loose.push(view);
    if (view.active && folder) {
      folder.hasActive = true;
      if (!isTop(folder) && roots.indexOf(folder) < 0) folderNodes.get(folder.parentId).hasActive = true;
    }
  }

  return {
    spaces: spaces.map((sp) => ({
      id: sp.id,
      name: String(sp.name || ''),
      color: sp.color || '',
      icon: typeof sp.icon === 'string' ? sp.icon : '',
      active: sp.id === spaceId,
      tabCount: Number.isInteger(sp.tabCount) ? sp.tabCount : 0,
      exit: routeBadge(sp.resolvedProxy),
    })),
    space: space ? {id: space.id, name: String(space.name || ''), color: space.color || '', exit: routeBadge(space.resolvedProxy)} : null,
    pinned,
    folders: roots,
    tabs: loose,
    activeTabId,
    // The address of the link under the mouse in the active tab, shown at
    // the bottom while there is one.
    hoverUrl: s.active && typeof s.active.statusUrl === 'string' ? s.active.statusUrl : '',
  };
}

// The drop target of a drag in the sidebar, as the "tab.move" or
// "folder.move" request it becomes. `target` is what lies under the pointer:
// {kind: 'tab', id, folderId} (drop before that tab), {kind: 'folder', id,
// into} (a tab goes into that folder; a folder goes before it, or into it
// when `into` is set: the lower part of the folder's row) or {kind: 'end'}
// (end of the workspace). The browser refuses a folder moved into itself,
// into one of its own folders or deeper than the folder depth allows.
export function dropRequest(dragged, target, spaceId) {
  if (!dragged || !target) return null;
  if (dragged.kind === 'tab') {
    if (target.kind === 'tab') {
      if (target.id === dragged.id) return null;
      return {cmd: 'tab.move', id: dragged.id, spaceId, folderId: target.folderId || '', beforeId: target.id};
    }
    if (target.kind === 'folder') return {cmd: 'tab.move', id: dragged.id, spaceId, folderId: target.id, beforeId: ''};
    return {cmd: 'tab.move', id: dragged.id, spaceId, folderId: '', beforeId: ''};
  }
  if (dragged.kind === 'folder') {
    if (target.kind === 'folder') {
      if (target.id === dragged.id) return null;
      if (target.into === true) return {cmd: 'folder.move', id: dragged.id, spaceId, beforeId: '', parentId: target.id};
      return {cmd: 'folder.move', id: dragged.id, spaceId, beforeId: target.id};
    }
    if (target.kind === 'end') return {cmd: 'folder.move', id: dragged.id, spaceId, beforeId: '', parentId: ''};
    return null;
  }
  if (dragged.kind === 'space' && target.kind === 'space' && target.id !== dragged.id) {
    return {cmd: 'space.move', id: dragged.id, beforeId: target.id};
  }
  return null;
}
