// State -> view model functions of the UI pages, against the recorded state
// document (fixtures/state.json, written from the state's member list).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import {fixtureState, useEnglish, uiDir} from './support/load.mjs';

await useEnglish();
const {sidebarModel, dropRequest} = await import('../../ui/shared/model/sidebar.js');
const {toolbarModel} = await import('../../ui/shared/model/toolbar.js');
const {routeBadge, ruleChoices} = await import('../../ui/shared/model/route.js');
const {suggestionRows, suggestKey, rowRequest, looksLikeAddress} = await import('../../ui/shared/model/suggest.js');
const {switchRows, downloadRows, historyRows, bookmarkRows} = await import('../../ui/shared/model/library.js');
const {newTabModel, searchTarget} = await import('../../ui/shared/model/newtab.js');
const {appearanceOf} = await import('../../ui/shared/theme.js');

test('sidebar: the active workspace as pinned tabs, a folder tree and loose tabs', () => {
  const m = sidebarModel(fixtureState());
  assert.deepEqual(m.spaces.map((s) => [s.id, s.active]), [['s1', true], ['s2', false]]);
  assert.deepEqual(m.pinned.map((t) => t.id), ['t1']);
  assert.equal(m.pinned[0].icon, 'data:image/png;base64,iVBORw0KGgo=');
  // The account holds the inner group (with its sleeping tab) and the active tab.
  assert.equal(m.folders.length, 1);
  const account = m.folders[0];
  assert.equal(account.id, 'f-acct');
  assert.equal(account.isolated, true);
  assert.equal(account.hasActive, true);
  assert.deepEqual(account.folders.map((f) => f.id), ['f-inner']);
  assert.deepEqual(account.folders[0].tabs.map((t) => [t.id, t.sleeping]), [['t2', true]]);
  const active = account.tabs[0];
  assert.equal(active.id, 't3');
  assert.equal(active.active && active.loading, true);
  // Titles stay text; a web favicon is not fetched by the UI page.
  assert.equal(active.title, 'Docs <b>bold</b>');
  assert.equal(active.icon, '');
  // Tabs outside folders; an empty title falls back to the address; the other workspace's tab is absent.
  assert.deepEqual(m.tabs.map((t) => [t.id, t.title]), [['t4', 'New Tab'], ['t5', 'plain']]);
  // Each node's exit at a glance.
  assert.deepEqual([account.exit.kind, account.exit.label, account.exit.flag], ['node', 'Tokyo 1', '🇯🇵']);
  assert.equal(account.folders[0].exit.inherited, true);
  assert.equal(m.spaces[1].exit.label, 'Auto · Tokyo 1');
});

test('sidebar: broken folder chains neither hang nor lose tabs', () => {
  const state = {activeSpaceId: 's', activeTabId: 't', spaces: [{id: 's', name: 'S'}],
    folders: [{id: 'a', parentId: 'b', spaceId: 's'}, {id: 'b', parentId: 'a', spaceId: 's'}, {id: 'c', parentId: 'gone', spaceId: 's'}],
    tabs: [{id: 't', spaceId: 's', folderId: 'a'}, {id: 'u', spaceId: 's', folderId: 'missing'}]};
  const m = sidebarModel(state);
  assert.deepEqual(m.folders.map((f) => f.id), ['a', 'b', 'c']);
  assert.deepEqual(m.folders[0].tabs.map((t) => t.id), ['t']);
  assert.equal(m.folders[0].hasActive, true);
  assert.deepEqual(m.tabs.map((t) => t.id), ['u']);
  assert.deepEqual(sidebarModel({}).spaces, []);
});

test('sidebar: the hovered link of the active tab', () => {
  assert.equal(sidebarModel({active: {statusUrl: 'https://a.test/<b>'}}).hoverUrl, 'https://a.test/<b>');
  for (const active of [undefined, {}, {statusUrl: 5}, {statusUrl: ''}]) assert.equal(sidebarModel({active}).hoverUrl, '');
});

