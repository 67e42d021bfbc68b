// What the stdio bridge (`ombrix --mcp`) adds to a screenshot-sized answer.
// A loopback stand-in for the browser's POST /mcp answers every tool call with
// the same tool result (a 119 KB Base64 image, as the peer benchmark's PNG),
// and the MCP SDK calls it through the bridge, as the benchmark does, and, in
// turn, straight over HTTP with a fresh connection per call, as the bridge
// does. The difference is the bridge's own cost: reading stdin, its connection,
// reading the reply and writing it to stdout, and the SDK's reading of the
// line. No browser and no Chromium run.
//
//   node bench/peer/bridge_overhead.mjs [build/ombrix] [calls]
//
// Needs the MCP SDK of ../shared/peer-bench (`npm run setup`, or PEER_BENCH_DIR).
// Prints the median and p90 of each way, in ms.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const EXE = path.resolve(process.argv[2] || process.env.OMBRIX_EXE || path.join(here, '../../build/ombrix'));
const N = Number(process.argv[3] || 200);
const PEERS_DIR = process.env.PEER_BENCH_DIR || '/tmp/peers';
const sdk = (p) => pathToFileURL(path.join(PEERS_DIR, 'node_modules/@modelcontextprotocol/sdk/dist/esm', p)).href;
const { Client } = await import(sdk('client/index.js'));
const { StdioClientTransport } = await import(sdk('client/stdio.js'));

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const image = Array.from({ length: 119000 }, (_, i) => ALPHABET[(i * 7919) % 64]).join('');
const payload = { ok: true, tabId: 't1', mimeType: 'image/png' };
const toolResult = {
  content: [{ type: 'text', text: JSON.stringify(payload) }, { type: 'image', data: image, mimeType: 'image/png' }],
  structuredContent: payload,
  isError: false,
};
const server = http.createServer((request, response) => {
  // The bridge first asks /health to prove it reached the browser that holds the token.
  const challenge = /^\/health\?challenge=([0-9a-fA-F]+)$/.exec(request.url || '');
  if (request.method === 'GET' && challenge) {
    const proof = crypto.createHmac('sha256', 'bench').update(`ombrix-mcp-health:${challenge[1]}`).digest('hex');
    const body = JSON.stringify({ ok: true, proof });
    response.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    response.end(body);
    return;
  }
  const parts = [];
  request.on('data', (d) => parts.push(d));
  request.on('end', () => {
    const { id } = JSON.parse(Buffer.concat(parts).toString());
    const body = JSON.stringify({ jsonrpc: '2.0', id, result: toolResult });
    response.writeHead(200, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
    response.end(body);
  });
});
await new Promise((res) => server.listen(0, '127.0.0.1', res));
const { port } = server.address();

// The bridge reads the port and token from the data folder's mcp.json, and
// takes the browser for running while the file's pid lives (this process).
const data = fs.mkdtempSync(path.join(os.tmpdir(), 'bridge-overhead-'));
fs.writeFileSync(path.join(data, 'mcp.json'), JSON.stringify({ enabled: true, port, token: 'bench', pid: process.pid }));
const client = new Client({ name: 'bridge-overhead', version: '1' }, { capabilities: {} });
await client.connect(new StdioClientTransport({ command: EXE, args: ['--mcp'], env: { ...process.env, QUORL_USER_DATA_DIR: data }, stderr: 'inherit' }));

const agent = new http.Agent({ keepAlive: false });
const direct = () => new Promise((resolve, reject) => {
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'ombrix_page_screenshot', arguments: {} } });
  const request = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/mcp', agent,
    headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) } }, (response) => {
    const parts = [];
    response.on('data', (d) => parts.push(d));
    response.on('end', () => resolve(JSON.parse(Buffer.concat(parts).toString()).result));
  });
  request.on('error', reject);
  request.end(body);
});
const viaBridge = () => client.callTool({ name: 'ombrix_page_screenshot', arguments: {} });

const times = { bridge: [], direct: [] };
for (let i = 0; i < 20; i++) { await viaBridge(); await direct(); }  // warm-up
for (let i = 0; i < N; i++) {
  for (const [way, call] of i % 2 ? [['direct', direct], ['bridge', viaBridge]] : [['bridge', viaBridge], ['direct', direct]]) {
    const t = performance.now();
    const result = await call();
    times[way].push(performance.now() - t);
    if (result.content[1].data !== image) throw new Error(`${way}: the image came back changed`);
  }
}
const quantile = (a, q) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * q))].toFixed(2);
console.log(`${N} calls; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const [way, t] of Object.entries(times)) console.log(`${way.padEnd(6)} median ${quantile(t, 0.5)} p90 ${quantile(t, 0.9)}`);
await client.close();
server.close();
fs.rmSync(data, { recursive: true, force: true });
process.exit(0);
