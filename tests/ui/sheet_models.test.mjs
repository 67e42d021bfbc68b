// View models of the sheet: proxy, MCP, update, confirmations, editors,
// welcome, and the overlay hand-shake helpers.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, useEnglish} from './support/load.mjs';

await useEnglish();
const {t} = await import('../../ui/shared/i18n.js');
const {proxyModel, importRequest, resultText, exitIpText, bypassEntries, bypassValue, nodeEditRequest} = await import('../../ui/shared/model/proxy.js');
const {mcpModel, mcpClientConfig, updateModel} = await import('../../ui/shared/model/services.js');
const {addLanguages, removeLanguage, MAX_TRANSLATE_ALWAYS} = await import('../../ui/shared/model/languages.js');
const sheet = await import('../../ui/shared/model/sheet.js');
const {openPlan, backdropPieces, pieceForGeneration, anchoredPosition, pieceImageUrl} = await import('../../ui/shared/model/overlay.js');

test('proxy: subscriptions with usage, nodes with latency and status', () => {
  const m = proxyModel(fixtureState());
  assert.deepEqual([m.coreRunning, m.killSwitch, m.webrtcProtect, m.nodeCount], [true, true, false, 3]);
  const [sub] = m.groups;
  assert.equal(sub.usage, '1.0 GB of 10.0 GB used');
  assert.deepEqual(sub.nodes.map((n) => [n.id, n.status, n.latency.text]), [['n1', 'up', '120 ms'], ['n2', 'down', 'Unreachable']]);
  assert.equal(sub.nodes[1].name, '<img src=x onerror=alert(1)>');  // drawn as text by the page
  assert.deepEqual(m.own.map((n) => [n.id, n.status, n.latency.level]), [['n3', 'untested', 'untested']]);
  assert.deepEqual(proxyModel({}).groups, []);
});

test('proxy: a subscription is on unless the state says it is off', () => {
  const state = fixtureState();
  assert.equal(proxyModel(state).groups[0].enabled, true);
  state.proxy.subscriptions[0].enabled = false;
  assert.equal(proxyModel(state).groups[0].enabled, false);
  // A state from before the switch existed has no member: on.
  delete state.proxy.subscriptions[0].enabled;
  assert.equal(proxyModel(state).groups[0].enabled, true);
});

test('proxy: what went wrong with the store and with nodes is said, with what to do', () => {
  const state = fixtureState();
  assert.deepEqual(proxyModel(state).notices, []);
  state.proxy.store = {problem: 'proxy.storeCorrupt', backup: 'proxy.corrupt.json', saveError: ''};
  state.proxy.credentials = {keyStore: 'none', lockedCount: 2, saveBlocked: true};
  let texts = proxyModel(state).notices.map((n) => t(n.key, n.params));
  assert.equal(texts.length, 3);
  assert.match(texts[0], /proxy\.corrupt\.json/);
  assert.match(texts[1], /^2 stored proxy credentials could not be opened \(key store: none\)/);
  assert.match(texts[2], /Restore the key/);
  // A store that could not even be copied is left alone, and saving says why.
  state.proxy.store = {problem: 'proxy.storeCorrupt', backup: '', saveError: 'proxy.saveStoreKept'};
  state.proxy.credentials = {keyStore: 'key-file', lockedCount: 0, saveBlocked: false};
  texts = proxyModel(state).notices.map((n) => t(n.key, n.params));
  assert.match(texts[0], /left untouched/);
  assert.match(texts[1], /not saved/);
  // A node the core does not serve says why, also for a key the page has no message for.
  state.proxy.nodes[0].problem = 'proxy.nodeRefused';
  state.proxy.nodes[0].problemDetail = 'vless flow "x"';
  state.proxy.nodes[1].problem = 'proxy.someNewProblem';
  state.proxy.nodes[1].problemDetail = 'hysteria2 is not carried on this system';
  const [first, second] = proxyModel(state).groups[0].nodes;
  assert.match(first.problemText, /does not take vless flow "x"/);
  assert.equal(second.problemText, 'hysteria2 is not carried on this system');
});

test('languages: typed codes are normalised and added once, words that are no code reported', () => {
  const cases = [
    [['fr'], 'ja_jp, ZH-hant  de', {codes: ['fr', 'ja-JP', 'zh-Hant', 'de'], bad: [], tooMany: false}],
    [['fr'], 'FR;fr-x-private', {codes: ['fr'], bad: [], tooMany: false}],
    [[], 'french, <b>, e', {codes: [], bad: ['french', '<b>', 'e'], tooMany: false}],
    [undefined, '', {codes: [], bad: [], tooMany: false}],
    [Array.from({length: MAX_TRANSLATE_ALWAYS}, (_, i) => 'l' + String.fromCharCode(97 + (i % 26)) + (i >= 26 ? 'x' : '')), 'de',
      {tooMany: true}],
  ];
  for (const [current, typed, want] of cases) {
    const got = addLanguages(current, typed);
    for (const key of Object.keys(want)) assert.deepEqual(got[key], want[key], typed + ' ' + key);
  }
  assert.deepEqual(removeLanguage(['fr', 'de'], 'fr'), ['de']);
});

