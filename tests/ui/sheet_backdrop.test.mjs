// The sheet's backdrop over a minimal node document: which pictures it
// shows, and when an open may count its backdrop as drawn.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {installFakeDom} from '../../bench/ui/fake_dom.mjs';

const {FakeElement} = installFakeDom();
const {createBackdrop} = await import('../../ui/sheet/backdrop.js');

// Pictures decode when the test says so: decodes[src] resolves them.
const decodes = {};
FakeElement.prototype.decode = function decode() {
  const src = this.getAttribute('src');
  return new Promise((resolve) => { (decodes[src] = decodes[src] || []).push(resolve); });
};
const finishDecoding = (src) => (decodes[src] || []).splice(0).forEach((resolve) => resolve());
const piece = (name, x) => ({src: 'ombrix://ui/backdrop/' + name, x, y: 0, w: 100, h: 50});
const shownSources = (container) => container.children.map((img) => img.getAttribute('src'));
// Whether `promise` settles within a few turns of the event loop.
const settles = (promise) => Promise.race([promise.then(() => true), new Promise((r) => setTimeout(() => r(false), 20))]);

async function shownBackdrop(names) {
  const container = new FakeElement('div');
  const backdrop = createBackdrop(container);
  const drawn = backdrop.draw(names.map((name, i) => piece(name, i * 100)));
  names.forEach((name) => finishDecoding('backdrop/' + name));
  await drawn;
  return {container, backdrop};
}

test('a backdrop of the pictures already shown, in their order, is drawn at once and the pictures stay put', async () => {
  const {container, backdrop} = await shownBackdrop(['sidebar.jpg', 'tab.jpg']);
  const before = container.children;
  let replaced = false;
  container.replaceChildren = () => { replaced = true; };

  // Moved, not decoded again: nothing to wait for, and the same pictures
  // are not put back (the page would paint an identical picture again).
  assert.equal(await settles(backdrop.draw([piece('sidebar.jpg', 0), piece('tab.jpg', 240)])), true);
  assert.equal(replaced, false);
  assert.deepEqual(container.children, before);
  assert.equal(container.children[1].style.left, '240px');
});

test('a backdrop with a new picture shows once that picture is decoded, unless a newer backdrop came meanwhile', async () => {
  for (const newer of [false, true]) {
    const {container, backdrop} = await shownBackdrop(['sidebar.jpg', 'tab.jpg']);
    const drawn = backdrop.draw([piece('sidebar.jpg', 0), piece('tab-2.jpg', 240)]);
    // The old pictures stay until the new one can be shown whole.
    assert.equal(await settles(drawn), false, `newer=${newer}`);
    assert.deepEqual(shownSources(container), ['backdrop/sidebar.jpg', 'backdrop/tab.jpg']);

    if (newer) await backdrop.draw([piece('sidebar.jpg', 0), piece('tab.jpg', 240)]);
    finishDecoding('backdrop/sidebar.jpg');
    finishDecoding('backdrop/tab-2.jpg');
    await drawn;
    assert.deepEqual(shownSources(container),
                     newer ? ['backdrop/sidebar.jpg', 'backdrop/tab.jpg'] : ['backdrop/sidebar.jpg', 'backdrop/tab-2.jpg'],
                     `newer=${newer}`);
  }
});
