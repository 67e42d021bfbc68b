// The screenshot tool against its anchor, at the same moment: our browser's
// ombrix_page_screenshot (PNG, over POST /mcp) and a bare headless Chromium's
// Page.captureScreenshot of the same page at our view's size, alternating
// call by call so that a busy machine weighs on both alike. From the
// browser's engine log it also takes the time Chromium spent on our capture
// (command written to result read), so the rest is our own handling.
//
//   node bench/peer/screenshot_anchor.mjs [build/ombrix] [calls]
//
// Prints the medians in ms: ours | of that, in Chromium | bare Chromium.
import { spawn } from 'node:child_process';
import http from 'node:http';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import os from 'node:os';
import { fileURLToPath } from 'node:url';
const here = path.dirname(fileURLToPath(import.meta.url));
const EXE = process.argv[2] || process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');
const N = Number(process.argv[3] || 10);
const links = Array.from({ length: 200 }, (_, i) => `<li><a href="/item/${i+1}">Item link number ${i+1}</a></li>`).join('\n');
const PAGE = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Trace Page</title><link rel="icon" href="data:,"></head><body><h1>Trace page</h1><p>One paragraph.</p><p>Another.</p><form id="f" onsubmit="return false"><label for="q">Search query</label><input id="q" name="q" type="text" placeholder="type here"><button id="go" type="button">Submit</button></form><p id="out" role="status">Not clicked yet</p><h2>Links</h2><ul>${links}</ul></body></html>`;
const srv = http.createServer((q, r) => { r.writeHead(200, { 'content-type': 'text/html', 'cache-control': 'no-store' }); r.end(PAGE); });
await new Promise((res) => srv.listen(0, '127.0.0.1', res));
const url = `http://127.0.0.1:${srv.address().port}/`;
// bare chromium
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shot-anchor-chromium-'));
const cr = spawn('/usr/lib/chromium/chromium', ['--headless', '--disable-gpu', '--no-first-run', '--no-sandbox', '--remote-debugging-pipe', `--user-data-dir=${dir}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
let buf = Buffer.alloc(0), nextId = 1; const waiting = new Map();
cr.stdio[4].on('data', (d) => { buf = Buffer.concat([buf, d]); let i; while ((i = buf.indexOf(0)) >= 0) { const m = JSON.parse(buf.subarray(0, i).toString()); buf = buf.subarray(i + 1); if (m.id && waiting.has(m.id)) { waiting.get(m.id)(m); waiting.delete(m.id); } } });
const send = (method, params = {}, sessionId) => new Promise((res) => { const id = nextId++; waiting.set(id, res); cr.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0'); });
const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
const S = (m, p) => send(m, p, sessionId);
await S('Page.enable');
await S('Emulation.setDeviceMetricsOverride', { width: 1120, height: 856, deviceScaleFactor: 1, mobile: false });
await S('Page.navigate', { url });
// ombrix
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'shot-anchor-ombrix-'));
fs.writeFileSync(`${data}/mcp.json`, JSON.stringify({ enabled: true, configuredPort: 40000 + Math.floor(Math.random() * 20000) }));
const ob = spawn(EXE, [], { env: { ...process.env, QUORL_USER_DATA_DIR: data, QUORL_DEBUG_VIEWS: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
const t0 = performance.now(); const log = [];
let ebuf = '';
ob.stderr.on('data', (d) => { ebuf += d; let i; while ((i = ebuf.indexOf('\n')) >= 0) { log.push([performance.now() - t0, ebuf.slice(0, i)]); ebuf = ebuf.slice(i + 1); } });
const cfg = () => JSON.parse(fs.readFileSync(`${data}/mcp.json`, 'utf8'));
for (;;) { try { const c = cfg(); if (c.token) { await new Promise((res, rej) => { const s = net.connect(c.port, '127.0.0.1', () => { s.end(); res(); }); s.on('error', rej); }); break; } } catch {} await new Promise((r) => setTimeout(r, 20)); }
async function call(name, args) {
  const c = cfg();
  const r = await fetch(`http://127.0.0.1:${c.port}/mcp`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${c.token}` }, body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }) });
  return (await r.json()).result;
}
const tab = (await call('ombrix_tab_open', { url, waitForLoad: true, timeoutMs: 20000 })).structuredContent.tabId;
await new Promise((r) => setTimeout(r, 4000));
const rows = { ours: [], oursChromium: [], bare: [] };
for (let i = 0; i < N; i++) {
  let t = performance.now();
  const mark = log.length;
  await call('ombrix_page_screenshot', { tabId: tab, format: 'png' });
  rows.ours.push(performance.now() - t);
  const seg = log.slice(mark);
  const s = seg.find(([, l]) => l.includes('"method":"Page.captureScreenshot"'));
  const id = s && s[1].match(/"id":(\d+),"method":"Page.captureScreenshot"/)[1];
  const e = id && seg.find(([, l]) => l.includes(`result #${id} (`));
  if (s && e) rows.oursChromium.push(e[0] - s[0]);
  t = performance.now();
  await S('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true });
  rows.bare.push(performance.now() - t);
}
const med = (a) => { const m = [...a].sort((x, y) => x - y); return m.length ? m[m.length >> 1].toFixed(1) : 'n/a'; };
console.log(Object.entries(rows).map(([k, v]) => `${k} ${med(v)}`).join(' | '));
ob.kill('SIGTERM'); cr.kill(); srv.close();
setTimeout(() => {
  for (const d of [dir, data]) fs.rmSync(d, { recursive: true, force: true });
  process.exit(0);
}, 2000);
