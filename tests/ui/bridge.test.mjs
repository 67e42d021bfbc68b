// The page side of the bridge: requests as the browser reads them, replies
// and refusals, state and event delivery, and the readiness answers.
import {test} from 'node:test';
import assert from 'node:assert/strict';

const {createBridge, requestInitialState, answerReady} = await import('../../ui/shared/bridge.js');
const {setLocalization, t, followLocalization, localizationRevision} = await import('../../ui/shared/i18n.js');

// A window whose quorlQuery answers from `answers` (cmd -> reply text, or
// [code, message] for a refusal) and records every request.
function fakeWindow(answers) {
  const sent = [];
  const win = {
    console: {warn() {}},
    quorlQuery({request, onSuccess, onFailure}) {
      const parsed = JSON.parse(request);
      sent.push(parsed);
      const answer = answers[parsed.cmd];
      queueMicrotask(() => {
        if (Array.isArray(answer)) onFailure(answer[0], answer[1]);
        else if (answer === undefined) onFailure(404, 'unknown command: ' + parsed.cmd);
        else onSuccess(answer);
      });
    },
  };
  return {win, sent};
}

test('call sends the command beside its arguments and parses the reply', async () => {
  const {win, sent} = fakeWindow({'tab.new': '"t9"', 'tab.close': 'null'});
  const bridge = createBridge(win);
  assert.equal(win.quorl, bridge);
  assert.equal(await bridge.call('tab.new', {input: 'x', cmd: 'evil'}), 't9');
  assert.deepEqual(sent[0], {input: 'x', cmd: 'tab.new'});  // an argument cannot rename the command
  assert.equal(await bridge.call('tab.close', {id: 't9'}), null);
  await assert.rejects(bridge.call('no.such'), {code: 404, message: 'unknown command: no.such'});
  assert.equal(await bridge.send('no.such'), undefined);  // send never throws
  await assert.rejects(createBridge({}).call('state.get'), {code: 0});
});

test('state and events reach the listeners; the first state is asked for once', async () => {
  const {win, sent} = fakeWindow({'state.get': '{"activeSpaceId":"s1"}'});
  const bridge = createBridge(win);
  const seen = [];
  bridge.onState((s) => seen.push(s.activeSpaceId));
  await requestInitialState(bridge);
  assert.deepEqual(seen, ['s1']);
  win.quorl._state({activeSpaceId: 's2'});
  win.quorl._state('not a document');
  assert.deepEqual(seen, ['s1', 's2']);
  const late = [];
  bridge.onState((s) => late.push(s.activeSpaceId));  // a late listener gets the last state at once
  assert.deepEqual(late, ['s2']);
  const events = [];
  bridge.onEvent('open', (p) => events.push(p));
  win.quorl._event('open', {gen: 3});
  win.quorl._event('open', null);
  win.quorl._event('other', {gen: 4});
  assert.deepEqual(events, [{gen: 3}, {}]);
  // A push that came first is not replaced by the older answer.
  const second = fakeWindow({'state.get': '{"activeSpaceId":"old"}'});
  const b2 = createBridge(second.win);
  const pending = requestInitialState(b2);
  b2._state({activeSpaceId: 'new'});
  await pending;
  assert.equal(b2.state().activeSpaceId, 'new');
  assert.deepEqual(sent.map((r) => r.cmd), ['state.get']);
});

test('readiness answers carry the event generation, or 0 when it is not a whole number', async () => {
  const {win, sent} = fakeWindow({'sheet.ready': 'null', 'peek.ready': 'null', 'suggest.ready': 'null'});
  const bridge = createBridge(win);
  await answerReady(bridge, 'sheet.ready', {gen: 12});
  await answerReady(bridge, 'peek.ready', {gen: '12'});
  await answerReady(bridge, 'suggest.ready', {});
  // Further fields go along; they cannot change the generation.
  await answerReady(bridge, 'sheet.ready', {gen: 3}, {drawnAt: 1700000000000.5, gen: 99});
  assert.deepEqual(sent, [{gen: 12, cmd: 'sheet.ready'}, {gen: 0, cmd: 'peek.ready'}, {gen: 0, cmd: 'suggest.ready'},
    {drawnAt: 1700000000000.5, gen: 3, cmd: 'sheet.ready'}]);
});

test('texts: placeholders filled once, missing keys shown as keys, new revisions fetched', async () => {
  setLocalization({messages: {a: 'Hi {{name}}, {{name}}!', b: '{{x}}'}, revision: 1});
  assert.equal(t('a', {name: '{{x}}'}), 'Hi {{x}}, {{x}}!');
  assert.equal(t('missing.key'), 'missing.key');
  assert.equal(t('b', {}), '{{x}}');
  const {win} = fakeWindow({'localization.get': '{"messages":{"a":"Salut"},"revision":2}'});
  const bridge = createBridge(win);
  let redraws = 0;
  const follow = followLocalization(bridge, () => { redraws += 1; });
  follow({localization: {revision: 1}});
  assert.equal(redraws, 0);
  follow({localization: {revision: 2}});
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual([redraws, t('a'), localizationRevision()], [1, 'Salut', 2]);
});

// A push without the proxy node list keeps the list the page has; a page
// without one asks for the whole document rather than show no nodes.
test('a push that leaves the node list out keeps the one the page has', async () => {
  const whole = {proxy: {killSwitch: false, nodes: [{id: 'fresh'}]}};
  const {win, sent} = fakeWindow({'state.get': JSON.stringify(whole)});
  const bridge = createBridge(win);
  const seen = [];
  bridge.onState((state) => seen.push(state));

  bridge._state({proxy: {killSwitch: true, nodes: null}});
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(sent.map((r) => r.cmd), ['state.get']);
  assert.deepEqual(seen, [whole], 'the whole document, never a state without nodes');

  const nodes = [{id: 'a'}, {id: 'b'}];
  bridge._state({proxy: {killSwitch: false, nodes}});
  bridge._state({proxy: {killSwitch: true, nodes: null}, tabs: []});
  assert.equal(bridge.state().proxy.nodes, nodes, 'the same list, not a copy');
  assert.equal(bridge.state().proxy.killSwitch, true);
  assert.equal(seen.length, 3);
  assert.equal(sent.length, 1);
});
