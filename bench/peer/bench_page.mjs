// The peer benchmark's test page, as ../shared/peer-bench serves it, served
// from the loopback interface for the tools here that time our build or bare
// Chromium on the same document. `routes` maps a path prefix to another page
// (a search page, say); every other path gets the bench page.
import http from 'node:http';

const links = Array.from({ length: 200 }, (_, i) => `<li><a href="/item/${i + 1}">Item link number ${i + 1}</a></li>`).join('\n');
export const PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Peer Bench Test Page</title>
<link rel="icon" href="data:,">
<style>body{font-family:sans-serif;margin:2em;max-width:60em} li{margin:1px 0}</style></head>
<body>
<h1>Peer bench test page</h1>
<p>This page is served from the loopback interface by the benchmark itself. It exists so that
every peer gets the same document to navigate to, snapshot, click, type into and screenshot.</p>
<p>The second paragraph adds some ordinary prose, the way an article or a documentation page
would, so that the text part of the accessibility tree is not empty.</p>
<p>The form below has one text input and one button; clicking the button updates the status line.</p>
<form id="f" onsubmit="return false">
  <label for="q">Search query</label>
  <input id="q" name="q" type="text" placeholder="type here">
  <button id="go" type="button">Submit</button>
</form>
<p id="out" role="status">Not clicked yet</p>
<h2>Links</h2>
<ul id="links">
${links}
</ul>
<p>End of page.</p>
<script>
let clicks = 0;
document.getElementById('go').addEventListener('click', () => {
  clicks++;
  document.getElementById('out').textContent =
    'Clicked ' + clicks + ' time(s), query=' + document.getElementById('q').value;
});
</script>
</body></html>`;

export async function serveBenchPage(routes = {}) {
  const server = http.createServer((q, r) => {
    r.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    const prefix = Object.keys(routes).find((p) => q.url.startsWith(p));
    r.end(prefix ? routes[prefix] : PAGE);
  });
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}
