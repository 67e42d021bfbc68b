// Two launch setups of our browser's Chromium side by side in the peer
// benchmark's sequence (navigate, snapshot, click, fill, evaluate, PNG
// screenshot over POST /mcp), round by round in turn, so a busy machine
// weighs on both alike. A setup is the Chromium executable the engine starts
// (QUORL_CHROMIUM): a script that adds or removes switches before it execs
// /usr/lib/chromium/chromium tries a switch in the real program;
// "default" is the engine's own.
//
//   node bench/peer/launch_ab.mjs [rounds] [chromium-A|default] [chromium-B|default] [build/ombrix]
//
// Prints the median navigate and screenshot times of each, in ms.
import { spawn } from 'node:child_process'; import fs from 'node:fs'; import os from 'node:os'; import path from 'node:path'; import http from 'node:http'; import net from 'node:net';
import { fileURLToPath } from 'node:url';
import { serveBenchPage } from './bench_page.mjs';
const here = path.dirname(fileURLToPath(import.meta.url));
const N = Number(process.argv[2] || 10);
const SETUPS = [process.argv[3] || 'default', process.argv[4] || 'default'];
const EXE = process.argv[5] || process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { server: srv, url } = await serveBenchPage();
async function start(name, env) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'launch-ab-'));
  fs.writeFileSync(`${data}/mcp.json`, JSON.stringify({ enabled: true, configuredPort: 40000 + Math.floor(Math.random() * 20000) }));
  const ob = spawn(EXE, [], { env: { ...process.env, ...env, QUORL_USER_DATA_DIR: data }, stdio: 'ignore' });
  const cfg = () => JSON.parse(fs.readFileSync(`${data}/mcp.json`, 'utf8'));
  for (;;) { try { const c = cfg(); if (c.token) { await new Promise((res, rej) => { const s = net.connect(c.port, '127.0.0.1', () => { s.end(); res(); }); s.on('error', rej); }); break; } } catch {} await sleep(20); }
  const c = cfg();
  const call = async (name, args) => { const r = await fetch(`http://127.0.0.1:${c.port}/mcp`, { method: 'POST', headers: { 'content-type': 'application/json', authorization: `Bearer ${c.token}` }, body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name, arguments: args } }) }); return (await r.json()).result; };
  const tab = (await call('ombrix_tab_open', { url: 'about:blank', waitForLoad: true, timeoutMs: 20000 })).structuredContent.tabId;
  return { name, ob, data, call, tab, nav: [], shot: [] };
}
const refOf = (text, role, nm) => { for (const l of text.split('\n')) if (l.includes(role) && l.includes(`"${nm}"`)) return Number(l.match(/\[(\d+)\]/)[1]); return 0; };
async function round(s, i) {
  let t = performance.now(); await s.call('ombrix_tab_navigate', { tabId: s.tab, url: `${url}?${i}`, waitForLoad: true }); const nav = performance.now() - t;
  const text = (await s.call('ombrix_page_snapshot', { tabId: s.tab })).content[0].text;
  await s.call('ombrix_page_click', { tabId: s.tab, ref: refOf(text, 'button', 'Submit') });
  await s.call('ombrix_page_fill', { tabId: s.tab, ref: refOf(text, 'textbox', 'Search query'), value: 'hello bench' });
  await s.call('ombrix_page_eval', { tabId: s.tab, expression: 'document.title' });
  t = performance.now(); const r = await s.call('ombrix_page_screenshot', { tabId: s.tab, format: 'png' }); const shot = performance.now() - t;
  if (!r.content?.[1]?.data) throw new Error('no image');
  if (i >= 0) { s.nav.push(nav); s.shot.push(shot); }
}
const sides = [];
for (const [k, setup] of SETUPS.entries()) sides.push(await start(`${'AB'[k]}: ${path.basename(setup)}`, setup === 'default' ? {} : { QUORL_CHROMIUM: path.resolve(setup) }));
for (const s of sides) await round(s, -1);
for (let i = 0; i < N; i++) for (const s of (i % 2 ? sides : [...sides].reverse())) { await round(s, i); await sleep(100); }
const med = (a) => { const m = [...a].sort((x, y) => x - y); return (m.length % 2 ? m[(m.length - 1) / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2).toFixed(1); };
console.log(`${N} rounds; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const s of sides) console.log(`${s.name.padEnd(24)} navigate ${med(s.nav)}  screenshot ${med(s.shot)}`);
// Each browser writes its session on the way out: its folder goes once it has ended.
const ended = sides.map((s) => new Promise((r) => s.ob.once('exit', r)));
for (const s of sides) s.ob.kill('SIGTERM');
srv.close();
await Promise.race([Promise.all(ended), sleep(15000)]);
for (const s of sides) fs.rmSync(s.data, { recursive: true, force: true });
process.exit(0);