test('sidebar: drops become move requests', () => {
  const cases = [
    [{kind: 'tab', id: 'x'}, {kind: 'tab', id: 'y', folderId: 'f'}, {cmd: 'tab.move', id: 'x', spaceId: 's', folderId: 'f', beforeId: 'y'}],
    [{kind: 'tab', id: 'x'}, {kind: 'folder', id: 'f'}, {cmd: 'tab.move', id: 'x', spaceId: 's', folderId: 'f', beforeId: ''}],
    [{kind: 'tab', id: 'x'}, {kind: 'end'}, {cmd: 'tab.move', id: 'x', spaceId: 's', folderId: '', beforeId: ''}],
    [{kind: 'tab', id: 'x'}, {kind: 'tab', id: 'x'}, null],
    [{kind: 'folder', id: 'f'}, {kind: 'folder', id: 'g'}, {cmd: 'folder.move', id: 'f', spaceId: 's', beforeId: 'g'}],
    [{kind: 'folder', id: 'f'}, {kind: 'folder', id: 'g', into: false}, {cmd: 'folder.move', id: 'f', spaceId: 's', beforeId: 'g'}],
    [{kind: 'folder', id: 'f'}, {kind: 'folder', id: 'g', into: true}, {cmd: 'folder.move', id: 'f', spaceId: 's', beforeId: '', parentId: 'g'}],
    [{kind: 'folder', id: 'f'}, {kind: 'folder', id: 'f', into: true}, null],
    [{kind: 'tab', id: 'x'}, {kind: 'folder', id: 'f', into: false}, {cmd: 'tab.move', id: 'x', spaceId: 's', folderId: 'f', beforeId: ''}],
    [{kind: 'folder', id: 'f'}, {kind: 'end'}, {cmd: 'folder.move', id: 'f', spaceId: 's', beforeId: '', parentId: ''}],
    [{kind: 'folder', id: 'f'}, {kind: 'tab', id: 't'}, null],
    [{kind: 'space', id: 'a'}, {kind: 'space', id: 'b'}, {cmd: 'space.move', id: 'a', beforeId: 'b'}],
  ];
  for (const [dragged, target, want] of cases) assert.deepEqual(dropRequest(dragged, target, 's'), want, JSON.stringify([dragged, target]));
});

test('toolbar: buttons, address, security, exit, star, extensions and downloads', () => {
  const m = toolbarModel(fixtureState());
  assert.deepEqual([m.canBack, m.canForward, m.loading, m.progress], [true, false, true, 0.4]);
  assert.equal(m.security, 'secure');
  assert.equal(m.exit.label, 'Tokyo 1');
  assert.equal(m.bookmarked, true);
  assert.equal(m.zoom, 120);
  assert.deepEqual(m.extensions.map((e) => e.id), ['abcdefghijklmnopabcdefghijklmnop']);  // the disabled one is hidden
  assert.deepEqual(m.downloads, {count: 2, running: 1, percent: 25});
  const empty = toolbarModel({active: {}});
  assert.deepEqual([empty.hasTab, empty.security, empty.exit, empty.zoom, empty.downloads.percent], [false, 'none', null, null, null]);
  const plain = toolbarModel({active: {id: 't', url: 'http://a.test/', secure: false}});
  assert.equal(plain.security, 'insecure');
  // A page that did not load says so, whatever its scheme.
  const failed = toolbarModel({active: {id: 't', url: 'https://a.test/', secure: true, loadError: 'net::ERR_CONNECTION_REFUSED'}});
  assert.deepEqual([failed.security, failed.loadError], ['failed', 'net::ERR_CONNECTION_REFUSED']);
});

test('route badges and rule choices', () => {
  assert.equal(routeBadge({mode: 'direct'}).kind, 'direct');
  assert.equal(routeBadge({mode: 'node', rule: 'gone', blocked: true}).kind, 'blocked');
  assert.equal(routeBadge({mode: 'node', rule: 'gone'}).kind, 'missing');
  assert.equal(routeBadge(null).label, 'Direct');
  // A route its profile could not put in force is never shown as the route.
  for (const route of [{mode: 'direct', inForce: false}, {mode: 'node', rule: 'n1', node: {name: 'Tokyo'}, inForce: false}]) {
    assert.deepEqual([routeBadge(route).kind, routeBadge(route).label], ['overridden', 'Not in force: an extension controls the proxy']);
  }
  assert.equal(routeBadge({mode: 'direct', inForce: true}).kind, 'direct');
  const values = ruleChoices(fixtureState().proxy, {allowInherit: true}).map((c) => c.value);
  assert.deepEqual(values.slice(0, 5), ['', 'direct', 'auto', 'auto:JP', 'auto:US']);
  assert.ok(values.includes('auto:sub:sub1') && values.includes('n3'));
  assert.deepEqual(ruleChoices({}, {allowInherit: false}).map((c) => c.value), ['direct']);
});

test('suggestions: search or address first, then tabs, bookmarks and history without repeats', () => {
  const state = fixtureState();
  const rows = suggestionRows('news', state, [{url: 'https://www.news.example.test/', title: 'dup'}, {url: 'https://h.test/news', title: 'H'}]);
  assert.deepEqual(rows.map((r) => r.kind), ['search', 'bookmark', 'history']);
  assert.equal(rows[0].detail, 'Search with Bing');
  assert.deepEqual(suggestionRows('work', state, []).map((r) => [r.kind, r.id || '']), [['search', ''], ['tab', 't6']]);
  assert.equal(suggestionRows('example.test/x', state, [])[0].kind, 'address');
  assert.deepEqual(suggestionRows('   ', state, []), []);
  for (const [text, want] of [['a.b', false], ['example.com', true], ['localhost:8080', true], ['10.0.0.1', true],
    ['two words.com', false], ['https://x', true], ['about:blank', true], ['[::1]:80', true]]) {
    assert.equal(looksLikeAddress(text), want, text);
  }
});

