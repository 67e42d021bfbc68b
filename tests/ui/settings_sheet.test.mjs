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
