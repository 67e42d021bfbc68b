// The settings sheet over a minimal node document: the proxy section leaves
// no stray text, and a language switched while the sheet is open reaches its
// section list as well as the section.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, locale, useEnglish} from './support/load.mjs';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

const i18n = await useEnglish();
const {FakeElement, FakeText} = installFakeDom();
const {drawProxy} = await import('../../ui/sheet/settings-proxy.js');
const {mountSettings} = await import('../../ui/sheet/settings.js');

function fakeContext(payload) {
  return {
    payload: payload || {},
    state: () => fixtureState(),
    body: new FakeElement('div'),
    setTitle() {},
    run: async () => ({}),
    bridge: {call: async () => ({}), send: async () => null, state: () => null},
  };
}

// Text nodes directly below `root` and below every element in it.
function strayTexts(root) {
  return [root, ...root.findAll(() => true)]
    .flatMap((e) => e.childNodes.filter((c) => c instanceof FakeText).map((c) => c.data))
    .filter((text) => text === 'null' || text === 'undefined');
}

test('the proxy section shows no "null" line, with and without notices', () => {
  for (const notices of [[], [{key: 'ui.proxy.coreMissing'}]]) {
    const state = fixtureState();
    if (state.proxy) state.proxy.notices = notices;
    const host = new FakeElement('div');
    drawProxy(fakeContext(), host, state, {});
    assert.deepEqual(strayTexts(host), []);
    assert.ok(host.childNodes.length > 0);
  }
});

test('a language switched while Settings is open renames its sections', () => {
  const ctx = fakeContext({section: 'general'});
  const view = mountSettings(ctx);
  const navLabels = () => ctx.body.findAll((e) => e.className.includes('nav-btn')).map((b) => b.textContent);
  const english = navLabels();
  assert.ok(english.includes(locale('en')['ui.settings.general']));
  try {
    const zh = locale('zh-CN');
    i18n.setLocalization({messages: {...locale('en'), ...zh}, revision: 2, language: 'zh-CN'});
    view.update();
    const chinese = navLabels();
    assert.equal(chinese.length, english.length);
    assert.ok(chinese.includes(zh['ui.settings.general']), chinese.join(', '));
    assert.notDeepEqual(chinese, english);
    // The chosen section stays chosen.
    const on = ctx.body.findAll((e) => e.className.includes('nav-btn') && e.className.includes(' on'));
    assert.deepEqual(on.map((b) => b.dataset.section), ['general']);
  } finally {
    i18n.setLocalization({messages: locale('en'), revision: 1, language: 'en'});
  }
});

// The kill switch over a store whose states reach the page late: the box
// shows each click at once and keeps it through states made before the
// browser answered; the changes go out in click order; once answered, the
// next state decides.
test('a protection switch shows the last click until a state after its answer', async () => {
  const sent = [];
  const answers = [];
  const stateWith = (killSwitch) => {
    const state = fixtureState();
    state.proxy = {...(state.proxy || {}), killSwitch};
    return state;
  };
  let current = stateWith(false);
  const ctx = fakeContext();
  ctx.run = (cmd, args) => {
    sent.push([cmd, args]);
    return new Promise((resolve) => answers.push(resolve));
  };
  ctx.bridge = {call: async () => ({}), send: async () => null, state: () => current};
  const shared = {};
  const draw = () => {
    const host = new FakeElement('div');
    drawProxy(ctx, host, current, shared);
    const label = i18n.t('ui.proxy.killSwitch');
    return host.findAll((e) => e.className === 'row').find((r) => r.childNodes[0].textContent === label).childNodes[1];
  };
  const click = (box) => {
    box.checked = !box.checked;
    for (const fn of box.listeners.change || []) fn();
  };
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  click(draw());                                   // on
  assert.equal(draw().checked, true, 'a state from before the click');
  current = stateWith(false);                      // another one, still from before
  const box = draw();
  assert.equal(box.checked, true);
  click(box);                                      // off, a second later
  current = stateWith(true);                       // the first change lands
  assert.equal(draw().checked, false);
  assert.deepEqual(sent.map(([, args]) => args), [{key: 'killSwitch', value: true}, {key: 'killSwitch', value: false}]);

  answers.shift()(true);
  await settle();
  current = stateWith(true);
  assert.equal(draw().checked, false, 'one change still unanswered');
  answers.shift()(true);
  await settle();
  assert.equal(draw().checked, false, 'the state it was answered with is no newer');
  current = stateWith(false);
  assert.equal(draw().checked, false);
  current = stateWith(true);                       // changed since, by someone else
  assert.equal(draw().checked, true, 'after its answer the state decides');
});

// Ten thousand nodes of one subscription: the section holds the rows in view
// and a few more, draws others as the list scrolls, keeps the scroll through
// a redraw, and shows the editor of a node picked from the window.
test('a long node list holds only the rows in view', () => {
  const state = fixtureState();
  const template = state.proxy.nodes[0];
  state.proxy.nodes = Array.from({length: 10000}, (_, i) => ({...template, id: 'big' + i, name: 'Node ' + i, subscriptionId: 'sub1'}));
  const ctx = fakeContext();
  ctx.bridge = {call: async () => ({}), send: async () => null, state: () => state, _state() {}};
  const shared = {};
  const draw = () => {
    const host = new FakeElement('div');
    drawProxy(ctx, host, state, shared);
    return host;
  };
  const names = (host) => host.findAll((e) => e.className.includes('node-name')).map((e) => e.textContent);

  let host = draw();
  const first = names(host);
  assert.ok(first.length > 10 && first.length < 60, String(first.length));
  assert.equal(first[0], 'Node 0');
  const box = host.findAll((e) => e.className.includes('node-window'))[0];
  box.scrollTop = 34 * 5000;
  for (const fn of box.listeners.scroll || []) fn();
  const scrolled = names(host);
  assert.ok(scrolled.includes('Node 5000') && !scrolled.includes('Node 0'), scrolled.join());
  assert.ok(scrolled.length < 60);

  host = draw();  // the next state push
  assert.ok(names(host).includes('Node 5000'), 'the scroll is kept');
  assert.equal(host.findAll((e) => e.className.includes('node-window'))[0].scrollTop, 34 * 5000);

  const edit = host.findAll((e) => e.className.includes('edit-node'))[3];
  for (const fn of edit.listeners.click || []) fn();
  host = draw();
  const editor = host.findAll((e) => e.className === 'node-editor');
  assert.equal(editor.length, 1);
  assert.ok(names(host).length < 60);
});
