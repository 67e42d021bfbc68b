// Test harness for the MCP server as agents meet it: the real executable on a
// temporary user-data folder with the server enabled, reached with the
// official MCP TypeScript SDK client over Streamable HTTP, over SSE and over
// the stdio bridge (`ombrix --mcp`).
//
//   const browser = await startOmbrix();            // waits until the server answers
//   const client = await connect(browser, 'http');  // 'http' | 'sse' | 'stdio'
//   ...
//   await client.close(); await browser.stop();
//
// Environment (set by run.sh): OMBRIX_EXE, the executable; OMBRIX_MCP_SDK_DIR,
// the folder whose node_modules holds @modelcontextprotocol/sdk.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL, fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const EXE = process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');
const SDK_DIR = process.env.OMBRIX_MCP_SDK_DIR || path.resolve(here, '../../build/mcp-node');

async function sdk(subpath) {
  const file = path.join(SDK_DIR, 'node_modules/@modelcontextprotocol/sdk/dist/esm', subpath);
  return import(pathToFileURL(file).href);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` (sync or async) until it returns a truthy value; throws after `ms`.
export async function waitFor(check, ms = 20000, what = 'condition') {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// A port that was free a moment ago, from a range the system does not hand
// out on its own, so parallel suites rarely meet.
function pickPort() {
  return 30000 + Math.floor(Math.random() * 20000);
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null;
  }
}

// Starts the browser with the MCP server enabled and resolves once it answers
// GET /health. Options: env (extra variables), files ({name: text} written into
// the user-data folder first), enabled (default true).
export async function startOmbrix({ env = {}, files = {}, enabled = true } = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-mcp-'));
  const dataDir = path.join(root, 'data');
  const runtimeDir = path.join(root, 'run');
  fs.mkdirSync(dataDir);
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  const configuredPort = pickPort();
  fs.writeFileSync(path.join(dataDir, 'mcp.json'), JSON.stringify({ enabled, configuredPort }));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dataDir, name), text);

  const logPath = path.join(root, 'browser.log');
  const logFd = fs.openSync(logPath, 'w');
  const childEnv = { ...process.env, QUORL_USER_DATA_DIR: dataDir, XDG_RUNTIME_DIR: runtimeDir, ...env };
  delete childEnv.QUORL_MCP_PORT;
  if (env.QUORL_MCP_PORT) childEnv.QUORL_MCP_PORT = env.QUORL_MCP_PORT;
  const child = spawn(EXE, [], { env: childEnv, stdio: ['ignore', logFd, logFd] });
  fs.closeSync(logFd);
  let exited = null;
  const exit = new Promise((resolve) => child.on('exit', (code, signal) => resolve((exited = { code, signal }))));

  const browser = {
    root,
    dataDir,
    child,
    env: childEnv,
    log: () => fs.readFileSync(logPath, 'utf8'),
    config: () => readJson(path.join(dataDir, 'mcp.json')),
    port: 0,
    token: '',
    get baseUrl() {
      return `http://127.0.0.1:${this.port}`;
    },
    // Asks the browser to close (SIGTERM is its close button), waits, and
    // removes the folder. The exit status, or null when it had to be killed.
    async stop() {
      if (!exited) {
        child.kill('SIGTERM');
        const killer = setTimeout(() => child.kill('SIGKILL'), 20000);
        await exit;
        clearTimeout(killer);
      }
      fs.rmSync(root, { recursive: true, force: true });
      return exited;
    },
  };
  try {
    await waitFor(() => {
      if (exited) throw new Error(`browser exited early (${JSON.stringify(exited)}):\n${browser.log()}`);
      const config = browser.config();
      return config && config.running && config.pid === child.pid && config;
    }, 30000, 'mcp.json to announce the running server');
    const config = browser.config();
    browser.port = config.port;
    browser.token = config.token;
    await waitFor(async () => {
      try {
        return (await fetch(`${browser.baseUrl}/health`)).ok;
      } catch {
        return false;
      }
    }, 10000, 'GET /health');
  } catch (error) {
    await browser.stop();
    throw error;
  }
  return browser;
}

// A connected SDK client. transport: 'http' (Streamable HTTP, POST /mcp),
// 'sse' (GET /sse + POST /messages) or 'stdio' (`ombrix --mcp` on the same
// user-data folder). options.token overrides the browser's token;
// options.env adds variables to the stdio process.
export async function connect(browser, transport = 'http', options = {}) {
  const { Client } = await sdk('client/index.js');
  const client = new Client({ name: 'ombrix-test', version: '1.0.0' });
  const token = options.token ?? browser.token;
  const headers = { Authorization: `Bearer ${token}` };
  let clientTransport;
  if (transport === 'http') {
    const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
    clientTransport = new StreamableHTTPClientTransport(new URL(`${browser.baseUrl}/mcp`), { requestInit: { headers } });
  } else if (transport === 'sse') {
    const { SSEClientTransport } = await sdk('client/sse.js');
    clientTransport = new SSEClientTransport(new URL(`${browser.baseUrl}/sse`), { requestInit: { headers } });
  } else if (transport === 'stdio') {
    const { StdioClientTransport } = await sdk('client/stdio.js');
    clientTransport = new StdioClientTransport({
      command: EXE,
      args: ['--mcp'],
      env: { ...browser.env, ...(options.env || {}) },
      stderr: 'pipe',
    });
  } else {
    throw new Error(`unknown transport ${transport}`);
  }
  await client.connect(clientTransport);
  return client;
}

// The parsed JSON payload of a tool result (its structuredContent, else the
// first text item parsed).
export function payloadOf(result) {
  if (result.structuredContent) return result.structuredContent;
  const text = result.content?.find((item) => item.type === 'text')?.text;
  return text === undefined ? undefined : JSON.parse(text);
}
