// The sidebar page, also shown as the left-edge peek ("#peek"). It draws the
// state (and, at its bottom, the address of the link under the mouse), sends the tab, folder and workspace commands, turns drags into
// moves, reports its width while the edge is dragged, and answers the
// peek's "peek" event with "peek.ready" once the frame is drawn.
import {bootPage, showError, openSheet} from './shared/page.js';
import {answerReady} from './shared/bridge.js';
import {sidebarModel, dropRequest} from './shared/model/sidebar.js';
import {renderSpaces, renderTree} from './sidebar-view.js';
import {t, localizationRevision, currentLanguage} from './shared/i18n.js';

const isPeek = location.hash === '#peek';
document.documentElement.dataset.role = isPeek ? 'peek' : 'sidebar';
const spacesNode = document.getElementById('spaces');
const header = document.getElementById('space-name');
const pinnedNode = document.getElementById('pinned');
const treeNode = document.getElementById('tree');
const hoverNode = document.getElementById('hover-status');
let model = null;
// What the rows were last drawn from. Most state pushes change nothing the
// sidebar shows (a page's load progress, the toolbar's, a setting), and
// rebuilding a thousand rows for each of them kept a large session's sidebar
// busy long after start.
let drawnFrom = '';
let drawnOnce = false;

// More rows than the tallest view shows (no row is under 20 pixels).
function rowsInView() {
  return Math.ceil(Math.max(window.innerHeight, screen.height || 0) / 20) + 10;
}

// Runs `fn` after the next frame has been painted.
function afterPaint(fn) {
  requestAnimationFrame(() => setTimeout(fn, 0));
}

const {bridge} = bootPage((state) => {
  model = sidebarModel(state);
  showHoverUrl(model.hoverUrl);
  const key = JSON.stringify([localizationRevision(), currentLanguage(), model.spaces, model.space, model.pinned,
    model.folders, model.tabs]);
  if (key === drawnFrom) return;
  drawnFrom = key;
  renderSpaces(spacesNode, model);
  // The first draw builds only the rows the window can show, so a large
  // session's sidebar is on screen before the rows below the fold are made;
  // they follow once that first picture is painted. Later draws are whole.
  const firstDraw = !drawnOnce;
  drawnOnce = true;
  const whole = renderTree(header, pinnedNode, treeNode, model, firstDraw ? rowsInView() : Infinity);
  // The browser starts the other pages and the tabs once this first picture
  // is painted, so they do not take the processors from it.
  if (firstDraw && !isPeek) afterPaint(() => bridge.send('sidebar.drawn'));
  if (!whole) {
    const drawnModel = model;
    afterPaint(() => {
      if (drawnFrom === key) renderTree(header, pinnedNode, treeNode, drawnModel);
    });
  }
});

// The address of the link under the pointer: with the state, and as its
// own small event while the pointer moves over a page.
function showHoverUrl(url) {
  hoverNode.textContent = url;
  hoverNode.title = url;
  hoverNode.hidden = !url;
}
bridge.onEvent('statusUrl', (payload) => showHoverUrl(payload && typeof payload.url === 'string' ? payload.url : ''));

function itemOf(target) {
  const node = target && target.closest ? target.closest('[data-kind]') : null;
  return node ? {kind: node.dataset.kind, id: node.dataset.id || '', folderId: node.dataset.folderId || '', node} : null;
}

document.addEventListener('click', (event) => {
  const action = event.target.closest && event.target.closest('[data-action]');
  if (action) {
    event.stopPropagation();
    const id = action.dataset.id || '';
    if (action.dataset.action === 'close') bridge.send('tab.close', {id});
    if (action.dataset.action === 'collapse') {
      const folder = model && findFolder(model.folders, id);
      bridge.send('folder.collapse', {id, value: folder ? !folder.collapsed : true});
    }
    if (action.dataset.action === 'newTab') bridge.send('command', {name: 'newTab'});
    if (action.dataset.action === 'newSpace') openSheet(bridge, 'space');
    if (action.dataset.action === 'spaces') openSheet(bridge, 'spaces');
    return;
  }
  const item = itemOf(event.target);
  if (!item) return;
  if (item.kind === 'tab') bridge.send('tab.activate', {id: item.id});
  if (item.kind === 'space') bridge.send('space.activate', {id: item.id});
  if (item.kind === 'folder') bridge.send('folder.select', {id: item.id});
});

