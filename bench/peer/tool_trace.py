#!/usr/bin/env python3
"""Where the time of our MCP tools goes, call by call.

Starts the browser on a fresh user-data folder with the engine's verbose log
on, serves a page like the peer bench's (a form and 200 links) on loopback,
and calls over POST /mcp: the first tool (a tab on the blank page, from the
browser's start), then N rounds of navigate, snapshot, click, fill, eval and
screenshot. It prints each call's time and the DevTools messages the
browser sent while the call ran, by method, from the engine's log; the full
log, with each call marked, is left in --log. Everything the browser does
in those windows is counted (the UI pages' traffic too), which is the point:
a tool call pays for whatever runs on the UI thread beside it.

    python3 bench/peer/tool_trace.py [--rounds 3] [--exe build/ombrix]
"""
import argparse
import collections
import http.server
import json
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
parser.add_argument('--exe', default=os.environ.get('OMBRIX_EXE', os.path.join(here, '../../build/ombrix')))
parser.add_argument('--rounds', type=int, default=3)
parser.add_argument('--log', default=os.path.join(tempfile.gettempdir(), 'ombrix-tool-trace.log'))
opt = parser.parse_args()

links = '\n'.join('<li><a href="/item/%d">Item link number %d</a></li>' % (i, i) for i in range(1, 201))
PAGE = ('<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Trace Page</title>'
        '<link rel="icon" href="data:,"></head><body><h1>Trace page</h1><p>One paragraph.</p><p>Another.</p>'
        '<form id="f" onsubmit="return false"><label for="q">Search query</label>'
        '<input id="q" name="q" type="text" placeholder="type here"><button id="go" type="button">Submit</button>'
        '</form><p id="out" role="status">Not clicked yet</p><h2>Links</h2><ul>' + links + '</ul>'
        '<script>document.getElementById("go").addEventListener("click", () => {'
        'document.getElementById("out").textContent = "Clicked"; });</script></body></html>').encode()


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header('content-type', 'text/html; charset=utf-8')
        self.send_header('cache-control', 'no-store')
        self.send_header('content-length', str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
page_url = 'http://127.0.0.1:%d/' % server.server_address[1]

data_dir = tempfile.mkdtemp(prefix='ombrix-trace-')
with open(os.path.join(data_dir, 'mcp.json'), 'w') as f:
    json.dump({'enabled': True, 'configuredPort': 40000 + random.randint(0, 19999)}, f)
env = dict(os.environ, QUORL_USER_DATA_DIR=data_dir, QUORL_DEBUG_VIEWS='1')
t0 = time.monotonic()
browser = subprocess.Popen([opt.exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
log = []


def stamp(text):
    log.append('%9.1f %s' % ((time.monotonic() - t0) * 1000, text))


def read_log():
    for line in browser.stderr:
        stamp(line.decode(errors='replace').rstrip())


threading.Thread(target=read_log, daemon=True).start()


def config():
    with open(os.path.join(data_dir, 'mcp.json')) as f:
        return json.load(f)


def post(body):
    cfg = config()
    raw = json.dumps(body).encode()
    with socket.create_connection(('127.0.0.1', cfg['port']), timeout=60) as s:
        s.sendall(b'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n'
                  b'Authorization: Bearer %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n'
                  % (cfg['port'], cfg.get('token', '').encode(), len(raw)) + raw)
        reply = b''
        while chunk := s.recv(65536):
            reply += chunk
    return json.loads(reply.split(b'\r\n\r\n', 1)[1])


def call(name, args):
    stamp('===== call %s' % name)
    start = time.monotonic()
    reply = post({'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call', 'params': {'name': name, 'arguments': args}})
    ms = (time.monotonic() - start) * 1000
    stamp('===== done %s %.1f ms' % (name, ms))
    result = reply.get('result', {})
    if result.get('isError'):
        print('  %s failed: %s' % (name, json.dumps(result)[:200]))
    return ms, result


def ref_of(text, role, name):
    for line in text.split('\n'):
        if role in line and '"%s"' % name in line:
            return int(re.match(r'\[(\d+)\]', line).group(1))
    return 0


try:
    while True:
        try:
            cfg = config()
            if cfg.get('token'):
                socket.create_connection(('127.0.0.1', cfg['port']), timeout=1).close()
                break
        except (OSError, ValueError, KeyError):
            pass
        if browser.poll() is not None:
            raise SystemExit('the browser ended before it listened')
        time.sleep(0.005)
    stamp('===== listening')
    ms, opened = call('ombrix_tab_open', {'url': 'about:blank', 'waitForLoad': True})
    print('first call %.1f ms, %.1f ms after the start' % (ms, (time.monotonic() - t0) * 1000))
    tab = opened['structuredContent']['tabId']
    times = collections.defaultdict(list)
    for i in range(opt.rounds):
        times['navigate'].append(call('ombrix_tab_navigate', {'tabId': tab, 'url': page_url + '?i=%d' % i})[0])
        ms, snapshot = call('ombrix_page_snapshot', {'tabId': tab})
        times['snapshot'].append(ms)
        text = snapshot['content'][0]['text']
        times['click'].append(call('ombrix_page_click', {'tabId': tab, 'ref': ref_of(text, 'button', 'Submit')})[0])
        times['fill'].append(call('ombrix_page_fill', {'tabId': tab, 'ref': ref_of(text, 'textbox', 'Search query'),
                                                       'value': 'hello'})[0])
        times['eval'].append(call('ombrix_page_eval', {'tabId': tab, 'expression': 'document.title'})[0])
        times['screenshot'].append(call('ombrix_page_screenshot', {'tabId': tab, 'format': 'png'})[0])
    print('ms per call: ' + ', '.join('%s %s' % (k, ' '.join('%.0f' % x for x in v)) for k, v in times.items()))
finally:
    time.sleep(0.2)
    browser.terminate()
    try:
        browser.wait(15)
    except subprocess.TimeoutExpired:
        browser.kill()
    time.sleep(0.2)
    shutil.rmtree(data_dir, ignore_errors=True)
    with open(opt.log, 'w') as f:
        f.write('\n'.join(log) + '\n')

# DevTools messages sent during each call, by method (the last round's).
sent = re.compile(r'devtools > (?:\{"id":\d+,"method":"([^"]+)"|(\S+) #)')
per_call, current = {}, None
for line in log:
    if (m := re.search(r'===== call (\S+)', line)):
        current, counts = m.group(1), collections.Counter()
    elif '===== done' in line and current:
        per_call[current] = counts
        current = None
    elif current and (m := sent.search(line)):
        counts[m.group(1) or m.group(2)] += 1
for name, counts in per_call.items():
    print('%-24s %3d DevTools messages: %s' % (name, sum(counts.values()),
                                               ', '.join('%s %d' % kv for kv in counts.most_common())))
print('log with call marks: ' + opt.log)
