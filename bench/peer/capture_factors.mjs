// What makes a PNG capture of the benchmark's page cost more in our
// browser's Chromium than in a bare one: several bare headless Chromiums,
// each given one more piece of what our engine does (its launch switches,
// its per-page DevTools setup, a second tab in a window of its own whose
// search field holds the focus), timed round by round in turn on the same
// page in the benchmark's two states (right after navigate and the
// snapshot/click/fill/evaluate steps; idle, half a second later).
//
//   node bench/peer/capture_factors.mjs [rounds] [variant,...]
//   FLAG_VARIANTS='{"name": ["--switch", ...]}'   adds variants: bare plus those switches
//
// Prints per variant and state the median wall time of a capture and the
// mean CPU its Chromium spent on it, in ms.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { groupCpuMs } from './group_cpu.mjs';
import { serveBenchPage } from './bench_page.mjs';

const N = Number(process.argv[2] || 10);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A page like our new-tab page: a search field that takes the focus.
const SEARCH_PAGE = '<!doctype html><title>New Tab</title><body style="background:#eef"><input id="search" type="search" autofocus placeholder="Search"></body>';
const { server: srv, url } = await serveBenchPage({ '/search': SEARCH_PAGE });

const BENCH_FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const ENGINE_FLAGS = ['--disable-gpu', '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--password-store=basic', '--disable-background-timer-throttling',
  '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows', '--enable-unsafe-extension-debugging',
  '--no-sandbox', '--lang=en', '--accept-lang=en-US,en', '--no-proxy-server', '--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup'];

const VARIANTS = {
  bare: {},
  engineFlags: { engineFlags: true },
  pageSetup: { setup: true },
  ownWindow: { ownWindow: true },
  bgTab: { bgTab: true },
  bgTabNoFocusEmu: { bgTab: true, bgNoFocusEmulation: true },
  ours: { engineFlags: true, setup: true, ownWindow: true, bgTab: true },
  // The view sized by its window, with no device metrics override.
  windowSized: { windowSized: true },
  // Chromium's own choice of GPU path headless (SwiftShader through ANGLE).
  gpuDefault: { withoutFlags: ['--disable-gpu'] },
};
// The benchmark's state given time to settle before its capture.
for (const ms of [50, 100, 200, 400]) VARIANTS[`settle${ms}`] = { settleMs: ms };
// More variants: FLAG_VARIANTS='{"inProcessGpu": ["--in-process-gpu"]}' (bare plus those switches).
for (const [name, flags] of Object.entries(JSON.parse(process.env.FLAG_VARIANTS || '{}'))) VARIANTS[name] = { flags };
const chosen = (process.argv[3] || 'bare,engineFlags,pageSetup,bgTab,ours').split(',');

