// The screenshot tool against its anchor, at the same moment: our browser's
// ombrix_page_screenshot (PNG) and a bare headless Chromium's
// Page.captureScreenshot of the same page at our view's size, round by round
// in turn so that a busy machine weighs on both alike. Each is timed twice a
// round:
//   - in the peer benchmark's sequence: right after navigate, snapshot,
//     click, fill and evaluate on a freshly loaded page (bare Chromium does
//     the same steps over its pipe: a read of the text, the button's click,
//     the field's focus and value, the title);
//   - idle: half a second later, with nothing changed on the page.
// A capture soon after a load and a change of the page costs Chromium more than one of a
// settled page, whoever asks: only the pair taken in the same state tells
// our own cost. Our calls go through the stdio bridge with the MCP SDK, as
// in the benchmark, when the SDK is installed (../shared/peer-bench:
// `npm run setup`, or PEER_BENCH_DIR), else over POST /mcp. From the
// browser's engine log it also takes the time Chromium spent on each of our
// captures (command written to result read); the rest is our own handling.
//
//   node bench/peer/screenshot_anchor.mjs [build/ombrix] [rounds]
//
// Prints the medians in ms, for each state: ours | of that, in Chromium | bare Chromium,
// and the CPU each side's Chromium spent per capture (all its processes;
// ours counts whatever else its workspace's pages did meanwhile).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromiumGroupUnder, groupCpuMs } from './group_cpu.mjs';
import { serveBenchPage } from './bench_page.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const EXE = process.argv[2] || process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');
const N = Number(process.argv[3] || 10);
const PEERS_DIR = process.env.PEER_BENCH_DIR || '/tmp/peers';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { server: srv, url } = await serveBenchPage();

