// Every MCP tool driven through the official SDK client against the real
// browser: two workspaces, each leaving through its own proxy route (two
// small forward proxies in this process, reached through the proxy core),
// loopback pages opened, read, clicked, filled, waited on, evaluated and
// captured, cookies that one workspace sets and the other never sees, and
// the workspace, folder, proxy and library tools around them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startOmbrix, connect, payloadOf } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const CORE = process.env.QUORL_PROXY_CORE_BIN || path.resolve(path.dirname(process.env.OMBRIX_EXE || ''), 'tools/proxy-core/proxy-core');

const PAGE = (title) => `<!doctype html><html><head><title>${title}</title></head><body>
<h1>${title}</h1>
<label for="q">Search query</label><input id="q" type="text">
<button id="go" type="button" onclick="document.getElementById('out').textContent = 'clicked ' + document.getElementById('q').value">Submit</button>
<select id="pick"><option value="a">Apple</option><option value="b">Banana</option></select>
<p id="out">idle</p></body></html>`;

function listen(server) {
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// A forward proxy for plain HTTP that notes the paths it carried. It is the
// one that resolves names (the browser hands it whole URLs, the proxy core
// opens tunnels), and knows
// site.test as the loopback site.
const resolve = (host) => (host === 'site.test' ? '127.0.0.1' : host);
function forwardProxy() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const target = new URL(req.url);
    seen.push(target.pathname);
    const upstream = http.request({ host: resolve(target.hostname), port: target.port, path: target.pathname + target.search,
      method: req.method, headers: req.headers }, (reply) => {
      res.writeHead(reply.statusCode, reply.headers);
      reply.pipe(res);
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  server.on('connect', (req, socket) => {
    const [host, port] = req.url.split(':');
    const remote = net.connect(Number(port), resolve(host), () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      remote.pipe(socket);
      // A route through the proxy core arrives as a tunnel: the plain HTTP
      // request lines inside it name the paths.
      socket.on('data', (chunk) => {
        const line = /^[A-Z]+ (\/\S*) HTTP\/1\.[01]\r\n/.exec(chunk.toString('latin1'));
        if (line) seen.push(line[1]);
      });
      socket.pipe(remote);
    });
    remote.on('error', () => socket.destroy());
  });
  return { server, seen };
}

let site, siteUrl, proxyOne, proxyTwo, browser, client;

before(async () => {
  site = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(PAGE(req.url.slice(1) || 'root'));
  });
  // The site is reached by a name only the proxies know: a page can load only
  // through its route (loopback addresses would bypass any proxy).
  siteUrl = `http://site.test:${await listen(site)}`;
  proxyOne = forwardProxy();
  proxyTwo = forwardProxy();
  proxyOne.port = await listen(proxyOne.server);
  proxyTwo.port = await listen(proxyTwo.server);
  browser = await startOmbrix({ env: { QUORL_PROXY_CORE_BIN: CORE, DISPLAY: '' } });  // no display
  client = await connect(browser, 'http');
});

after(async () => {
  await client?.close();
  await browser?.stop();
  for (const server of [site, proxyOne?.server, proxyTwo?.server]) server?.close();
});

async function call(name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { result, payload: payloadOf(result) };
}