async function startChromium(v) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'capture-factors-'));
  const base = (v.engineFlags ? ENGINE_FLAGS : BENCH_FLAGS).filter((f) => !(v.withoutFlags || []).includes(f));
  const flags = [...base, ...(v.windowSized ? ['--window-size=1120,796'] : []), ...(v.flags || [])];
  const cr = spawn('/usr/lib/chromium/chromium', ['--headless', ...flags, '--remote-debugging-pipe', `--user-data-dir=${dir}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'], detached: true });
  let buf = Buffer.alloc(0), nextId = 1; const waiting = new Map(); const loadWaiters = new Map();
  cr.stdio[4].on('data', (d) => {
    buf = Buffer.concat([buf, d]); let i;
    while ((i = buf.indexOf(0)) >= 0) {
      const m = JSON.parse(buf.subarray(0, i).toString()); buf = buf.subarray(i + 1);
      if (m.method === 'Page.loadEventFired' && loadWaiters.has(m.sessionId)) { loadWaiters.get(m.sessionId)(); loadWaiters.delete(m.sessionId); }
      if (m.method === 'Target.attachedToTarget' && m.params.waitingForDebugger) send('Runtime.runIfWaitingForDebugger', {}, m.params.sessionId);
      if (m.id && waiting.has(m.id)) { waiting.get(m.id)(m); waiting.delete(m.id); }
    }
  });
  const send = (method, params = {}, sessionId) => new Promise((res) => { const id = nextId++; waiting.set(id, res); cr.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0'); });
  const open = async (target, newWindow) => {
    const { result: { targetId } } = await send('Target.createTarget', { url: target, ...(newWindow ? { newWindow: true } : {}) });
    const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
    return sessionId;
  };
  const main = await open('about:blank', v.ownWindow);
  const S = (m, p) => send(m, p, main);
  await S('Page.enable');
  if (v.setup) {
    await Promise.all([
      S('Runtime.enable'), S('Inspector.enable'),
      S('Target.setAutoAttach', { autoAttach: true, flatten: true, waitForDebuggerOnStart: true }),
      S('Emulation.setFocusEmulationEnabled', { enabled: true }),
      S('Emulation.setDefaultBackgroundColorOverride', { color: { r: 255, g: 255, b: 255, a: 1 } }),
      S('Runtime.addBinding', { name: '__hook' }),
      S('Page.addScriptToEvaluateOnNewDocument', { source: '(() => { const send = globalThis.__hook; delete globalThis.__hook; addEventListener("DOMContentLoaded", () => send && send("{}")); })()' }),
      S('Page.addScriptToEvaluateOnNewDocument', { source: '(() => { const t = []; for (const e of ["mousedown", "keydown"]) addEventListener(e, (ev) => t.push(Date.now()), true); })()', runImmediately: true }),
      send('Fetch.enable', { handleAuthRequests: true, patterns: [{ requestStage: 'Request', urlPattern: 'https://*.invalid/*' }] }, main),
    ]);
  }
  if (v.bgTab) {
    const bg = await open(`${url}search`, true);
    if (!v.bgNoFocusEmulation) await send('Emulation.setFocusEmulationEnabled', { enabled: true }, bg);
  }
  return { cr, dir, S, send, main, loadWaiters, pgid: cr.pid };
}

async function sequenceShot(c, i, v) {
  const loaded = new Promise((r) => c.loadWaiters.set(c.main, r));
  await c.S('Page.navigate', { url: `${url}?i=${i}` });
  if (v.setup) await c.S('Page.bringToFront');
  await loaded;
  const ev = (expression) => c.S('Runtime.evaluate', { expression, returnByValue: true, ...(v.setup ? { userGesture: true } : {}) });
  await ev('document.body.innerText.length');
  await ev('(() => { const b = document.getElementById("go"); b.scrollIntoView({block: "center", inline: "center", behavior: "instant"}); b.focus({preventScroll: true}); b.click(); })()');
  await ev('(() => { const q = document.getElementById("q"); q.scrollIntoView({block: "center", inline: "center", behavior: "instant"}); q.focus(); q.value = "hello bench"; q.dispatchEvent(new Event("input", {bubbles: true})); q.dispatchEvent(new Event("change", {bubbles: true})); })()');
  await ev('document.title');
  if (v.settleMs) await sleep(v.settleMs);
  return shot(c);
}
async function shot(c) {
  const cpu0 = groupCpuMs(c.pgid);
  const t = performance.now();
  const r = await c.S('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
  if (!r.result) throw new Error(JSON.stringify(r));
  const ms = performance.now() - t;
  c.lastCpu = groupCpuMs(c.pgid) - cpu0;
  return ms;
}

const browsers = {};
for (const name of chosen) {
  browsers[name] = await startChromium(VARIANTS[name]);
  if (!VARIANTS[name].windowSized) await browsers[name].S('Emulation.setDeviceMetricsOverride', { width: 1120, height: 796, deviceScaleFactor: 1, mobile: false });
  await sequenceShot(browsers[name], -1, VARIANTS[name]);  // warm-up
  const size = (await browsers[name].S('Runtime.evaluate', { expression: '[innerWidth, innerHeight]', returnByValue: true })).result.result.value;
  if (size[0] !== 1120 || size[1] !== 796) console.log(`${name}: view ${size}`);
}
const rows = Object.fromEntries(chosen.map((n) => [n, { sequence: [], idle: [], sequenceCpu: [], idleCpu: [] }]));
for (let i = 0; i < N; i++) {
  const order = chosen.map((_, k) => chosen[(k + i) % chosen.length]);
  for (const name of order) {
    rows[name].sequence.push(await sequenceShot(browsers[name], i, VARIANTS[name]));
    rows[name].sequenceCpu.push(browsers[name].lastCpu);
    await sleep(500);
    rows[name].idle.push(await shot(browsers[name]));
    rows[name].idleCpu.push(browsers[name].lastCpu);
  }
}
const med = (a) => { const m = [...a].sort((x, y) => x - y); return (m.length % 2 ? m[(m.length - 1) / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2).toFixed(1); };
console.log(`${N} rounds, view 1120x796; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
const mean = (a) => (a.reduce((x, y) => x + y, 0) / a.length).toFixed(1);
console.log('wall: medians; CPU of the Chromium: means, ms');
for (const name of chosen) {
  const r = rows[name];
  console.log(`${name.padEnd(16)} sequence ${med(r.sequence).padStart(6)} (CPU ${mean(r.sequenceCpu).padStart(5)})  idle ${med(r.idle).padStart(6)} (CPU ${mean(r.idleCpu).padStart(5)})`);
}
for (const { pgid } of Object.values(browsers)) { try { process.kill(-pgid, 'SIGKILL'); } catch { /* gone */ } }
await sleep(300);
for (const { dir } of Object.values(browsers)) fs.rmSync(dir, { recursive: true, force: true });
srv.close();
process.exit(0);
