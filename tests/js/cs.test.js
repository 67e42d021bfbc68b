'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { mockChrome, loadScript } = require('./shim_harness');

// A content-script world: `answer` plays the extension's pages and worker for
// runtime.sendMessage (a value, a function of the message, or 'error').
function load(answer) {
  const chrome = mockChrome();
  const sent = [];
  chrome.runtime.sendMessage = (message, callback) => {
    sent.push(message);
    const reply = typeof answer === 'function' ? answer(message) : answer;
    setImmediate(() => {
      if (reply === 'error') chrome.runtime.lastError = { message: 'Receiving end does not exist.' };
      if (reply !== 'never') callback(reply === 'error' ? undefined : reply);
      delete chrome.runtime.lastError;
    });
  };
  const g = loadScript('cs.js', { chrome });
  return { g, chrome, sent };
}

const sender = { id: 'abcdefghijklmnopabcdefghijklmnop', origin: 'chrome-extension://abcdefghijklmnopabcdefghijklmnop' };

test('deliver runs every listener and keeps the first response', async () => {
  const { g, chrome } = load();
  assert.deepEqual(await g.__ombrixDeliver({ q: 1 }, sender), { has: false, n: 0 });

  const seen = [];
  chrome.runtime.onMessage.addListener((message, from) => { seen.push([message, from.id]); });
  assert.deepEqual(await g.__ombrixDeliver({ q: 1 }, sender), { has: false, n: 1 });

  chrome.runtime.onMessage.addListener((message, from, respond) => respond({ answer: message.q }));
  chrome.runtime.onMessage.addListener((message, from, respond) => respond('late'));
  assert.deepEqual(await g.__ombrixDeliver({ q: 2 }, sender), { has: true, r: { answer: 2 }, n: 3 });
  assert.deepEqual(seen, [[{ q: 1 }, sender.id], [{ q: 2 }, sender.id]]);
  // Still registered with the engine too, so its own messages arrive.
  assert.equal(chrome.runtime.onMessage.listeners.length, 3);
});

test('deliver waits for answers given later or as a promise', async () => {
  const { g, chrome } = load();
  const later = (message, from, respond) => { setTimeout(() => respond('later'), 5); return true; };
  chrome.runtime.onMessage.addListener(later);
  assert.deepEqual(await g.__ombrixDeliver(null, sender), { has: true, r: 'later', n: 1 });
  chrome.runtime.onMessage.removeListener(later);

  const promised = async (message) => ({ got: message });
  chrome.runtime.onMessage.addListener(promised);
  assert.deepEqual(await g.__ombrixDeliver('m', sender), { has: true, r: { got: 'm' }, n: 1 });
  chrome.runtime.onMessage.removeListener(promised);

  chrome.runtime.onMessage.addListener(async () => { throw new Error('no'); });
  chrome.runtime.onMessage.addListener(() => { throw new Error('broken listener'); });
  assert.deepEqual(await g.__ombrixDeliver('m', sender), { has: false, n: 2 });
});

test('deliver ends after its time-out when a kept answer never comes', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { g, chrome } = load();
  chrome.runtime.onMessage.addListener(() => true);
  const result = g.__ombrixDeliver('m', sender);
  t.mock.timers.tick(10000);
  assert.deepEqual(await result, { has: false, n: 1 });
});

test('emit is true only when the extension took the event', async () => {
  const cases = [[true, true], [1, false], ['error', false], [undefined, false]];
  for (const [answer, expected] of cases) {
    const { g, sent } = load(answer);
    const payload = { __ombrix: 'event', name: 'tabs.onUpdated', args: [3, { status: 'loading' }, { id: 3 }] };
    assert.equal(await g.__ombrixEmit(payload), expected, String(answer));
    assert.deepEqual(sent, [payload]);
  }
  const { g, sent } = load(true);
  assert.equal(await g.__ombrixEmit({ name: 5 }), false);
  assert.deepEqual(sent, []);
});

test('emit and whoami end after their time-out without an answer', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const { g } = load('never');
  const emitted = g.__ombrixEmit({ name: 'action.onClicked', args: [] });
  const whoami = g.__ombrixWhoami();
  t.mock.timers.tick(10000);
  assert.equal(await emitted, false);
  assert.equal(await whoami, -1);
});

test('whoami asks the extension for this tab id', async () => {
  const asked = load((message) => (message.__ombrix === 'whoami' ? 12 : undefined));
  assert.equal(await asked.g.__ombrixWhoami(), 12);
  assert.deepEqual(asked.sent, [{ __ombrix: 'whoami' }]);
  assert.equal(await load('error').g.__ombrixWhoami(), -1);
  assert.equal(await load('12').g.__ombrixWhoami(), -1);
});

test('the functions are fixed and defined once', () => {
  const { g } = load();
  const deliver = g.__ombrixDeliver;
  loadScript('cs.js', g);
  assert.equal(g.__ombrixDeliver, deliver);
  assert.ok(!Object.keys(g).includes('__ombrixEmit'));
  assert.throws(() => { 'use strict'; g.__ombrixEmit = null; });
});