test('proxy: what an import text becomes', () => {
  const cases = [
    ['https://sub.example.test/x?token=1', 'Mine', {cmd: 'proxy.subAdd', url: 'https://sub.example.test/x?token=1', name: 'Mine'}],
    ['  vless://abc@h:443#n  ', '', {cmd: 'proxy.import', input: 'vless://abc@h:443#n', group: ''}],
    ['https://a.test/1\nhttps://a.test/2', '', {cmd: 'proxy.import', input: 'https://a.test/1\nhttps://a.test/2', group: ''}],
    ['proxies:\n  - {name: a, type: ss}', '', {cmd: 'proxy.import', input: 'proxies:\n  - {name: a, type: ss}', group: ''}],
    ['   ', 'x', null],
  ];
  for (const [text, name, want] of cases) assert.deepEqual(importRequest(text, name), want, text);
});

test('proxy: the node editor sends the shown fields, a password only when typed', () => {
  const node = {id: 'n1'};
  const base = {name: ' Tokyo ', server: ' jp.example.test ', port: '443', username: 'me', sni: 'jp.example.test'};
  const cases = [
    [base, {id: 'n1', name: 'Tokyo', server: 'jp.example.test', port: 443, username: 'me', sni: 'jp.example.test'}],
    [{...base, password: 'new secret'}, {id: 'n1', name: 'Tokyo', server: 'jp.example.test', port: 443, username: 'me', sni: 'jp.example.test', password: 'new secret'}],
    [{...base, name: '  '}, {id: 'n1', name: 'jp.example.test', server: 'jp.example.test', port: 443, username: 'me', sni: 'jp.example.test'}],
    [{...base, server: ' '}, null],
    [{...base, port: '0'}, null],
    [{...base, port: '65536'}, null],
    [{...base, port: '44.5'}, null],
    [{...base, port: ''}, null],
  ];
  for (const [values, want] of cases) assert.deepEqual(nodeEditRequest(node, values), want, JSON.stringify(values));
  assert.equal(nodeEditRequest({}, base), null);
});

test('proxy: the bypass list is edited a line an entry and stored comma-separated', () => {
  const cases = [
    ['localhost, 127.0.0.1, ::1, *.local, <local>', ['localhost', '127.0.0.1', '::1', '*.local', '<local>'], 'localhost, 127.0.0.1, ::1, *.local, <local>'],
    ['a.test\n\n  b.test  \nc.test;d.test', ['a.test', 'b.test', 'c.test', 'd.test'], 'a.test, b.test, c.test, d.test'],
    ['a.test\na.test, a.test', ['a.test'], 'a.test'],
    ['', [], ''],
    [undefined, [], ''],
  ];
  for (const [text, entries, stored] of cases) {
    assert.deepEqual(bypassEntries(text), entries, String(text));
    assert.equal(bypassValue(text), stored, String(text));
  }
});

test('proxy: results and refusals as text', () => {
  assert.deepEqual(resultText({ok: true, code: 'proxy.imported', added: 2, skipped: 1}), {ok: true, text: 'Proxy nodes imported · 2 added, 1 skipped'});
  assert.deepEqual(resultText({ok: false, code: 'proxy.invalidSubUrl'}).ok, false);
  assert.deepEqual(resultText({ok: true, found: 2, added: 1}), {ok: true, text: 'Found 2, added 1'});
  assert.deepEqual(resultText({ok: true, tested: 4}), {ok: true, text: 'Tested 4'});
  // A command the browser does not know yet: the page shows the bridge's message.
  assert.deepEqual(resultText({code: 404, message: 'unknown command: proxy.test'}),
    {ok: false, text: 'The browser could not do that: unknown command: proxy.test'});
  assert.deepEqual(resultText(false), {ok: false, text: 'That did not work.'});
  assert.deepEqual(exitIpText({ok: true, ip: '203.0.113.9', flag: '🇯🇵', location: 'Japan · Tokyo', isp: 'Example'}),
    {ok: true, text: '🇯🇵 · 203.0.113.9 · Japan · Tokyo · Example'});
  assert.deepEqual(exitIpText({ok: false}), {ok: false, text: 'The exit IP could not be checked'});
});

