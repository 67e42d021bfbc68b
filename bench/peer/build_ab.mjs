// Two builds of our browser side by side in the peer benchmark's sequence of
// calls, round by round in turn, so that a busy machine weighs on both alike:
// each round navigates to the benchmark's page, reads its snapshot, clicks the
// button, fills the field, evaluates the title and takes a PNG screenshot (in
// the sequence), then another one 300 ms later (idle). Besides the wall times
// it counts the CPU each build's workspace Chromium spent (all its processes,
// from /proc) on the calls before the screenshot and on each screenshot with
// the 300 ms after it: on a loaded machine the wall times stretch, the work
// much less, so a change that only moves time about shows in the CPU.
//
//   node bench/peer/build_ab.mjs build/ombrix-a build/ombrix-b [rounds]
//
// Each executable must lie in a build folder (it finds its UI pages beside
// itself): copy the other build's binary next to build/ombrix. Calls go over
// POST /mcp; the stdio bridge adds about half a millisecond to a screenshot
// (bridge_overhead.mjs). Prints medians in ms and mean CPU in ms per build.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromiumGroupUnder, groupCpuMs } from './group_cpu.mjs';
import { serveBenchPage } from './bench_page.mjs';

const [EXE_A, EXE_B] = [process.argv[2], process.argv[3]];
const N = Number(process.argv[4] || 10);
if (!EXE_A || !EXE_B) {
  console.error('usage: node bench/peer/build_ab.mjs <executable A> <executable B> [rounds]');
  process.exit(2);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { server: srv, url } = await serveBenchPage();

const refOf = (text, role, name) => {
  for (const line of text.split('\n')) if (line.includes(role) && line.includes(`"${name}"`)) return Number(line.match(/\[(\d+)\]/)[1]);
  return 0;
};
const timed = async (f) => { const t = performance.now(); const value = await f(); return [performance.now() - t, value]; };

// One build on a fresh data folder with its MCP server on, and the tab it drives.
async function startBuild(name, exe) {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), `build-ab-${name}-`));
  fs.writeFileSync(`${data}/mcp.json`, JSON.stringify({ enabled: true, configuredPort: 40000 + Math.floor(Math.random() * 20000) }));
  const browser = spawn(path.resolve(exe), [], { env: { ...process.env, QUORL_USER_DATA_DIR: data }, stdio: 'ignore' });
  const config = () => JSON.parse(fs.readFileSync(`${data}/mcp.json`, 'utf8'));
  for (let i = 0; ; i++) {
    try {
      const c = config();
      if (c.token) {
        await new Promise((res, rej) => { const s = net.connect(c.port, '127.0.0.1', () => { s.end(); res(); }); s.on('error', rej); });
        break;
      }
    } catch {
      // not written or not listening yet
    }
    if (i > 1500) throw new Error(`${exe} did not start its MCP server`);
    await sleep(20);
  }
  const { port, token } = config();
  const call = async (tool, args) => {
    const reply = await fetch(`http://127.0.0.1:${port}/mcp`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: `Bearer ${token}` },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: tool, arguments: args } }),
    });
    const result = (await reply.json()).result;
    if (!result || result.isError) throw new Error(`${name}: ${tool} failed: ${JSON.stringify(result).slice(0, 200)}`);
    return result;
  };
  const tabId = (await call('ombrix_tab_open', { url, waitForLoad: true, timeoutMs: 20000 })).structuredContent.tabId;
  let group = 0;
  const cpu = () => groupCpuMs(group || (group = chromiumGroupUnder(path.join(data, 'Account-'))));
  async function round(i) {
    const cpuStart = cpu();
    const [navigate] = await timed(() => call('ombrix_tab_navigate', { tabId, url: `${url}?${name}=${i}`, waitForLoad: true }));
    const text = (await call('ombrix_page_snapshot', { tabId })).content[0].text;
    await call('ombrix_page_click', { tabId, ref: refOf(text, 'button', 'Submit') });
    await call('ombrix_page_fill', { tabId, ref: refOf(text, 'textbox', 'Search query'), value: 'hello bench' });
    await call('ombrix_page_eval', { tabId, expression: 'document.title' });
    const cpuBeforeShot = cpu();
    const [sequence, shot] = await timed(() => call('ombrix_page_screenshot', { tabId, format: 'png' }));
    await sleep(300);
    const cpuBeforeIdle = cpu();
    const [idle] = await timed(() => call('ombrix_page_screenshot', { tabId, format: 'png' }));
    await sleep(300);
    return {
      navigate, sequence, idle, imageChars: shot.content[1].data.length,
      cpuCalls: cpuBeforeShot - cpuStart, cpuSequenceShot: cpuBeforeIdle - cpuBeforeShot, cpuIdleShot: cpu() - cpuBeforeIdle,
    };
  }
  async function stop() {
    // The browser writes its session on the way out: its folder goes once it has ended.
    const ended = new Promise((r) => browser.once('exit', r));
    browser.kill('SIGTERM');
    await Promise.race([ended, sleep(15000)]);
    fs.rmSync(data, { recursive: true, force: true });
  }
  return { name, exe, round, stop };
}

const builds = [await startBuild('A', EXE_A), await startBuild('B', EXE_B)];
const KEYS = ['navigate', 'sequence', 'idle', 'cpuCalls', 'cpuSequenceShot', 'cpuIdleShot'];
const rows = Object.fromEntries(builds.map((b) => [b.name, { ...Object.fromEntries(KEYS.map((k) => [k, []])), imageChars: 0 }]));
try {
  for (const b of builds) await b.round(-1);  // warm-up
  for (let i = 0; i < N; i++) {
    for (const b of i % 2 ? [...builds].reverse() : builds) {
      const r = await b.round(i);
      for (const k of KEYS) rows[b.name][k].push(r[k]);
      rows[b.name].imageChars = r.imageChars;
    }
  }
} finally {
  for (const b of builds) await b.stop();
  srv.close();
}
const median = (a) => { const m = [...a].sort((x, y) => x - y); return (m.length % 2 ? m[(m.length - 1) / 2] : (m[m.length / 2 - 1] + m[m.length / 2]) / 2).toFixed(1); };
const mean = (a) => (a.reduce((x, y) => x + y, 0) / a.length).toFixed(1);
console.log(`${N} rounds; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const b of builds) {
  const r = rows[b.name];
  console.log(`${b.name} ${b.exe}: navigate ${median(r.navigate)} | screenshot in sequence ${median(r.sequence)}, idle ${median(r.idle)}` +
              ` | Chromium CPU: calls before ${mean(r.cpuCalls)}, sequence shot ${mean(r.cpuSequenceShot)}, idle shot ${mean(r.cpuIdleShot)}` +
              ` | image ${r.imageChars} Base64 chars`);
}
process.exit(0);
