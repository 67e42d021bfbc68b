// Sheet dialogs mounted over a minimal node document with a recording
// context: what a person sees in them and what their keys send.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, useEnglish} from './support/load.mjs';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

await useEnglish();
const {FakeElement} = installFakeDom();
const {mountFind} = await import('../../ui/sheet/flows.js');
const {mountFolder} = await import('../../ui/sheet/dialogs.js');

// The sheet context (sheet.js) with a bridge that records what is sent and
// lets the test play the browser's events.
function fakeContext(payload) {
  const listeners = new Map();
  const sent = [];
  const ctx = {
    payload: payload || {},
    state: () => fixtureState(),
    body: new FakeElement('div'),
    title: '',
    closed: false,
    setTitle(text) { ctx.title = typeof text === 'function' ? text() : text; },
    close() { ctx.closed = true; },
    run: async (cmd, args) => { sent.push([cmd, args]); return {}; },
    bridge: {
      send: (cmd, args) => { sent.push([cmd, args]); },
      onEvent(name, fn) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(fn);
        return () => listeners.get(name).delete(fn);
      },
    },
    emit: (name, payload) => { for (const fn of listeners.get(name) || []) fn(payload); },
    sent,
  };
  return ctx;
}

const byTag = (root, tag) => root.findAll((e) => e.tagName === tag);
const fire = (node, type, event) => { for (const fn of node.listeners[type] || []) fn(Object.assign({preventDefault() {}}, event)); };

test('find: the bar shows "n of m", "No matches", nothing for an empty field, and stops listening when closed', () => {
  const ctx = fakeContext();
  const view = mountFind(ctx);
  const [input] = byTag(ctx.body, 'INPUT');
  const count = ctx.body.findAll((e) => e.className.includes('find-count'))[0];
  input.value = 'ab';
  fire(input, 'input');
  assert.deepEqual(ctx.sent.at(-1), ['find.query', {text: 'ab', forward: true, next: false}]);
  ctx.emit('findResult', {active: 1, count: 3, final: true});
  assert.equal(count.textContent, '1 of 3');
  fire(input, 'keydown', {key: 'Enter', shiftKey: true});
  assert.deepEqual(ctx.sent.at(-1), ['find.query', {text: 'ab', forward: false, next: true}]);
  ctx.emit('findResult', {active: 3, count: 3, final: true});
  assert.equal(count.textContent, '3 of 3');
  input.value = 'abz';
  fire(input, 'input');
  ctx.emit('findResult', {active: 0, count: 0, final: true});
  assert.equal(count.textContent, 'No matches');
  input.value = '';
  fire(input, 'input');
  assert.equal(count.textContent, '', 'no search, no count');
  view.dispose();
  input.value = 'ab';
  ctx.emit('findResult', {active: 1, count: 2, final: true});
  assert.equal(count.textContent, '', 'a closed bar hears nothing');
});

test('group and account dialogs: no stray text line, and Enter in the name creates', async () => {
  for (const payload of [{kind: 'group', spaceId: 's1'}, {kind: 'account', spaceId: 's1'}]) {
    const ctx = fakeContext(payload);
    mountFolder(ctx);
    assert.ok(!ctx.body.textContent.includes('null'), payload.kind + ': ' + ctx.body.textContent);
    const [name] = byTag(ctx.body, 'INPUT');
    name.value = ' Shopping ';
    fire(name, 'keydown', {key: 'Enter'});
    await new Promise((resolve) => setImmediate(resolve));
    const [cmd, args] = ctx.sent.at(-1) || [];
    assert.equal(cmd, 'folder.create', payload.kind);
    assert.equal(args.name, 'Shopping');
    assert.equal(args.isolated, payload.kind === 'account');
    assert.equal(ctx.closed, true);
  }
});
