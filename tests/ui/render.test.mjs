// The sidebar renderer over a minimal node document: the recorded state
// becomes the expected items, titles stay text, and a state of 1,000 tabs
// draws every visible tab (its timing is in bench/ui/render_bench.mjs).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, useEnglish} from './support/load.mjs';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

await useEnglish();
const {FakeElement, FakeText} = installFakeDom();
const {sidebarModel} = await import('../../ui/shared/model/sidebar.js');
const {renderSpaces, renderTree} = await import('../../ui/sidebar-view.js');
const {bigState, renderOnce} = await import('../../bench/ui/render_bench.mjs');
const {spaceBadge} = await import('../../ui/shared/space-icon.js');
const {toolbarModel} = await import('../../ui/shared/model/toolbar.js');
const {renderToolbar} = await import('../../ui/toolbar-view.js');

const byKind = (root, kind) => root.findAll((e) => e.dataset.kind === kind);

test('the recorded state draws the workspaces, pinned tab, folders and tabs', () => {
  const m = sidebarModel(fixtureState());
  const spaces = new FakeElement('nav');
  const header = new FakeElement('div');
  const pinned = new FakeElement('div');
  const tree = new FakeElement('div');
  renderSpaces(spaces, m);
  renderTree(header, pinned, tree, m);
  assert.deepEqual(byKind(spaces, 'space').map((e) => [e.dataset.id, e.className]), [['s1', 'space active'], ['s2', 'space']]);
  assert.deepEqual(byKind(pinned, 'tab').map((e) => e.dataset.id), ['t1']);
  assert.deepEqual(byKind(tree, 'folder').map((e) => e.dataset.id), ['f-acct', 'f-inner']);
  // The inner group is collapsed and holds no active tab: its tab is not drawn.
  assert.deepEqual(byKind(tree, 'tab').map((e) => e.dataset.id), ['t3', 't4', 't5']);
  const active = byKind(tree, 'tab')[0];
  assert.equal(active.className, 'tab active');
  const title = active.findAll((e) => e.className === 'title ellipsis')[0];
  assert.ok(title.childNodes.every((c) => c instanceof FakeText));
  assert.equal(title.textContent, 'Docs <b>bold</b>');
  assert.equal(header.textContent.includes('Personal'), true);
});

test('a workspace badge draws icon names and never shows them as text', () => {
  const cases = [
    ['i:house', 'Personal', {name: 'house'}],
    ['i:briefcase', 'Work', {name: 'briefcase'}],
    ['i:no-such-icon', 'work', {text: 'W'}],
    ['i:', 'Shop', {text: 'S'}],
    ['', '  ', {text: '•'}],
    ['🙂', 'Fun', {text: '🙂'}],
    ['AB', 'Alpha', {text: 'AB'}],
  ];
  for (const [icon, name, want] of cases) assert.deepEqual(spaceBadge(icon, name), want, icon);
  const spaces = new FakeElement('nav');
  const m = sidebarModel(fixtureState());
  m.spaces[0].icon = 'i:house';
  renderSpaces(spaces, m);
  const first = byKind(spaces, 'space')[0];
  assert.equal(first.textContent, '');
  assert.equal(first.childNodes[0].tagName, 'SVG');
});

test('a state of 1,000 tabs draws every tab outside collapsed folders', () => {
  const state = bigState(1000);
  const nodes = renderOnce(state);
  // A tab is hidden when a folder on its chain is collapsed, unless it is the active tab.
  const folders = new Map(state.folders.map((f) => [f.id, f]));
  const collapsedChain = (id) => {
    const f = folders.get(id);
    return !!f && (f.collapsed || (!!f.parentId && collapsedChain(f.parentId)));
  };
  const hidden = state.tabs.filter((t) => !t.pinned && t.id !== state.activeTabId && collapsedChain(t.folderId)).length;
  assert.equal(byKind(nodes.pinned, 'tab').length, 8);
  assert.ok(hidden > 0);
  assert.equal(byKind(nodes.tree, 'tab').length, 1000 - 8 - hidden);
});

