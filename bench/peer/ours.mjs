// Our browser as a peer of the MCP peer benchmark (../shared/peer-bench):
//   node bench.mjs --peer-module <repo>/bench/peer/ours.mjs --peers playwright-mcp,chrome-devtools-mcp,ombrix
// The server is `ombrix --mcp` (the stdio bridge) on a fresh user-data folder
// whose mcp.json enables the HTTP server; the bridge starts the browser at the
// first call that needs it, so "first browser call" includes the browser's
// start. OMBRIX_EXE overrides the executable (default: build/ombrix beside
// this file's repository). The browser is asked to close when the bench ends.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const EXE = process.env.OMBRIX_EXE || path.resolve(here, '../../build/ombrix');

// The tab the setup opened; every operation works on it.
const tabOf = (c) => ({ tabId: c.pageId });

function firstText(result) {
  return (result?.content || []).filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}

export default ({ RUN_DIR }) => {
  const dataDir = path.join(RUN_DIR, 'ombrix-data');
  const stopBrowser = () => {
    try {
      const { pid } = JSON.parse(fs.readFileSync(path.join(dataDir, 'mcp.json'), 'utf8'));
      if (pid) process.kill(pid, 'SIGTERM');  // the browser's close button
    } catch {
      // no browser was started
    }
  };
  return {
    id: 'ombrix',
    name: 'Ombrix MCP (stdio bridge)',
    version: 'build',
    command: EXE,
    args: ['--mcp'],
    env: { QUORL_USER_DATA_DIR: dataDir },
    prepare() {
      fs.rmSync(dataDir, { recursive: true, force: true });
      fs.mkdirSync(dataDir, { recursive: true });
      const configuredPort = 40000 + Math.floor(Math.random() * 20000);
      fs.writeFileSync(path.join(dataDir, 'mcp.json'), JSON.stringify({ enabled: true, configuredPort }));
      process.once('exit', stopBrowser);
    },
    refRe: /\[(\d+)\]/,  // snapshot lines read "[12] button \"Submit\""
    // The first call starts the browser and opens the tab the bench drives,
    // answering once that blank page is there.
    async setup(call) {
      // The tool's own load budget at its largest: a loaded machine may take seconds to start a profile.
      const opened = await call('ombrix_tab_open', { url: 'about:blank', waitForLoad: true, timeoutMs: 20000 });
      const payload = opened.structuredContent || JSON.parse(firstText(opened) || '{}');
      const tabId = payload.tabId ?? payload.tab?.id;
      if (!tabId) throw new Error(`ombrix_tab_open gave no tab id: ${firstText(opened).slice(0, 200)}`);
      return { pageId: tabId, firstTool: 'ombrix_tab_open' };
    },
    ops: {
      navigate: { tools: ['ombrix_tab_navigate'], args: (c) => ({ ...tabOf(c), url: c.url, waitForLoad: true }) },
      snapshot: { tools: ['ombrix_page_snapshot'], args: (c) => tabOf(c) },
      click: { tools: ['ombrix_page_click'], args: (c) => ({ ...tabOf(c), ref: Number(c.refs.button) }) },
      type: {
        tools: ['ombrix_page_fill'],
        args: (c) => ({ ...tabOf(c), ref: Number(c.refs.input), value: 'hello bench' }),
      },
      evaluate: { tools: ['ombrix_page_eval'], args: (c, fn) => ({ ...tabOf(c), expression: `(${fn})()` }) },
      screenshot: { tools: ['ombrix_page_screenshot'], args: (c) => ({ ...tabOf(c), format: 'png' }) },
    },
  };
};
