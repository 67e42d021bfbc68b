#!/usr/bin/env python3
"""Where a cold start's time goes, up to the first tab an MCP client gets.

Starts the browser as the stdio bridge does (the executable, no arguments)
on a fresh user-data folder with the MCP server on, calls ombrix_tab_open on
the blank page over POST /mcp as soon as the server listens, and prints a
timeline in ms from the spawn: when the server listened, when each Chromium
process of ours started (UI = the UI pages' profile, WS = a workspace's; a
child is counted under the profile whose browser process it descends from),
and when the call answered. With "v" the engine's verbose log is merged in.

    python3 bench/peer/start_timeline.py build/ombrix [v]

TL_AFTER (seconds, default 1.5) keeps watching after the answer.
"""
import json, os, random, shutil, socket, subprocess, sys, tempfile, threading, time

exe = sys.argv[1]
verbose = len(sys.argv) > 2 and sys.argv[2] == 'v'
data_dir = tempfile.mkdtemp(prefix='ombrix-tl-')
with open(os.path.join(data_dir, 'mcp.json'), 'w') as f:
    json.dump({'enabled': True, 'configuredPort': 40000 + random.randint(0, 19999)}, f)
env = dict(os.environ, QUORL_USER_DATA_DIR=data_dir)
if verbose: env['QUORL_DEBUG_VIEWS'] = '1'
log = []
t0 = time.monotonic()
def stamp(t): log.append(((time.monotonic() - t0) * 1000, t))
browser = subprocess.Popen([exe], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE if verbose else subprocess.DEVNULL)
stop = False
def read_log():
    for line in browser.stderr: stamp('LOG ' + line.decode(errors='replace').rstrip()[:220])
if verbose: threading.Thread(target=read_log, daemon=True).start()
seen = set(os.listdir('/proc'))
pending = {}
roots = {}
def rootof(p):
    for _ in range(12):
        if p in roots: return roots[p]
        try:
            st = open('/proc/%s/stat' % p).read()
        except OSError: return '?'
        p = st[st.rfind(')') + 2:].split()[1]
    return '?'

def ours(p):
    for _ in range(12):
        try:
            st = open('/proc/%s/stat' % p).read()
        except OSError: return False
        pp = int(st[st.rfind(')') + 2:].split()[1])
        if pp == browser.pid: return True
        if pp <= 1: return False
        p = str(pp)
    return False
def sample():
    while not stop:
        for p in os.listdir('/proc'):
            if not p.isdigit() or p in seen: continue
            seen.add(p)
            if ours(p): pending[p] = (time.monotonic() - t0) * 1000
        for p in list(pending):
            try:
                cmd = open('/proc/%s/cmdline' % p, 'rb').read().split(b'\0')
            except OSError: pending.pop(p); continue
            cmd = [w for c in cmd if c for w in c.decode(errors='replace').split()]
            if not cmd or 'chrom' not in cmd[0]: continue
            if (time.monotonic() - t0) * 1000 - pending[p] < 150: continue
            at = pending.pop(p)
            typ = next((c[7:] for c in cmd if c.startswith('--type=')), 'browser')
            ud = next((c for c in cmd if c.startswith('--user-data-dir=')), '')
            ud = 'UI' if 'ombrix-engine' in ud else ('WS' if ud else '')
            if ud: roots[p] = ud
            else: ud = rootof(p)
            extra = next((c for c in cmd if c.startswith('--utility-sub-type')), '')
            log.append((at, 'PROC %s %s %s %s' % (p, ud, typ, extra)))
        time.sleep(0.003)
threading.Thread(target=sample, daemon=True).start()
def config():
    with open(os.path.join(data_dir, 'mcp.json')) as f: return json.load(f)
def post(body):
    cfg = config(); raw = json.dumps(body).encode()
    with socket.create_connection(('127.0.0.1', cfg['port']), timeout=60) as s:
        s.sendall(b'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\nAuthorization: Bearer %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % (cfg['port'], cfg.get('token', '').encode(), len(raw)) + raw)
        reply = b''
        while chunk := s.recv(65536): reply += chunk
    return json.loads(reply.split(b'\r\n\r\n', 1)[1])
try:
    while True:
        try:
            cfg = config()
            if cfg.get('token'):
                socket.create_connection(('127.0.0.1', cfg['port']), timeout=1).close(); break
        except (OSError, ValueError, KeyError): pass
        time.sleep(0.005)
    stamp('===== listening')
    r = post({'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call', 'params': {'name': 'ombrix_tab_open', 'arguments': {'url': 'about:blank', 'waitForLoad': True, 'timeoutMs': 20000}}})
    stamp('===== first call done ' + json.dumps(r)[:150])
    time.sleep(float(os.environ.get('TL_AFTER', '1.5')))
finally:
    stop = True
    browser.terminate()
    try: browser.wait(15)
    except Exception: browser.kill()
    shutil.rmtree(data_dir, ignore_errors=True)
for ms, t in sorted(log, key=lambda x: x[0]):
    print('%8.1f %s' % (ms, t))