test('a first draw with a row limit draws whole blocks from the top, and the later whole draw extends it', () => {
  const m = sidebarModel(bigState(1000));
  const draw = (limit) => {
    const tree = new FakeElement('div');
    const whole = renderTree(new FakeElement('div'), new FakeElement('div'), tree, m, limit);
    const rows = tree.findAll((e) => e.dataset.kind === 'tab' || e.dataset.kind === 'folder').map((e) => e.dataset.id);
    return {whole, rows, last: tree.childNodes[tree.childNodes.length - 1]};
  };
  const all = draw(undefined);
  const first = draw(60);
  assert.equal(all.whole, true);
  assert.equal(first.whole, false);
  // The limit is reached (no block is cut) and stays far below the whole tree.
  assert.ok(first.rows.length >= 60 && first.rows.length < all.rows.length / 4, String(first.rows.length));
  assert.deepEqual(first.rows, all.rows.slice(0, first.rows.length));
  // Dropping below the drawn rows still works while the rest is not drawn.
  assert.equal(first.last.dataset.kind, 'end');
  // A session that fits draws everything at once.
  const small = new FakeElement('div');
  assert.equal(renderTree(new FakeElement('div'), new FakeElement('div'), small, sidebarModel(fixtureState()), 60), true);
});

test('the omnibox shows its connection state as a drawn icon, not a font glyph', () => {
  const names = ['back', 'forward', 'reload', 'omnibox', 'security', 'exit', 'zoom', 'star', 'install', 'extensions',
    'downloads', 'downloadsRing', 'maximize', 'progress', 'progressBar'];
  const nodes = Object.fromEntries(names.map((n) => [n, new FakeElement(n === 'omnibox' ? 'input' : 'span')]));
  const cases = [
    [{active: {id: 't', url: 'https://a.test/', secure: true}}, 'secure', 'lock'],
    [{active: {id: 't', url: 'http://a.test/', secure: false}}, 'insecure', 'warning'],
    [{active: {id: 't', url: 'file:///tmp/a.html'}}, 'local', 'file'],
    [{active: {}}, 'none', 'info'],
  ];
  for (const [state, level, icon] of cases) {
    renderToolbar(nodes, toolbarModel(state), false);
    assert.equal(nodes.security.dataset.level, level);
    assert.equal(nodes.security.childNodes.length, 1);
    const svg = nodes.security.firstChild;
    assert.deepEqual([svg.tagName, svg.getAttribute('data-icon')], ['SVG', icon], level);
    assert.ok(svg.childNodes.length > 0, level + ' draws shapes');
    assert.equal(nodes.security.textContent, '', level + ' has no glyph text');
  }
});

test('an extension button shows the badge and title its extension set for the active tab', () => {
  const names = ['back', 'forward', 'reload', 'omnibox', 'security', 'exit', 'zoom', 'star', 'install', 'extensions',
    'downloads', 'downloadsRing', 'maximize', 'progress', 'progressBar'];
  const nodes = Object.fromEntries(names.map((n) => [n, new FakeElement(n === 'omnibox' ? 'input' : 'span')]));
  const extension = {id: 'abcdefghijklmnopabcdefghijklmnop', enabled: true, pinned: true, name: 'Focus', icon: ''};
  const cases = [
    [{text: 'ON', color: [255, 0, 0, 255], textColor: [0, 0, 0, 128], title: 'Focus is on'}, 'ON', 'rgba(255, 0, 0, 1)', 'rgba(0, 0, 0, 0.5019607843137255)', 'Focus is on'],
    [{text: 'OFF'}, 'OFF', undefined, undefined, 'Focus'],
    [undefined, null, null, null, 'Focus'],
  ];
  for (const [button, text, background, color, title] of cases) {
    renderToolbar(nodes, toolbarModel({active: {id: 't'}, extensions: [{...extension, button}]}), false);
    const [drawn] = nodes.extensions.childNodes;
    assert.equal(drawn.getAttribute('title'), title);
    const badge = drawn.childNodes.find((c) => c.className === 'ext-badge') || null;
    assert.equal(badge && badge.textContent, text);
    if (badge) assert.deepEqual([badge.style.background, badge.style.color], [background, color]);
  }
});
