#!/usr/bin/env python3
"""The whole program's memory after a headless start with one loaded tab,
beside plain headless Chromium showing the same page.

Each round, in alternating order:
  ours   the executable with --headless on a fresh user-data folder with the
         MCP server on, as an agent starts it; the start's tab is navigated to
         the page over POST /mcp (ombrix_tab_navigate, waiting for the load);
  plain  `chromium --headless --user-data-dir=<fresh> <page>`, as anyone
         would start it, once the page has been served.
After both have settled (OMBRIX_BENCH_SETTLE_S, default 3 s), the sums of
PSS and RSS over every process of each side (the started process and all
its descendants, and any process started for its profile folder, such as
Chromium's crash handler) are taken. The medians over the rounds are printed
with the ratio ours / plain (goal: PSS ratio 1.2 or less), and with each
side's process count and, for ours, which profiles the processes run on.

    python3 bench/headless_memory.py [build/ombrix] [rounds=3]

The machine's load average is printed before and after: on a shared machine
it says how far the figures can be trusted.
"""
import http.server, json, os, random, shutil, signal, socket, statistics, subprocess, sys, tempfile, threading, time

EXE = sys.argv[1] if len(sys.argv) > 1 else 'build/ombrix'
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
SETTLE_S = float(os.environ.get('OMBRIX_BENCH_SETTLE_S', '3'))
CHROMIUM = shutil.which('chromium') or '/usr/bin/chromium'
PAGE = (b'<!doctype html><title>Bench page</title><h1>A page</h1>'
        + b''.join(b'<p>paragraph %d with some text in it</p>' % i for i in range(200)))

served = threading.Event()


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGE if self.path.startswith('/page') else b''
        self.send_response(200 if body else 404)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        if body: served.set()

    def log_message(self, *args):
        pass


def stat_fields(pid):
    try:
        text = open('/proc/%d/stat' % pid).read()
    except OSError:
        return None
    return text[text.rfind(')') + 2:].split()


def cmdline(pid):
    try:
        return open('/proc/%d/cmdline' % pid, 'rb').read().decode(errors='replace').split('\0')
    except OSError:
        return []


def tree(root, marker):
    """The live processes under `root`, and those whose command line names `marker`."""
    parents = {}
    for name in os.listdir('/proc'):
        if not name.isdigit(): continue
        fields = stat_fields(int(name))
        if fields and fields[0] not in ('Z', 'X'): parents[int(name)] = int(fields[1])
    members = set()
    for pid in parents:
        p, depth = pid, 0
        while p in parents and depth < 32:
            if p == root:
                members.add(pid)
                break
            p, depth = parents[p], depth + 1
        else:
            if marker and any(marker in word for word in cmdline(pid)): members.add(pid)
    return members


def memory_kb(pid, key):
    try:
        for line in open('/proc/%d/smaps_rollup' % pid):
            if line.startswith(key): return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(root, marker):
    members = tree(root, marker)
    pss = sum(memory_kb(p, 'Pss:') for p in members) / 1024
    rss = sum(memory_kb(p, 'Rss:') for p in members) / 1024
    return pss, rss, members


def profile_of(pid):
    """Which profile a Chromium process serves: its own --user-data-dir or its browser's."""
    for _ in range(16):
        words = cmdline(pid)
        for word in words:
            if word.startswith('--user-data-dir='): return word[len('--user-data-dir='):]
        fields = stat_fields(pid)
        if not fields: return ''
        pid = int(fields[1])
    return ''


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate(): return
        time.sleep(0.02)
    raise RuntimeError('timed out: ' + what)


def mcp_post(data_dir, body):
    config = json.load(open(os.path.join(data_dir, 'mcp.json')))
    raw = json.dumps(body).encode()
    with socket.create_connection(('127.0.0.1', config['port']), timeout=120) as s:
        s.sendall(b'POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n'
                  b'Authorization: Bearer %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n'
                  % (config['port'], config.get('token', '').encode(), len(raw)) + raw)
        reply = b''
        while chunk := s.recv(65536): reply += chunk
    return json.loads(reply.split(b'\r\n\r\n', 1)[1])