test('MCP: status, and the client configuration carries the token only when given', () => {
  const m = mcpModel(fixtureState());
  assert.deepEqual([m.enabled, m.running, m.status, m.address, m.toolCount], [false, false, 'Off', 'http://127.0.0.1:19527/mcp', 42]);
  const config = JSON.parse(mcpClientConfig(m, 'secret-token'));
  assert.deepEqual(config.mcpServers.ombrix, {url: 'http://127.0.0.1:19527/mcp', headers: {Authorization: 'Bearer secret-token'}});
  assert.equal(JSON.parse(mcpClientConfig(m, '')).mcpServers.ombrix.headers, undefined);
  assert.equal(mcpModel({mcp: {enabled: true, running: true}}).status, 'Running');
});

test('update: a progress bar while downloading, and the one action each state offers', () => {
  const u = updateModel(fixtureState());
  assert.deepEqual([u.showProgress, u.percent, u.actions], [true, 25, ['cancel']]);
  assert.equal(u.progressText, '25% · 3.0 MB of 12.0 MB');
  assert.equal(u.statusText, 'Downloading version 0.3.9…');
  const cases = [['idle', false, ['check']], ['available', true, ['download']], ['available', false, ['openPage']],
    ['ready', false, ['install']], ['checking', false, []], ['error', false, ['check']]];
  for (const [state, direct, actions] of cases) {
    const m = updateModel({update: {state, direct, latest: {version: '1.0'}}});
    assert.deepEqual([m.actions, m.showProgress], [actions, false], state);
  }
  assert.equal(updateModel({update: {state: 'downloading', received: 10, total: 0}}).percent, null);
});

test('confirmations: one request per action, none for an unknown one', () => {
  const state = fixtureState();
  const cases = [
    [{action: 'deleteSpace', spaceId: 's2'}, {cmd: 'space.delete', id: 's2'}, 'Delete “Work” with all its tabs, groups and accounts?'],
    [{action: 'clearAccount', folderId: 'f-acct'}, {cmd: 'data.clear', spaceId: 'f-acct', range: 'all', history: true, cookies: true, cache: true}, null],
    [{action: 'deleteAccount', folderId: 'f-acct'}, {cmd: 'folder.delete', id: 'f-acct', closeTabs: true}, null],
    [{action: 'deleteGroup', folderId: 'f-inner'}, {cmd: 'folder.delete', id: 'f-inner', closeTabs: false}, 'Delete the group “Inner group”? Its tabs stay open.'],
  ];
  for (const [payload, request, text] of cases) {
    const m = sheet.confirmModel(payload, state);
    assert.deepEqual(m.request, request, payload.action);
    if (text) assert.equal(m.text, text);
  }
  assert.equal(sheet.confirmModel({action: 'formatDisk'}, state), null);
});

test('folder and workspace editors: payloads become create or update requests', () => {
  const state = fixtureState();
  const values = {name: 'N', color: '#5b8def', proxy: 'auto'};
  const cases = [
    [{folderId: 'f-acct'}, {cmd: 'folder.update', id: 'f-acct', name: 'N', color: '#5b8def', proxy: 'auto'}],
    [{kind: 'account', spaceId: 's2', openUrl: 'https://x.test/'},
      {cmd: 'folder.create', spaceId: 's2', name: 'N', color: '#5b8def', proxy: 'auto', isolated: true, parentId: '', openUrl: 'https://x.test/'}],
    [{kind: 'account', openTabId: 't3'},
      {cmd: 'folder.create', spaceId: 's1', name: 'N', color: '#5b8def', proxy: 'auto', isolated: true, parentId: '', openTabId: 't3'}],
    [{tabId: 't5'}, {cmd: 'folder.create', spaceId: 's1', name: 'N', color: '#5b8def', proxy: 'auto', isolated: false, parentId: '', tabIds: ['t5']}],
    [{parentId: 'f-acct'}, {cmd: 'folder.create', spaceId: 's1', name: 'N', color: '#5b8def', proxy: 'auto', isolated: false, parentId: 'f-acct'}],
  ];
  for (const [payload, want] of cases) {
    const form = sheet.folderForm(payload, state);
    assert.deepEqual(sheet.folderRequest(payload, form, values), want, JSON.stringify(payload));
  }
  assert.equal(sheet.folderForm({folderId: 'f-acct'}, state).title, 'Edit account');
  const edit = sheet.spaceForm({spaceId: 's2'}, state);
  assert.deepEqual(sheet.spaceRequest(edit, {name: 'W', color: '', icon: 'W', proxy: ''}), {cmd: 'space.update', id: 's2', name: 'W', color: '', icon: 'W', proxy: ''});
  const fresh = sheet.spaceForm({}, state);
  assert.equal(fresh.color, '#5b8def');
  assert.equal(sheet.spaceRequest(fresh, {name: 'X', color: '', icon: '', proxy: ''}).cmd, 'space.create');
});