// Bare Chromium over a DevTools pipe, with the benchmark's flags, at our view's size.
const FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shot-anchor-chromium-'));
const cr = spawn('/usr/lib/chromium/chromium', ['--headless', ...FLAGS, '--remote-debugging-pipe', `--user-data-dir=${dir}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
let buf = Buffer.alloc(0), nextId = 1, onLoad = null; const waiting = new Map();
cr.stdio[4].on('data', (d) => { buf = Buffer.concat([buf, d]); let i; while ((i = buf.indexOf(0)) >= 0) { const m = JSON.parse(buf.subarray(0, i).toString()); buf = buf.subarray(i + 1); if (m.method === 'Page.loadEventFired' && onLoad) { onLoad(); onLoad = null; } if (m.id && waiting.has(m.id)) { waiting.get(m.id)(m); waiting.delete(m.id); } } });
const send = (method, params = {}, sessionId) => new Promise((res) => { const id = nextId++; waiting.set(id, res); cr.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0'); });
const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
const S = (m, p) => send(m, p, sessionId);
await S('Page.enable');
// Each capture's wall time, and the CPU its Chromium spent meanwhile.
let bareCpu = 0;
const bareShot = async () => {
  const cpu = groupCpuMs(cr.pid);
  const t = performance.now();
  await S('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
  const ms = performance.now() - t;
  bareCpu = groupCpuMs(cr.pid) - cpu;
  return ms;
};
const bareEval = (expression) => S('Runtime.evaluate', { expression, returnByValue: true });
async function bareRound(i) {
  const loaded = new Promise((r) => { onLoad = r; });
  await S('Page.navigate', { url: `${url}?bare=${i}` });
  await loaded;
  await bareEval('document.body.innerText.length');
  await bareEval('(() => { const b = document.getElementById("go"); b.scrollIntoView({block: "center", inline: "center", behavior: "instant"}); b.focus({preventScroll: true}); b.click(); })()');
  await bareEval('(() => { const q = document.getElementById("q"); q.scrollIntoView({block: "center", inline: "center", behavior: "instant"}); q.focus(); q.value = "hello bench"; q.dispatchEvent(new Event("input", {bubbles: true})); q.dispatchEvent(new Event("change", {bubbles: true})); })()');
  await bareEval('document.title');
  return bareShot();
}

// Our browser, started on a fresh data folder with its engine log on.
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'shot-anchor-ombrix-'));
fs.writeFileSync(`${data}/mcp.json`, JSON.stringify({ enabled: true, configuredPort: 40000 + Math.floor(Math.random() * 20000) }));
const ob = spawn(EXE, [], { env: { ...process.env, QUORL_USER_DATA_DIR: data, QUORL_DEBUG_VIEWS: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
const t0 = performance.now(); const log = [];
let ebuf = '';
ob.stderr.on('data', (d) => { ebuf += d; let i; while ((i = ebuf.indexOf('\n')) >= 0) { log.push([performance.now() - t0, ebuf.slice(0, i)]); ebuf = ebuf.slice(i + 1); } });
const cfg = () => JSON.parse(fs.readFileSync(`${data}/mcp.json`, 'utf8'));
for (;;) { try { const c = cfg(); if (c.token) { await new Promise((res, rej) => { const s = net.connect(c.port, '127.0.0.1', () => { s.end(); res(); }); s.on('error', rej); }); break; } } catch {} await sleep(20); }
let call = async (name, args) => {
  const c = cfg();
  const r = await fetch(`http://127.0.0.1:${c.port}/mcp`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${c.token}` }, body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }) });
  return (await r.json()).result;
};
let via = 'POST /mcp';
let client = null;
try {
  const sdk = (p) => pathToFileURL(path.join(PEERS_DIR, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href;
  const { Client } = await import(sdk('client/index.js'));
  const { StdioClientTransport } = await import(sdk('client/stdio.js'));
  client = new Client({ name: 'screenshot-anchor', version: '1' }, { capabilities: {} });
  await client.connect(new StdioClientTransport({ command: EXE, args: ['--mcp'], env: { ...process.env, QUORL_USER_DATA_DIR: data }, stderr: 'ignore' }));
  call = (name, args) => client.callTool({ name, arguments: args });
  via = 'the stdio bridge (MCP SDK)';
} catch {
  // no SDK: straight over HTTP
}
const tab = (await call('ombrix_tab_open', { url, waitForLoad: true, timeoutMs: 20000 })).structuredContent.tabId;
// Bare Chromium's view takes our view's size, whatever the window gives it.
const [viewWidth, viewHeight] = (await call('ombrix_page_eval', { tabId: tab, expression: '[innerWidth, innerHeight]' })).structuredContent.result;
await S('Emulation.setDeviceMetricsOverride', { width: viewWidth, height: viewHeight, deviceScaleFactor: 1, mobile: false });
const refOf = (text, role, name) => { for (const l of text.split('\n')) if (l.includes(role) && l.includes(`"${name}"`)) return Number(l.match(/\[(\d+)\]/)[1]); return 0; };
// Chromium's share of our last capture: from the command written to its result read.
const inChromium = (mark) => {
  const seg = log.slice(mark);
  const s = seg.find(([, l]) => l.includes('"method":"Page.captureScreenshot"'));
  const id = s && s[1].match(/"id":(\d+),"method":"Page.captureScreenshot"/)[1];
  const e = id && seg.find(([, l]) => l.includes(`result #${id} (`));
  return s && e ? e[0] - s[0] : undefined;
};
// The workspace's Chromium (the UI pages' one, if any, runs on a temporary folder).
const ourGroup = chromiumGroupUnder(path.join(data, 'Account-'));
async function ourShot() {
  const mark = log.length;
  const cpu = groupCpuMs(ourGroup);
  const t = performance.now();
  await call('ombrix_page_screenshot', { tabId: tab, format: 'png' });
  const ms = performance.now() - t;
  const cpuMs = groupCpuMs(ourGroup) - cpu;
  await sleep(20);  // the log line of the result may trail the reply
  return [ms, inChromium(mark), cpuMs];
}
async function ourRound(i) {
  await call('ombrix_tab_navigate', { tabId: tab, url: `${url}?ours=${i}`, waitForLoad: true });
  const text = (await call('ombrix_page_snapshot', { tabId: tab })).content[0].text;
  await call('ombrix_page_click', { tabId: tab, ref: refOf(text, 'button', 'Submit') });
  await call('ombrix_page_fill', { tabId: tab, ref: refOf(text, 'textbox', 'Search query'), value: 'hello bench' });
  await call('ombrix_page_eval', { tabId: tab, expression: 'document.title' });
  return ourShot();
}

const rows = { sequence: { ours: [], oursChromium: [], bare: [], oursCpu: [], bareCpu: [] }, idle: { ours: [], oursChromium: [], bare: [], oursCpu: [], bareCpu: [] } };
const record = (state, [ms, chromium, cpu]) => { rows[state].ours.push(ms); rows[state].oursCpu.push(cpu); if (chromium !== undefined) rows[state].oursChromium.push(chromium); };
await ourRound(-1); await bareRound(-1);  // warm-up
for (let i = 0; i < N; i++) {
  const oursFirst = i % 2 === 0;
  for (const side of oursFirst ? ['ours', 'bare'] : ['bare', 'ours']) {
    if (side === 'ours') {
      record('sequence', await ourRound(i));
      await sleep(500);
      record('idle', await ourShot());
    } else {
      rows.sequence.bare.push(await bareRound(i));
      rows.sequence.bareCpu.push(bareCpu);
      await sleep(500);
      rows.idle.bare.push(await bareShot());
      rows.idle.bareCpu.push(bareCpu);
    }
  }
}
const med = (a) => { const m = [...a].sort((x, y) => x - y); return m.length ? (m.length % 2 ? m[(m.length - 1) / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2).toFixed(1) : 'n/a'; };
console.log(`ours through ${via}; view ${viewWidth}x${viewHeight}; ${N} rounds; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const mean = (a) => (a.length ? a.reduce((x, y) => x + y, 0) / a.length : NaN).toFixed(1);
for (const [state, r] of Object.entries(rows)) {
  console.log(`${state.padEnd(8)} ours ${med(r.ours)} | of that, in Chromium ${med(r.oursChromium)} | bare Chromium ${med(r.bare)}` +
              `   (Chromium CPU per capture, mean: ours ${mean(r.oursCpu)} | bare ${mean(r.bareCpu)})`);
}
try { await client?.close(); } catch { /* gone */ }
process.kill(-cr.pid, 'SIGKILL'); srv.close();
// The browser writes its session on the way out: its folder goes once it has ended.
const ended = new Promise((r) => ob.once('exit', r));
ob.kill('SIGTERM');
await Promise.race([ended, sleep(15000)]);
for (const d of [dir, data]) fs.rmSync(d, { recursive: true, force: true });
process.exit(0);
