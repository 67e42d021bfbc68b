// Sheet dialogs mounted over a minimal node document with a recording
// context: what a person sees in them and what their keys send.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, useEnglish} from './support/load.mjs';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

await useEnglish();
const {FakeElement} = installFakeDom();
const {mountFind} = await import('../../ui/sheet/flows.js');
const {mountFolder, mountPageDialog} = await import('../../ui/sheet/dialogs.js');
const {mountPrint} = await import('../../ui/sheet/print.js');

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

// A page's question: its title is built from the origin the browser names
// (never the page's text), and Return does what the focused button does.
test('page question: the title names the origin, and Return on Cancel answers Cancel', () => {
  const keys = [];
  document.addEventListener = (type, fn) => { if (type === 'keydown') keys.push(fn); };
  document.removeEventListener = (type, fn) => { const at = keys.indexOf(fn); if (at >= 0) keys.splice(at, 1); };
  const titles = [
    [{origin: 'https://site.test'}, 'https://site.test says'],
    [{origin: 'https://site.test', embedded: true}, 'An embedded page on https://site.test says'],
    [{origin: ''}, 'This page says'],
    [{origin: 'https://site.test', embedded: 'yes'}, 'https://site.test says'],
  ];
  for (const [payload, title] of titles) {
    const ctx = fakeContext({id: 1, type: 'confirm', ...payload});
    mountPageDialog(ctx).dispose();
    assert.equal(ctx.title, title, JSON.stringify(payload));
  }

  const ctx = fakeContext({id: 7, type: 'confirm', origin: 'https://site.test'});
  const view = mountPageDialog(ctx);
  const [cancel, ok] = byTag(ctx.body, 'BUTTON');
  assert.equal(ok.className.includes('primary'), true);
  const enter = (target) => keys.forEach((fn) => fn({key: 'Enter', target, preventDefault() {}}));
  enter(cancel);
  assert.deepEqual(ctx.sent, [], 'the key is left to the focused button');
  fire(cancel, 'click');
  assert.deepEqual(ctx.sent.at(-1), ['pagedialog.answer', {id: 7, accept: false, text: '', mute: false}]);
  enter(ctx.body);
  assert.deepEqual(ctx.sent.at(-1), ['pagedialog.answer', {id: 7, accept: true, text: '', mute: false}]);
  view.dispose();
  assert.equal(keys.length, 0);
});

// The print sheet with the browser's answers to its two commands.
function printSheet(answers) {
  const ctx = fakeContext({tab: 't1', title: 'Quarterly report'});
  ctx.run = async (cmd, args) => {
    ctx.sent.push([cmd, args]);
    return answers[cmd];
  };
  const view = mountPrint(ctx);
  const [destination, layout] = byTag(ctx.body, 'SELECT');
  const [pages, background] = byTag(ctx.body, 'INPUT');
  const go = ctx.body.findAll((e) => e.className.includes('print-go'))[0];
  const status = ctx.body.findAll((e) => e.className.split(' ').includes('status'))[0];
  const note = ctx.body.findAll((e) => e.className.includes('print-note'))[0];
  return {ctx, view, destination, layout, pages, background, go, status, note};
}
const settle = () => new Promise((resolve) => setImmediate(resolve));

test('print: the printers the browser lists are offered beside PDF, the job goes as chosen, a refusal stays on the sheet', async () => {
  const answers = {
    'print.destinations': {service: true, printers: ['Office', 'Lab_Color'], default: 'Lab_Color'},
    'print.run': {ok: false, error: 'ui.print.sendFailed'},
  };
  const sheet = printSheet(answers);
  assert.equal(sheet.ctx.title, 'Print');
  assert.equal(sheet.note.textContent, 'Looking for printers…');
  await settle();
  assert.deepEqual(sheet.destination.children.map((o) => [o.value, o.textContent]),
    [['pdf', 'Save as PDF'], ['Office', 'Office'], ['Lab_Color', 'Lab_Color']]);
  assert.equal(sheet.destination.value, 'Lab_Color', 'the service\'s default printer');
  assert.equal(sheet.note.textContent, '');

  sheet.pages.value = ' 1-2, 5 ';
  sheet.layout.value = 'landscape';
  sheet.background.checked = true;
  fire(sheet.go, 'click');
  assert.equal(sheet.status.textContent, 'Printing…');
  await settle();
  assert.deepEqual(sheet.ctx.sent.at(-1),
    ['print.run', {tab: 't1', destination: 'Lab_Color', pages: '1-2, 5', landscape: true, background: true}]);
  assert.equal(sheet.status.textContent, 'The printer did not take the page.');
  assert.equal(sheet.ctx.closed, false);

  answers['print.run'] = {ok: true, path: '/home/u/Downloads/Quarterly report.pdf'};
  sheet.destination.value = 'pdf';
  fire(sheet.pages, 'keydown', {key: 'Enter'});
  await settle();
  assert.equal(sheet.ctx.sent.at(-1)[1].destination, 'pdf');
  assert.equal(sheet.ctx.closed, true);
});

test('print: with no print service, or one without printers, only PDF is offered and the sheet says why', async () => {
  const cases = [
    [{service: false, printers: [], default: ''}, 'No print service answers on this computer: the page can be saved as a PDF.'],
    [{service: true, printers: [], default: ''}, 'The print service lists no printers: the page can be saved as a PDF.'],
    [undefined, 'No print service answers on this computer: the page can be saved as a PDF.'],
  ];
  for (const [answer, why] of cases) {
    const sheet = printSheet({'print.destinations': answer});
    await settle();
    assert.deepEqual(sheet.destination.children.map((o) => o.value), ['pdf']);
    assert.equal(sheet.destination.value, 'pdf');
    assert.equal(sheet.note.textContent, why);
  }
});
