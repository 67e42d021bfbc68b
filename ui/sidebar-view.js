// Draws the sidebar view model (shared/model/sidebar.js) into the page:
// workspace switcher, pinned tabs, the folder tree and the loose tabs.
// Every item carries data-kind/data-id so the page's single set of event
// listeners (sidebar.js) knows what was clicked, dragged or dropped on.
import {el, iconOrLetter, setColor} from './shared/dom.js';
import {renderSpaceBadge} from './shared/space-icon.js';
import {t} from './shared/i18n.js';

function exitBadge(exit, always) {
  if (!exit || (!always && exit.kind === 'direct' && !exit.inherited)) return null;
  if (!always && exit.inherited) return null;
  return el('span', {className: 'badge ' + exit.kind, text: (exit.flag ? exit.flag + ' ' : '') + exit.label,
    title: t('ui.proxy.exitTitle', {exit: exit.label})});
}

export function tabRow(tab) {
  const row = el('div', {
    className: 'tab' + (tab.active ? ' active' : '') + (tab.sleeping ? ' sleeping' : '') + (tab.pinned ? ' pinned' : ''),
    dataset: {kind: 'tab', id: tab.id, folderId: tab.folderId},
    attrs: {draggable: 'true', role: 'treeitem', 'aria-selected': tab.active ? 'true' : 'false', title: tab.url || tab.title},
  },
  tab.loading ? el('span', {className: 'spinner', attrs: {'aria-label': t('ui.tab.loading')}}) : iconOrLetter(tab.icon, tab.host || tab.title),
  el('span', {className: 'title ellipsis', text: tab.title}),
  tab.sleeping ? el('span', {className: 'zz muted', text: 'z', title: t('ui.tab.sleeping')}) : null,
  el('button', {className: 'icon-btn close', text: '×', dataset: {action: 'close', id: tab.id}, attrs: {type: 'button', 'aria-label': t('ui.tab.close')}}));
  return row;
}

function folderBlock(folder) {
  const head = el('div', {
    className: 'folder-head' + (folder.selected ? ' selected' : '') + (folder.isolated ? ' account' : ''),
    dataset: {kind: 'folder', id: folder.id},
    attrs: {draggable: 'true', role: 'treeitem', 'aria-expanded': folder.collapsed ? 'false' : 'true'},
  },
  el('button', {className: 'icon-btn twisty', text: folder.collapsed ? '▸' : '▾', dataset: {action: 'collapse', id: folder.id},
    attrs: {type: 'button', 'aria-label': t(folder.collapsed ? 'ui.folder.expand' : 'ui.folder.collapse')}}),
  el('span', {className: 'dot' + (folder.isolated ? ' account' : '')}),
  el('span', {className: 'name ellipsis', text: folder.name || t(folder.isolated ? 'ui.folder.account' : 'ui.folder.group')}),
  exitBadge(folder.exit, !!folder.ownRule),
  el('span', {className: 'count muted', text: String(folder.tabCount)}));
  setColor(head, folder.color);
  const block = el('div', {className: 'folder depth-' + Math.min(folder.depth, 2)}, head);
  setColor(block, folder.color);
  if (!folder.collapsed || folder.hasActive) {
    const body = el('div', {className: 'folder-body', attrs: {role: 'group'}});
    for (const inner of folder.folders) body.append(folderBlock(inner));
    for (const tab of folder.tabs) {
      if (folder.collapsed && !tab.active) continue;
      body.append(tabRow(tab));
    }
    block.append(body);
  }
  return block;
}

export function renderSpaces(node, model) {
  node.replaceChildren(...model.spaces.map((sp) => {
    const b = el('button', {
      className: 'space' + (sp.active ? ' active' : ''),
      dataset: {kind: 'space', id: sp.id},
      attrs: {type: 'button', draggable: 'true', title: t('ui.space.tooltip', {name: sp.name, count: sp.tabCount, exit: sp.exit.label})},
    });
    renderSpaceBadge(b, sp.icon, sp.name);
    setColor(b, sp.color);
    return b;
  }), el('button', {className: 'space add', text: '+', dataset: {action: 'newSpace'}, attrs: {type: 'button', title: t('ui.space.new')}}));
}

// The rows a folder block draws: its head and the tabs and folders inside
// that show.
function blockRows(folder) {
  if (folder.collapsed && !folder.hasActive) return 1;
  let rows = 1;
  for (const inner of folder.folders) rows += blockRows(inner);
  for (const tab of folder.tabs) rows += folder.collapsed && !tab.active ? 0 : 1;
  return rows;
}

// Draws the workspace's header, pinned tabs and tree. With `rowLimit`, the
// tree stops after the blocks that hold about that many rows (a block is
// never cut); the answer says whether everything was drawn.
export function renderTree(header, pinnedNode, treeNode, model, rowLimit = Infinity) {
  if (model.space) {
    header.replaceChildren(el('span', {className: 'dot'}), el('span', {className: 'name ellipsis', text: model.space.name}), exitBadge(model.space.exit, true));
    setColor(header, model.space.color);
  } else {
    header.replaceChildren();
  }
  pinnedNode.replaceChildren(...model.pinned.map(tabRow));
  pinnedNode.hidden = model.pinned.length === 0;
  const items = [];
  let rows = 0;
  let complete = true;
  const blocks = [...model.folders.map((f) => [f, folderBlock, blockRows(f)]), ...model.tabs.map((tab) => [tab, tabRow, 1])];
  for (const [item, draw, height] of blocks) {
    if (rows >= rowLimit) {
      complete = false;
      break;
    }
    items.push(draw(item));
    rows += height;
  }
  items.push(el('div', {className: 'drop-end', dataset: {kind: 'end'}}));
  treeNode.replaceChildren(...items);
  return complete;
}
