// The first call that starts the browser against plain Chromium's cold start,
// at the same moment: round by round in turn, a bare headless Chromium with
// the peer benchmark's flags is started and driven over its DevTools pipe to
// a loaded blank page (as chromium_floor.mjs counts a cold start), and our
// `ombrix --mcp` is started on a fresh data folder with the MCP SDK and
// timed, as the benchmark times it, from the first tool call
// (ombrix_tab_open on the blank page) to its answer; initialize and the tool
// list come before and are not counted. A busy machine weighs on both alike.
//
//   node bench/peer/first_call_anchor.mjs [build/ombrix] [rounds]
//
// Needs the MCP SDK of ../shared/peer-bench (`npm run setup`, or PEER_BENCH_DIR).
// Prints the medians in ms (each round's figures in brackets) and their ratio.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const EXE = process.argv[2] || process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');
const N = Number(process.argv[3] || 5);
const PEERS_DIR = process.env.PEER_BENCH_DIR || '/tmp/peers';
const sdk = (p) => pathToFileURL(path.join(PEERS_DIR, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href;
const { Client } = await import(sdk('client/index.js'));
const { StdioClientTransport } = await import(sdk('client/stdio.js'));
const FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function plainChromium() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'first-call-chromium-'));
  const t0 = performance.now();
  const cr = spawn('/usr/lib/chromium/chromium', ['--headless', ...FLAGS, '--remote-debugging-pipe', `--user-data-dir=${dir}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  let buf = Buffer.alloc(0), nextId = 1; const waiting = new Map();
  cr.stdio[4].on('data', (d) => { buf = Buffer.concat([buf, d]); let i; while ((i = buf.indexOf(0)) >= 0) { const m = JSON.parse(buf.subarray(0, i).toString()); buf = buf.subarray(i + 1); if (m.id && waiting.has(m.id)) { waiting.get(m.id)(m); waiting.delete(m.id); } } });
  const send = (method, params = {}, sessionId) => new Promise((res) => { const id = nextId++; waiting.set(id, res); cr.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0'); });
  const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
  const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Runtime.evaluate', { expression: 'document.readyState' }, sessionId);
  const ms = performance.now() - t0;
  cr.kill('SIGKILL');
  await sleep(500);
  fs.rmSync(dir, { recursive: true, force: true });
  return ms;
}

async function ours() {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'first-call-ombrix-'));
  fs.writeFileSync(`${data}/mcp.json`, JSON.stringify({ enabled: true, configuredPort: 40000 + Math.floor(Math.random() * 20000) }));
  const client = new Client({ name: 'first-call-anchor', version: '1' }, { capabilities: {} });
  await client.connect(new StdioClientTransport({ command: EXE, args: ['--mcp'], env: { ...process.env, QUORL_USER_DATA_DIR: data }, stderr: 'ignore' }));
  await client.listTools();
  const t0 = performance.now();
  await client.callTool({ name: 'ombrix_tab_open', arguments: { url: 'about:blank', waitForLoad: true, timeoutMs: 20000 } }, undefined, { timeout: 90000 });
  const ms = performance.now() - t0;
  await client.close();
  // The browser's close button, then up to 10 s for it to end.
  try {
    const { pid } = JSON.parse(fs.readFileSync(`${data}/mcp.json`, 'utf8'));
    process.kill(pid, 'SIGTERM');
    for (let i = 0; i < 100; i++) { try { process.kill(pid, 0); } catch { break; } await sleep(100); }
  } catch { /* no browser */ }
  fs.rmSync(data, { recursive: true, force: true });
  return ms;
}

const rows = { chromium: [], ours: [] };
for (let i = 0; i < N; i++) {
  for (const side of i % 2 ? ['ours', 'chromium'] : ['chromium', 'ours']) {
    rows[side].push(side === 'ours' ? await ours() : await plainChromium());
    await sleep(300);
  }
}
const med = (a) => { const m = [...a].sort((x, y) => x - y); return m.length % 2 ? m[(m.length - 1) / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2; };
console.log(`${N} rounds; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const [k, v] of Object.entries(rows)) console.log(`${k.padEnd(9)} ${med(v).toFixed(0)} [${v.map((x) => x.toFixed(0)).join(' ')}]`);
console.log(`ratio ${(med(rows.ours) / med(rows.chromium)).toFixed(2)}`);
process.exit(0);
