// The toolbar page: navigation, the omnibox (which opens the suggestion
// popup through the browser and forwards its keys there), the window
// controls, and the rectangle report the popup is placed by.
import {bootPage, openSheet} from './shared/page.js';
import {toolbarModel} from './shared/model/toolbar.js';
import {renderToolbar} from './toolbar-view.js';

const $ = (id) => document.getElementById(id);
const nodes = {
  back: $('back'), forward: $('forward'), reload: $('reload'), omnibox: $('omnibox'), security: $('security'),
  exit: $('exit'), zoom: $('zoom'), star: $('star'), install: $('install'), extensions: $('extensions'),
  downloads: $('downloads'), downloadsRing: $('downloads-ring'), maximize: $('maximize'),
  progress: $('progress'), progressBar: $('progress-bar'),
};
let editing = false;
let model = null;

const {bridge} = bootPage((state) => {
  model = toolbarModel(state);
  renderToolbar(nodes, model, editing);
});

const send = (cmd, args) => bridge.send(cmd, args);
function anchorOf(node) {
  const r = node.getBoundingClientRect();
  return {surface: 'toolbar', x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height)};
}

nodes.back.addEventListener('click', () => send('nav.back'));
nodes.forward.addEventListener('click', () => send('nav.forward'));
nodes.reload.addEventListener('click', () => send(nodes.reload.dataset.action === 'stop' ? 'nav.stop' : 'nav.reload'));
nodes.star.addEventListener('click', () => send('bookmark.toggle'));
nodes.zoom.addEventListener('click', () => send('page.zoom', {delta: 0}));
nodes.install.addEventListener('click', () => {
  if (model && model.installableExtension) send('ext.install', {input: model.installableExtension});
});
nodes.exit.addEventListener('click', () => openSheet(bridge, 'proxy', {anchor: anchorOf(nodes.exit)}));
nodes.downloads.addEventListener('click', () => openSheet(bridge, 'library', {tab: 'downloads', anchor: anchorOf(nodes.downloads)}));
nodes.extensions.addEventListener('click', (event) => {
  const b = event.target.closest('[data-ext]');
  if (!b) return;
  if (b.dataset.popup) {
    const a = anchorOf(b);
    send('ext.popup', {id: b.dataset.ext, x: a.x, y: a.y, w: a.w, h: a.h});
  } else {
    send('ext.click', {id: b.dataset.ext});
  }
});
// An extension button's own native menu, at the click in this page.
nodes.extensions.addEventListener('contextmenu', (event) => {
  const b = event.target.closest('[data-ext]');
  if (!b) return;
  event.preventDefault();
  send('ui.menu', {surface: 'toolbar', kind: 'extension', id: b.dataset.ext,
    x: Math.round(event.clientX), y: Math.round(event.clientY)});
});
$('sidebar-toggle').addEventListener('click', () => send('command', {name: 'toggleSidebar'}));
$('menu').addEventListener('click', (event) => {
  const r = event.currentTarget.getBoundingClientRect();
  // The menu hangs from its top-right corner: the button's right edge.
  send('ui.mainMenu', {x: Math.round(r.right), y: Math.round(r.bottom)});
});
for (const action of ['minimize', 'maximize', 'close']) {
  $(action).addEventListener('click', () => send('window.control', {action}));
}
// A double click on the bar itself maximises or restores, as on a title bar;
// one on a control (a button pressed twice quickly, a word selected in the
// omnibox) belongs to that control, like the no-drag areas in toolbar.css.
document.querySelector('.drag').addEventListener('dblclick', (event) => {
  if (event.target.closest('button, input, .omnibox')) return;
  send('window.control', {action: 'maximize'});
});

// Omnibox: typing opens or updates the popup; the keys the popup needs go
// to it through the browser (the popup itself never takes focus).
const omnibox = nodes.omnibox;
omnibox.addEventListener('focus', () => omnibox.select());
omnibox.addEventListener('input', () => {
  editing = true;
  send('omnibox.suggest', {text: omnibox.value});
});
omnibox.addEventListener('keydown', (event) => {
  if (['ArrowUp', 'ArrowDown', 'Enter', 'Escape', 'Tab'].includes(event.key)) {
    if (event.key !== 'Tab') event.preventDefault();
    send('omnibox.key', {key: event.key, text: omnibox.value, alt: event.altKey});
    if (event.key === 'Enter' || event.key === 'Escape') {
      editing = false;
      if (event.key === 'Escape' && model) omnibox.value = model.url;
      if (event.key === 'Enter') omnibox.blur();
    }
  }
});
omnibox.addEventListener('blur', () => {
  editing = false;
  if (model) omnibox.value = model.url;
});
// The page shows the field and takes keys before this script runs: letters
// a person typed into it by then are kept (not replaced by the tab's
// address at the first state) and get their suggestions now.
if (document.activeElement === omnibox && omnibox.value !== '') {
  editing = true;
  send('omnibox.suggest', {text: omnibox.value});
}
bridge.onEvent('focusOmnibox', (payload) => {
  // The click that focused the field asks for this too; when the request
  // arrives after the person started typing, what they typed stays as it
  // is (selecting it would let the next key replace it).
  if (editing && document.activeElement === omnibox) return;
  omnibox.value = typeof payload.url === 'string' ? payload.url : '';
  omnibox.focus();
  omnibox.select();
});
bridge.onEvent('suggestClosed', () => {});
// The keyboard went elsewhere (a tab's page, another view): the field lets
// go of the focus, so no ring or caret stays where typing no longer lands.
bridge.onEvent('omniboxBlur', () => {
  if (document.activeElement === omnibox) omnibox.blur();
});

// The popup opens below the omnibox: report its rectangle and the downloads
// button's position whenever the layout changes.
function reportRect() {
  const r = omnibox.parentElement.getBoundingClientRect();
  const d = nodes.downloads.getBoundingClientRect();
  send('ui.omniboxRect', {x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height),
    dlX: Math.round(d.left + d.width / 2), dlY: Math.round(d.top + d.height / 2)});
}
new ResizeObserver(reportRect).observe(omnibox.parentElement);
window.addEventListener('resize', reportRect);
reportRect();

// One page tells the browser when the system's colour scheme changes, so a
// "system" appearance follows it.
window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => send('ui.systemAppearance'));
