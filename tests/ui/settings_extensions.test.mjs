// Settings → Extensions and the toolbar over a minimal node document: absent
// parts leave no "null" text behind, and extension icons are asked for where
// a UI page can load them.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {fixtureState, useEnglish} from './support/load.mjs';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

await useEnglish();
const {FakeElement} = installFakeDom();
const {drawExtensions} = await import('../../ui/sheet/settings-services.js');
const {toolbarModel} = await import('../../ui/shared/model/toolbar.js');

const id = 'abcdefghijklmnopabcdefghijklmnop';

test('the extensions section draws without a restart notice, with relative icon addresses', () => {
  for (const restart of [false, true]) {
    const state = fixtureState();
    state.extensionsRestart = restart;
    const host = new FakeElement('div');
    drawExtensions({bridge: {}, run: () => {}}, host, state, {});
    assert.ok(host.childNodes.every((node) => node !== null && node !== undefined));
    assert.ok(!host.textContent.startsWith('null'));
    const icons = host.findAll((e) => e.tagName === 'IMG' || e.tagName === 'img');
    assert.deepEqual(icons.map((e) => e.getAttribute('src')), ['ext-icon/' + id]);
  }
});

test('toolbar buttons load the icon from the UI page\'s own origin', () => {
  const m = toolbarModel(fixtureState());
  const blocker = m.extensions.find((e) => e.id === id);
  assert.equal(blocker.icon, 'ext-icon/' + id);
});