test('every tool answers, pages work, and two workspaces keep their routes and cookies apart', async () => {
  const { tools } = await client.listTools();
  assert.equal(tools.length, 20);

  // Unknown arguments are refused clearly.
  const refused = await call('ombrix_tab_list', { spaceid: 'x' });
  assert.equal(refused.result.isError, true);
  assert.match(refused.payload.error, /spaceid/);

  // Two routes, one per workspace.
  const imported = await call('ombrix_proxy_import', {
    input: `http://127.0.0.1:${proxyOne.port}#one\nhttp://127.0.0.1:${proxyTwo.port}#two` });
  assert.equal(imported.payload.ok, true, JSON.stringify(imported.payload));
  const status = await call('ombrix_proxy_status');
  const nodeOne = status.payload.nodes.find((n) => n.name === 'one');
  const nodeTwo = status.payload.nodes.find((n) => n.name === 'two');
  for (const node of status.payload.nodes) assert.equal(node.uri, undefined, 'no share links');
  const state = (await call('ombrix_get_state')).payload;
  assert.equal(state.mcp.token, undefined, 'no token in the state');
  const spaceA = state.activeSpaceId;
  const spaceB = (await call('ombrix_space_manage', { action: 'create', name: 'Second' })).payload.spaceId;
  assert.ok(spaceB);
  assert.equal((await call('ombrix_proxy_route', { targetKind: 'space', targetId: spaceA, proxy: nodeOne.id })).payload.ok, true);
  assert.equal((await call('ombrix_proxy_route', { targetKind: 'space', targetId: spaceB, proxy: nodeTwo.id })).payload.ok, true);
  const security = await call('ombrix_proxy_route', { targetKind: 'security', killSwitch: 'false' });
  assert.equal(security.result.isError, true, 'a string is no boolean');

  // Pages in both workspaces, each through its own route.
  const openA = await call('ombrix_tab_open', { url: `${siteUrl}/alpha`, spaceId: spaceA, timeoutMs: 20000 });
  assert.equal(openA.result.isError, false, JSON.stringify(openA.payload) + `\nproxy one saw: ${proxyOne.seen}\n` + browser.log().slice(-3000));
  assert.equal(openA.payload.title, 'alpha');
  const openB = await call('ombrix_tab_open', { url: `${siteUrl}/beta`, spaceId: spaceB, foreground: false, timeoutMs: 20000 });
  assert.equal(openB.result.isError, false, JSON.stringify(openB.payload));
  const tabA = openA.payload.tabId;
  const tabB = openB.payload.tabId;
  assert.ok(proxyOne.seen.includes('/alpha') && !proxyTwo.seen.includes('/alpha'), `one: ${proxyOne.seen} two: ${proxyTwo.seen}`);
  assert.ok(proxyTwo.seen.includes('/beta') && !proxyOne.seen.includes('/beta'));

  const listed = (await call('ombrix_tab_list', { spaceId: spaceB })).payload.tabs;
  assert.deepEqual(listed.map((t) => t.id), [tabB]);

  // Snapshot, then fill and click by its refs.
  const snap = await call('ombrix_page_snapshot', { tabId: tabA });
  const text = snap.result.content[0].text;
  const ref = (role, name) => Number(text.split('\n').find((l) => l.includes(role) && l.includes(`"${name}"`))?.match(/^\[(\d+)\]/)?.[1]);
  assert.ok(ref('textbox', 'Search query') > 0, text);
  assert.equal((await call('ombrix_page_fill', { tabId: tabA, ref: ref('textbox', 'Search query'), value: 'hello' })).payload.ok, true);
  assert.equal((await call('ombrix_page_click', { tabId: tabA, ref: ref('button', 'Submit') })).payload.ok, true);
  assert.equal((await call('ombrix_page_wait', { tabId: tabA, text: 'clicked hello' })).payload.ready, true);
  assert.equal((await call('ombrix_page_action', { tabId: tabA, action: 'select_option', selector: '#pick', value: 'b' })).payload.selectedValue, 'b');
  assert.equal((await call('ombrix_page_eval', { tabId: tabA, expression: 'document.title' })).payload.result, 'alpha');
  // The snapshot leaves no numbering in the page for its scripts to find.
  assert.equal((await call('ombrix_page_eval', { tabId: tabA, expression: "document.querySelectorAll('[data-ombrix-ref]').length" })).payload.result, 0);
  // A value nested deeper than the program's own documents reaches the
  // agent over the stdio bridge as over HTTP.
  const deep = "JSON.parse('['.repeat(200) + ']'.repeat(200))";
  const overHttp = await call('ombrix_page_eval', { tabId: tabA, expression: deep });
  assert.equal(overHttp.result.isError, false, JSON.stringify(overHttp.payload).slice(0, 300));
  const bridge = await connect(browser, 'stdio');
  try {
    const overStdio = await bridge.callTool({ name: 'ombrix_page_eval', arguments: { tabId: tabA, expression: deep } });
    assert.equal(overStdio.isError, false, JSON.stringify(overStdio).slice(0, 300));
    assert.deepEqual(payloadOf(overStdio).result, overHttp.payload.result);
  } finally {
    await bridge.close();
  }
  // Filling with no target and no field focused writes nowhere, and says so.
  await call('ombrix_page_eval', { tabId: tabA, expression: 'document.activeElement.blur(); true' });
  const untargeted = await call('ombrix_page_fill', { tabId: tabA, value: 'stray' });
  assert.equal(untargeted.result.isError, true, JSON.stringify(untargeted.payload));
  const shot = await call('ombrix_page_screenshot', { tabId: tabA });
  assert.equal(shot.result.content[1].type, 'image');
  // Without a display the window opens as on a 1440x900 screen (1360x840):
  // the picture is the page's whole view beside the 240-pixel sidebar, below
  // the 44-pixel toolbar.
  const png = Buffer.from((await call('ombrix_page_screenshot', { tabId: tabA, format: 'png' })).result.content[1].data,
    'base64');
  const viewport = (await call('ombrix_page_eval', { tabId: tabA, expression: '[innerWidth, innerHeight]' })).payload.result;
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1120, 796]);
  assert.deepEqual(viewport, [1120, 796]);
  const badPath = await call('ombrix_page_screenshot', { tabId: tabA, savePath: '/tmp/../etc/ombrix.png' });
  assert.equal(badPath.result.isError, true);

  // Cookies of one workspace are not the other's.
  assert.equal((await call('ombrix_session_cookies', { tabId: tabA, action: 'set', name: 'who', value: 'A' })).payload.ok, true);
  const inB = (await call('ombrix_session_cookies', { tabId: tabB })).payload;
  assert.deepEqual(inB.cookies, []);
  assert.equal(inB.sessionId, spaceB);
  const inA = (await call('ombrix_session_cookies', { tabId: tabA, name: 'who' })).payload;
  assert.equal(inA.cookies[0]?.value, 'A');
  const refusedCookie = await call('ombrix_session_cookies', { tabId: tabA, action: 'set', name: 'x', value: '1',
    url: 'ftp://files.example/' });
  assert.equal(refusedCookie.result.isError, true, JSON.stringify(refusedCookie.payload));

  // Navigation, tab management, folders and the library.
  const nav = await call('ombrix_tab_navigate', { tabId: tabA, url: `${siteUrl}/gamma` });
  assert.equal(nav.payload.title, 'gamma', JSON.stringify(nav.payload));
  const account = (await call('ombrix_folder_manage', { action: 'create', isolated: true, spaceId: spaceA })).payload.folderId;
  const moved = await call('ombrix_tab_manage', { action: 'move', tabId: tabA, folderId: account });
  assert.notEqual(moved.payload.tabId, tabA, 'a move into an account gives the tab a new id');
  assert.equal((await call('ombrix_tab_list', { folderId: account })).payload.tabs.some((t) => t.id === moved.payload.tabId), true);
  assert.equal((await call('ombrix_folder_manage', { action: 'list' })).payload.folders.length, 1);
  assert.equal((await call('ombrix_library', { section: 'bookmarks', action: 'add', url: `${siteUrl}/alpha` })).payload.ok, true);
  assert.equal((await call('ombrix_library', { section: 'bookmarks' })).payload.bookmarks.length, 1);
  assert.equal((await call('ombrix_library', { section: 'history' })).payload.ok, true);
  assert.equal((await call('ombrix_proxy_test', { action: 'nope' })).result.isError, true);
  assert.equal((await call('ombrix_tab_manage', { action: 'close', tabId: tabB })).payload.ok, true);
});