test('suggestions: keys move, open and close', () => {
  const rows = [{kind: 'search', input: 'q'}, {kind: 'tab', id: 't2'}];
  assert.deepEqual(suggestKey('ArrowDown', 1, rows), {selected: 0, action: null});
  assert.deepEqual(suggestKey('ArrowUp', 0, rows), {selected: 1, action: null});
  assert.deepEqual(suggestKey('Enter', 1, rows).action, rows[1]);
  assert.deepEqual(suggestKey('Enter', -1, rows).action, rows[0]);
  assert.equal(suggestKey('Enter', 0, []).action, 'close');
  assert.equal(suggestKey('Escape', 0, rows).action, 'close');
  assert.deepEqual(rowRequest(rows[1]), {cmd: 'tab.activate', id: 't2'});
  assert.deepEqual(rowRequest(rows[0], true), {cmd: 'omnibox.open', input: 'q', inPlace: true});
});

test('library: switcher, bookmarks, history and download rows', () => {
  const state = fixtureState();
  const sw = switchRows(state, '');
  assert.equal(sw.at(-1).spaceId, 's2');  // the active workspace's tabs come first
  assert.equal(sw.find((r) => r.id === 't6').spaceName, 'Work');
  assert.deepEqual(bookmarkRows(state, 'NEWS').map((b) => b.id), ['b2']);
  assert.deepEqual(historyRows([{url: 'u', title: '', spaceId: 's2', time: 0, visits: 3}], state.spaces)[0],
    {url: 'u', title: 'u', host: '', spaceId: 's2', spaceName: 'Work', when: '', visits: 3});
  const [running, done] = downloadRows(state);
  assert.deepEqual([running.state, running.percent, running.canCancel, running.canOpen], ['in_progress', 25, true, false]);
  assert.equal(running.detail, '256 KB of 1.0 MB · 64.0 KB/s');
  assert.deepEqual([done.detail, done.canOpen, done.percent], ['Finished', true, null]);
  // A failed download says why in the browser's words; without them, only that it failed.
  const [why, bare] = downloadRows({downloads: [
    {state: 'failed', error: 'FILE_FAILED', reason: 'The Downloads folder "/d" is a file, not a folder'},
    {state: 'failed', error: 'FILE_FAILED'}]});
  assert.deepEqual([why.detail, bare.detail], ['Failed: The Downloads folder "/d" is a file, not a folder', 'Failed']);
});

test('new-tab page: heading, search target and tiles', () => {
  const data = {space: {account: true, name: 'Mail', spaceName: 'Work', color: '#fff'}, searchUrl: 'https://s.test/?q=%s', searchName: 'S',
    shortcuts: [{url: 'https://a.test/', title: 'A', favicon: 'https://a.test/f.ico'}, {url: 'javascript:alert(1)', title: 'x'}],
    showShortcuts: true, theme: 'dusk', appearance: 'dark'};
  const m = newTabModel(data);
  assert.equal(m.heading, 'Mail · Work');
  assert.deepEqual(m.tiles, [{url: 'https://a.test/', title: 'A', icon: ''}]);
  // The browser decides between an address and a search: the page hands
  // it the text, whole.
  assert.equal(searchTarget(' a b&c '), '?q=a%20b%26c');
  assert.equal(searchTarget('127.0.0.1:18731/index.html'), '?q=127.0.0.1%3A18731%2Findex.html');
  assert.equal(searchTarget('  '), '');
  assert.deepEqual(appearanceOf(m.settings), {scheme: 'dark', theme: 'dusk'});
  assert.deepEqual(appearanceOf({theme: 'neon'}), {scheme: 'light', theme: 'plain'});
});

// The new-tab page's head script sets the colours before the first paint,
// from the data document alone.
test('new-tab page: colours are set before the page modules run', () => {
  const boot = readFileSync(path.join(uiDir, 'newtab/boot.js'), 'utf8');
  const run = (data, systemDark) => {
    const root = {dataset: {}};
    vm.runInNewContext(boot, {
      window: {__QUORL_NEWTAB__: data, matchMedia: (q) => ({matches: systemDark && q.includes('dark')})},
      document: {documentElement: root},
    });
    return root.dataset;
  };
  assert.deepEqual(run({appearance: 'dark', theme: 'dusk', wallpaper: 'ocean'}, false), {scheme: 'dark', theme: 'dusk', wallpaper: 'ocean'});
  assert.deepEqual(run({appearance: 'system', theme: 'mist'}, true), {scheme: 'dark', theme: 'mist', wallpaper: 'theme'});
  assert.deepEqual(run({appearance: 'system', theme: 7}, false), {scheme: 'light', wallpaper: 'theme'});
  assert.deepEqual(run(undefined, true), {});
});
