// Plain Chromium's own floor under three of the peer benchmark's operations,
// driven over a bare DevTools pipe with no library and no MCP server: a cold
// start to a loaded about:blank page (what "first browser call" cannot beat),
// navigate + load of the bench's page, and a PNG capture of it at the bench's
// viewport (1280x720) with the bench's Chromium flags. Every MCP server in the
// benchmark pays at least these; a goal below them is out of reach for all.
//
//   node bench/peer/chromium_floor.mjs [rounds]     # medians in ms, as JSON
import { spawn } from 'node:child_process'; import fs from 'node:fs'; import os from 'node:os'; import path from 'node:path'; import { serveBenchPage } from './bench_page.mjs';
const { server: srv, url } = await serveBenchPage();
const FLAGS = ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const med = (a) => { const m = [...a].sort((x, y) => x - y); return m[m.length >> 1]; };
async function round() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'floor-'));
  const t0 = performance.now();
  const cr = spawn('/usr/lib/chromium/chromium', ['--headless', ...FLAGS, '--remote-debugging-pipe', `--user-data-dir=${dir}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  let buf = Buffer.alloc(0), nextId = 1, onLoad = null; const waiting = new Map();
  cr.stdio[4].on('data', (d) => { buf = Buffer.concat([buf, d]); let i; while ((i = buf.indexOf(0)) >= 0) { const m = JSON.parse(buf.subarray(0, i).toString()); buf = buf.subarray(i + 1); if (m.method === 'Page.loadEventFired' && onLoad) { onLoad(); onLoad = null; } if (m.id && waiting.has(m.id)) { waiting.get(m.id)(m); waiting.delete(m.id); } } });
  const send = (method, params = {}, sessionId) => new Promise((res) => { const id = nextId++; waiting.set(id, res); cr.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + '\0'); });
  const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
  const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
  const S = (m, p) => send(m, p, sessionId);
  await S('Runtime.evaluate', { expression: 'document.readyState' });
  const cold = performance.now() - t0;
  await S('Page.enable');
  await S('Emulation.setDeviceMetricsOverride', { width: 1280, height: 720, deviceScaleFactor: 1, mobile: false });
  const nav = [], shot = [];
  for (let i = 0; i < 12; i++) {
    const t = performance.now(); const loaded = new Promise((r) => { onLoad = r; });
    await S('Page.navigate', { url: url + '?i=' + i }); await loaded; nav.push(performance.now() - t);
  }
  await new Promise((r) => setTimeout(r, 500));
  for (let i = 0; i < 15; i++) {
    const t = performance.now(); await S('Page.captureScreenshot', { format: 'png', optimizeForSpeed: true }); shot.push(performance.now() - t);
  }
  cr.kill('SIGKILL'); await new Promise((r) => setTimeout(r, 300)); fs.rmSync(dir, { recursive: true, force: true });
  return { cold, nav: med(nav), shot: med(shot) };
}
const rows = []; for (let i = 0; i < Number(process.argv[2] || 3); i++) rows.push(await round());
console.log(JSON.stringify({ cold: med(rows.map((r) => r.cold)).toFixed(0), navigate: med(rows.map((r) => r.nav)).toFixed(1), screenshot: med(rows.map((r) => r.shot)).toFixed(1) }));
srv.close(); process.exit(0);