document.addEventListener('auxclick', (event) => {
  const item = itemOf(event.target);
  if (event.button === 1 && item && item.kind === 'tab') bridge.send('tab.close', {id: item.id});
});

// The native item menu, at the point in this page's coordinates.
document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  const item = itemOf(event.target);
  bridge.send('ui.menu', {surface: isPeek ? 'peek' : 'sidebar', kind: item ? item.kind : 'sidebar', id: item ? item.id : '',
    x: Math.round(event.clientX), y: Math.round(event.clientY)});
});

function findFolder(list, id) {
  for (const f of list) {
    if (f.id === id) return f;
    const inner = findFolder(f.folders, id);
    if (inner) return inner;
  }
  return null;
}

// Drag to reorder and move: tabs before tabs or into folders, folders
// before folders (the upper third of a folder's row) or into them (the rest),
// workspaces before workspaces.
let dragged = null;
document.addEventListener('dragstart', (event) => {
  const item = itemOf(event.target);
  if (!item) return;
  dragged = {kind: item.kind, id: item.id};
  event.dataTransfer.effectAllowed = 'move';
  event.dataTransfer.setData('text/plain', item.id);
});
// The free space between the end of the tab list and the workspace bar is
// the page's own (it moves the window); a drop there is a drop at the end of
// the list.
function belowTheList(event) {
  return event.target === document.body && event.clientY >= treeNode.getBoundingClientRect().bottom &&
    event.clientY < spacesNode.getBoundingClientRect().top;
}
function dropTarget(event) {
  if (belowTheList(event)) return {kind: 'end', id: '', folderId: ''};
  const item = itemOf(event.target);
  if (item && item.kind === 'folder') {
    const box = item.node.getBoundingClientRect();
    item.into = event.clientY > box.top + box.height / 3;
  }
  return item;
}
document.addEventListener('dragover', (event) => {
  if (!dragged) return;
  const item = dropTarget(event);
  if (item && dropRequest(dragged, item, '')) event.preventDefault();
});
document.addEventListener('drop', (event) => {
  const item = dropTarget(event);
  const request = dropRequest(dragged, item, model && model.space ? model.space.id : '');
  dragged = null;
  if (!request) return;
  event.preventDefault();
  const {cmd, ...args} = request;
  bridge.call(cmd, args).catch((error) => showError(null, error, t));
});
document.addEventListener('dragend', () => { dragged = null; });

// The edge handle resizes the sidebar: live widths while dragging, the
// final one committed (saved) on release.
const grip = document.getElementById('grip');
grip.addEventListener('pointerdown', (event) => {
  if (isPeek) return;
  grip.setPointerCapture(event.pointerId);
  const move = (e) => bridge.send('ui.sidebarWidth', {width: Math.round(e.clientX), commit: false});
  const up = (e) => {
    grip.removeEventListener('pointermove', move);
    grip.removeEventListener('pointerup', up);
    bridge.send('ui.sidebarWidth', {width: Math.round(e.clientX), commit: true});
  };
  grip.addEventListener('pointermove', move);
  grip.addEventListener('pointerup', up);
});

if (isPeek) {
  // Draw first, then tell the browser the slide may start.
  bridge.onEvent('peek', (payload) => {
    document.body.classList.add('peeking');
    requestAnimationFrame(() => answerReady(bridge, 'peek.ready', payload));
  });
  bridge.onEvent('peekClosed', () => document.body.classList.remove('peeking'));
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') bridge.send('ui.peek', {value: false});
  });
}
