// How long the sidebar and toolbar take to turn a state of 1,000 tabs into
// their DOM (view model + renderer, into a minimal node document). The goal
// is 50 ms per state; this prints the figures and does not fail on them.
//   node bench/ui/render_bench.mjs
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import path from 'node:path';
import {performance} from 'node:perf_hooks';
import {installFakeDom} from './fake_dom.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const {FakeElement} = installFakeDom();
const {sidebarModel} = await import(path.join(root, 'ui/shared/model/sidebar.js'));
const {toolbarModel} = await import(path.join(root, 'ui/shared/model/toolbar.js'));
const {renderSpaces, renderTree} = await import(path.join(root, 'ui/sidebar-view.js'));

export function bigState(tabCount) {
  const state = JSON.parse(readFileSync(path.join(root, 'tests/ui/fixtures/state.json'), 'utf8'));
  const folders = [];
  for (let f = 0; f < 40; f++) {
    folders.push({collapsed: f % 5 === 0, color: '#5b8def', depth: f % 4 === 3 ? 2 : 1, id: 'bf' + f, isolated: f % 7 === 0, name: 'Folder ' + f,
      parentId: f % 4 === 3 ? 'bf' + (f - 1) : '', proxy: '', resolvedProxy: state.folders[0].resolvedProxy, spaceId: 's1', tabCount: 0});
  }
  const tabs = [];
  for (let i = 0; i < tabCount; i++) {
    tabs.push({favicon: '', folderId: i % 3 === 0 ? '' : 'bf' + (i % 40), host: 'h' + i + '.example.test', id: 'bt' + i, loading: i % 50 === 0,
      newtab: false, pinned: i < 8, session: 's1', sleeping: i % 2 === 0, spaceId: 's1', title: 'Tab number ' + i + ' <b>x</b>', url: 'https://h' + i + '.example.test/'});
  }
  return Object.assign(state, {folders, tabs, activeTabId: 'bt500'});
}

export function renderOnce(state) {
  const m = sidebarModel(state);
  const nodes = {spaces: new FakeElement('nav'), header: new FakeElement('div'), pinned: new FakeElement('div'), tree: new FakeElement('div')};
  renderSpaces(nodes.spaces, m);
  renderTree(nodes.header, nodes.pinned, nodes.tree, m);
  toolbarModel(state);
  return nodes;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const state = bigState(1000);
  for (let i = 0; i < 5; i++) renderOnce(state);  // warm up
  const times = [];
  for (let i = 0; i < 30; i++) {
    const copy = JSON.parse(JSON.stringify(state));  // each push is a new document
    const start = performance.now();
    renderOnce(copy);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p95 = times[Math.floor(times.length * 0.95)];
  console.log(`sidebar+toolbar, 1000 tabs: median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms (goal 50 ms)`);
}