def tool(data_dir, name, arguments):
    reply = mcp_post(data_dir, {'jsonrpc': '2.0', 'id': 1, 'method': 'tools/call',
                                'params': {'name': name, 'arguments': arguments}})
    result = reply.get('result', {})
    if result.get('isError'): raise RuntimeError('%s: %s' % (name, json.dumps(result)[:300]))
    return result.get('structuredContent', {})


def listening(data_dir):
    try:
        config = json.load(open(os.path.join(data_dir, 'mcp.json')))
        if not config.get('token') or not config.get('port'): return False
        socket.create_connection(('127.0.0.1', config['port']), timeout=1).close()
        return True
    except (OSError, ValueError):
        return False


def run_ours(url):
    data_dir = tempfile.mkdtemp(prefix='ombrix-mem-')
    with open(os.path.join(data_dir, 'mcp.json'), 'w') as f:
        json.dump({'enabled': True, 'configuredPort': 40000 + random.randint(0, 19999)}, f)
    env = dict(os.environ, QUORL_USER_DATA_DIR=data_dir)
    env.pop('DISPLAY', None)
    proc = subprocess.Popen([EXE, '--headless'], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: listening(data_dir), 60, 'the MCP server')
        wait_for(lambda: tool(data_dir, 'ombrix_tab_list', {}).get('tabs'), 60, "the start's tab")
        tool(data_dir, 'ombrix_tab_navigate', {'url': url, 'waitForLoad': True, 'timeoutMs': 60000})
        time.sleep(SETTLE_S)
        pss, rss, members = measure(proc.pid, data_dir)
        profiles = {}
        for pid in members:
            if not any('chrom' in w for w in cmdline(pid)[:1]): continue
            where = profile_of(pid)
            kind = 'workspace' if where.startswith(data_dir) else ('other:' + where if where else 'other')
            profiles[kind] = profiles.get(kind, 0) + 1
        return pss, rss, len(members), profiles
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(data_dir, ignore_errors=True)


def run_plain(url):
    profile = tempfile.mkdtemp(prefix='plain-mem-')
    argv = [CHROMIUM, '--headless', '--no-first-run', '--user-data-dir=' + profile]
    if os.geteuid() == 0: argv.append('--no-sandbox')
    served.clear()
    proc = subprocess.Popen(argv + [url], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        wait_for(served.is_set, 60, 'the page served to plain Chromium')
        time.sleep(SETTLE_S)
        pss, rss, members = measure(proc.pid, profile)
        return pss, rss, len(members), {}
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except OSError:
            pass
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = 'http://127.0.0.1:%d/page' % server.server_address[1]
    print('load average before: %.2f %.2f %.2f on %d cores' % (*os.getloadavg(), os.cpu_count()))
    ours, plain = [], []
    for round_ in range(ROUNDS):
        order = [('ours', run_ours, ours), ('plain', run_plain, plain)]
        if round_ % 2: order.reverse()
        for name, run, into in order:
            figures = run(url + '?r=%d' % round_)
            into.append(figures)
            print('round %d %-5s pss %7.1f MB  rss %7.1f MB  %2d processes %s'
                  % (round_, name, figures[0], figures[1], figures[2], figures[3] or ''))
    print('load average after: %.2f %.2f %.2f' % os.getloadavg())
    median = lambda rows, i: statistics.median(row[i] for row in rows)
    print('median    ours pss %.1f MB rss %.1f MB (%d processes) | plain pss %.1f MB rss %.1f MB (%d processes)'
          % (median(ours, 0), median(ours, 1), median(ours, 2), median(plain, 0), median(plain, 1), median(plain, 2)))
    print('ratio     pss %.2f  rss %.2f  (goal: pss 1.2 or less)'
          % (median(ours, 0) / median(plain, 0), median(ours, 1) / median(plain, 1)))
    server.shutdown()


if __name__ == '__main__':
    main()
