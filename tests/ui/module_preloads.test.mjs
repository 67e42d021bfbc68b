// The sidebar and toolbar pages name every module their entry script pulls
// in, so the page fetches them all at once instead of one import level
// after another. The list is kept by hand: this walks the real imports and
// catches a module added without its preload (or a preload left behind).
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import path from 'node:path';
import {uiDir} from './support/load.mjs';

// Every module reachable from `entry` by static imports, relative to the UI folder.
function importGraph(entry) {
  const seen = new Set();
  const walk = (file) => {
    if (seen.has(file)) return;
    seen.add(file);
    const text = readFileSync(path.join(uiDir, file), 'utf8');
    for (const m of text.matchAll(/^\s*(?:import|export)\b[^'"]*?from\s*['"]([^'"]+)['"]|^\s*import\s*['"]([^'"]+)['"]/gm)) {
      walk(path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1] || m[2])));
    }
  };
  walk(entry);
  seen.delete(entry);
  return [...seen].sort();
}

test('the first pages preload exactly the modules their entry script imports', () => {
  for (const page of ['sidebar', 'toolbar']) {
    const html = readFileSync(path.join(uiDir, page + '.html'), 'utf8');
    const entry = html.match(/<script type="module" src="([^"]+)"><\/script>/)[1];
    const preloads = [...html.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]).sort();
    const graph = importGraph(entry);
    assert.ok(graph.length > 5, page);
    assert.deepEqual(preloads, graph, page);
  }
});
