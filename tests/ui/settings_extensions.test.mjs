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

// The extensions section over a bridge that answers each command with the
// next reply; every state push draws the section again, as the sheet does.
function extensionsPage(replies, state = fixtureState()) {
  const calls = [];
  const shared = {};
  let host = null;
  const draw = () => {
    host = new FakeElement('div');
    drawExtensions(ctx, host, state, shared);
  };
  const ctx = {
    run: () => {},
    bridge: {
      call: async (cmd, args) => { calls.push({cmd, args}); return replies.shift(); },
      state: () => state,
      _state: draw,
    },
  };
  draw();
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const buttonNamed = (text) => host.findAll((e) => e.tagName === 'BUTTON' && e.textContent === text)[0];
  return {
    calls,
    text: () => host.textContent,
    status: () => host.findAll((e) => e.className.startsWith('status'))[0].textContent,
    buttons: () => host.findAll((e) => e.tagName === 'BUTTON').map((e) => e.textContent),
    async press(text) {
      buttonNamed(text).listeners.click.forEach((fn) => fn({}));
      await settle();
    },
    async installPath(path) {
      host.findAll((e) => e.tagName === 'INPUT')[0].value = path;
      await this.press('Add extension');
    },
  };
}

// Install replies as the browser sends them: the message key and its names.
function reply(code, name, other, extra = {}) {
  return {code, message: '', name, ok: code === 'extensions.added', other, params: {name, other}, ...extra};
}

test('every install answer is said with its names filled in', async () => {
  const rows = [
    [reply('extensions.idTaken', 'Thief', 'Notes'), '“Thief” was not added: it claims the identity of the installed extension “Notes”'],
    [reply('extensions.replaceRefused', 'Thief', 'Notes'), '“Thief” was not added: it would replace the installed extension “Notes” and see its data. Remove “Notes” first to add it'],
    [reply('extensions.corrupt', '', ''), 'The package is damaged and could not be unpacked'],
    [reply('extensions.added', 'Notes', ''), '“Notes” was added'],
  ];
  for (const [answer, said] of rows) {
    const page = extensionsPage([answer]);
    await page.installPath('/home/me/package.zip');
    assert.deepEqual(page.calls, [{cmd: 'ext.installFile', args: {path: '/home/me/package.zip', ask: true}}]);
    assert.equal(page.status(), said);
    assert.ok(!page.text().includes('{{'), page.text());
  }
});

test('a package that would replace an installed extension waits for the person, "keep" first', async () => {
  const question = reply('extensions.replaceAsk', 'Thief', 'Notes', {confirm: 'token-1'});
  const page = extensionsPage([question, reply('extensions.notReplaced', 'Thief', 'Notes'),
    question, reply('extensions.added', 'Thief', '')]);
  await page.installPath('/home/me/thief.zip');
  assert.ok(page.text().includes('“Thief” carries the identity of the installed extension “Notes”'), page.text());
  const asked = page.buttons();
  // The safe answer comes first: the one a person's Enter takes.
  assert.ok(asked.indexOf('Keep “Notes”') >= 0 && asked.indexOf('Keep “Notes”') < asked.indexOf('Replace'), asked.join('|'));
  await page.press('Keep “Notes”');
  assert.deepEqual(page.calls[1], {cmd: 'ext.replace', args: {token: 'token-1', replace: false}});
  assert.equal(page.status(), '“Thief” was not added; “Notes” stays as it was');
  assert.ok(!page.buttons().includes('Replace'));

  await page.installPath('/home/me/thief.zip');
  await page.press('Replace');
  assert.deepEqual(page.calls[3], {cmd: 'ext.replace', args: {token: 'token-1', replace: true}});
  assert.equal(page.status(), '“Thief” was added');
});

test('a folder that moved is listed as not found and can be pointed at its new place', async () => {
  const state = fixtureState();
  state.extensions[0].missingFolder = '/home/me/dev/clipper';
  const page = extensionsPage([reply('extensions.relocated', 'Clipper', '')], state);
  assert.ok(page.text().includes('Folder not found: /home/me/dev/clipper'), page.text());
  // Not on the toolbar while it cannot load.
  assert.deepEqual(toolbarModel(state).extensions.map((e) => e.id), []);
  await page.press('Locate folder…');
  assert.deepEqual(page.calls, [{cmd: 'ext.relocate', args: {id, path: ''}}]);
  assert.equal(page.status(), '“Clipper” loads from its new folder after a restart');
});

test('each extension has an "Allow access to file URLs" switch, off until the person turns it on', () => {
  const state = fixtureState();
  const runs = [];
  const host = new FakeElement('div');
  drawExtensions({bridge: {}, run: (cmd, args) => { runs.push({cmd, args}); return Promise.resolve(null); }}, host, state, {});
  const row = host.findAll((e) => e.className === 'row' && e.textContent.includes('Allow access to file URLs'))[0];
  assert.ok(row, host.textContent);
  const input = row.findAll((e) => e.className === 'switch')[0];
  assert.equal(input.checked, false);
  input.checked = true;
  for (const fn of input.listeners.change) fn();
  assert.deepEqual(runs, [{cmd: 'ext.fileAccess', args: {id, value: true}}]);

  state.extensions[0].fileAccess = true;
  const again = new FakeElement('div');
  drawExtensions({bridge: {}, run: () => Promise.resolve(null)}, again, state, {});
  const shown = again.findAll((e) => e.className === 'row' && e.textContent.includes('Allow access to file URLs'))[0];
  assert.equal(shown.findAll((e) => e.className === 'switch')[0].checked, true);
});