test('settings sections, open-with targets, welcome choices and key chords', () => {
  assert.equal(sheet.sectionOf({section: 'mcp'}), 'mcp');
  assert.equal(sheet.sectionOf({section: 'nope'}), 'general');
  assert.equal(sheet.SETTINGS_SECTIONS.length, 11);
  assert.deepEqual(sheet.openWithTargets(fixtureState()).map((x) => [x.id, x.account]), [['s1', false], ['f-acct', true], ['s2', false]]);
  assert.deepEqual(sheet.welcomeChoices({appearance: 'dark', theme: '', spaces: [{name: ' Home ', color: '#111'}, {name: '  '}], account: ' Mail '}),
    {appearance: 'dark', spaces: [{name: 'Home', color: '#111', icon: ''}], account: {name: 'Mail'}});
  assert.deepEqual(sheet.welcomeChoices({}), {});
  const chords = [[{key: 'k', ctrlKey: true, shiftKey: true}, 'Ctrl+Shift+K'], [{key: 'Control', ctrlKey: true}, ''],
    [{key: 'ArrowUp', altKey: true}, 'Alt+Up'], [{key: 'F5'}, 'F5'], [{key: ' ', ctrlKey: true}, 'Ctrl+Space']];
  for (const [event, want] of chords) assert.equal(sheet.chordOf(event), want, event.key);
});

test('openfile: only a real download id is offered for running, always as confirmed', () => {
  const cases = [
    [{id: 3, name: 'setup.sh', path: '/home/u/Downloads/setup.sh'}, {cmd: 'download.open', id: 3, confirmed: true}],
    [{id: 4294967295}, {cmd: 'download.open', id: 4294967295, confirmed: true}],
    [{id: 4294967296}, null],
    [{id: 0}, null],
    [{id: -1}, null],
    [{id: 1.5}, null],
    [{id: '3'}, null],
    [{}, null],
    [null, null],
  ];
  for (const [payload, want] of cases) assert.deepEqual(sheet.openFileRequest(payload), want, JSON.stringify(payload));
});

test('overlay hand-shake: open events, backdrop pieces and anchors', () => {
  const plan = openPlan({mode: 'library', gen: 7, tab: 'history', frame: {x: 0, y: 44, w: 1200, h: 756}, layout: {}, backdrop: [
    {src: 'ombrix://ui/backdrop/3.jpg', x: 0, y: 0, w: 10, h: 10, z: 2},
    {src: 'https://evil.test/x.jpg', x: 0, y: 0, w: 1, h: 1, z: 0},
    {src: 'ombrix://ui/backdrop/2.jpg', x: 0, y: 0, w: 10, h: 10, z: 0}]});
  assert.deepEqual([plan.mode, plan.gen, plan.payload], ['library', 7, {tab: 'history'}]);
  assert.deepEqual(plan.backdrop.map((p) => p.src), ['ombrix://ui/backdrop/2.jpg', 'ombrix://ui/backdrop/3.jpg']);
  // A reused backdrop arrives without "backdrop": keep the one shown.
  assert.equal(openPlan({mode: 'settings', gen: 8}).backdrop, null);
  assert.equal(openPlan({mode: 'x', gen: 3.5}).gen, 0);
  assert.equal(pieceForGeneration({gen: 6, src: 'ombrix://ui/backdrop/4.jpg'}, 7), null);
  assert.equal(pieceForGeneration({gen: 7, src: 'ombrix://ui/backdrop/4.jpg'}, 7).src, 'ombrix://ui/backdrop/4.jpg');
  // The picture loads from the page's own host, relative to the page.
  assert.equal(pieceImageUrl('ombrix://ui/backdrop/4.jpg'), 'backdrop/4.jpg');
  assert.equal(pieceImageUrl('https://elsewhere.test/4.jpg'), '');
  assert.deepEqual(backdropPieces('x'), []);
  // A toolbar button above the sheet (y -36 in sheet coordinates) anchors just below the top edge.
  assert.deepEqual(anchoredPosition({x: 900, y: -36, w: 32, h: 28}, {w: 1200, h: 756}, {w: 400, h: 300}), {x: 532, y: 8});
  assert.deepEqual(anchoredPosition({x: 1190, y: 700, w: 10, h: 10}, {w: 1200, h: 756}, {w: 400, h: 300}), {x: 792, y: 448});
  assert.equal(anchoredPosition(undefined, {w: 1, h: 1}, {w: 1, h: 1}), null);
});
