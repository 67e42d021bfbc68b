// How long the proxy section of the settings sheet takes to turn a state of
// 10,000 nodes into its DOM (view model + drawing, into a minimal node
// document), as at each state push while the sheet is open, and how many
// elements it makes. Goal: one frame (16 ms) past the page's parse of the
// document. Prints the figures and does not fail on them.
//   node bench/ui/settings_proxy_bench.mjs
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';
import {performance} from 'node:perf_hooks';
import {installFakeDom} from './fake_dom.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const {FakeElement} = installFakeDom();
const i18n = await import(path.join(root, 'ui/shared/i18n.js'));
i18n.setLocalization({messages: JSON.parse(readFileSync(path.join(root, 'ui/locales/en.json'), 'utf8')), revision: 1, language: 'en'});
const {drawProxy} = await import(path.join(root, 'ui/sheet/settings-proxy.js'));

const state = JSON.parse(readFileSync(path.join(root, 'tests/ui/fixtures/state.json'), 'utf8'));
const template = state.proxy.nodes[0];
state.proxy.nodes = Array.from({length: 10000}, (_, i) => ({...template, id: 'n' + i, name: 'Node ' + i, latency: i % 400}));
const ctx = {bridge: {call: async () => ({}), send: async () => null, state: () => state, _state() {}}, run: async () => ({})};
const shared = {};
const times = [];
let elements = 0;
for (let i = 0; i < 25; i++) {
  const copy = JSON.parse(JSON.stringify(state));  // each push is a new document
  const host = new FakeElement('div');
  const start = performance.now();
  drawProxy(ctx, host, copy, shared);
  if (i >= 5) times.push(performance.now() - start);
  elements = host.findAll(() => true).length;
}
times.sort((a, b) => a - b);
console.log(`proxy settings, 10000 nodes: median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, ` +
  `p95 ${times[Math.floor(times.length * 0.95)].toFixed(1)} ms, ${elements} elements`);
