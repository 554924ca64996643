#!/usr/bin/env python3
"""Side-by-side cycle cost of ZelvoSvc and Debian's inadyn (run by cycle_bench.sh
inside a private network namespace, so both can reach loopback only).

One loopback HTTP server plays the address page and the dyndns2 endpoint; the
address it shows changes at every page request, so every cycle is one check
and one update per server (inadyn with one section per 50 hostnames, its
limit, each of which asks the page once per cycle; bench/peer_bench.sh holds
the fair comparison). For each server count both daemons run in the
foreground with a one-second pause between cycles (Zelvo with a notify socket
that takes its STATUS= summaries, as under systemd); after a warm-up cycle three
cycles are measured: CPU time per cycle (sum over /proc/<pid>/task/*/schedstat),
wall time per cycle (first request to last update seen by the server), bytes
written to storage per cycle (/proc/<pid>/io write_bytes), peak (VmHWM) and idle
(VmRSS between cycles) resident memory, and the ratio Zelvo/peer.
"""
import http.server
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import procstat
from procstat import cpu_ns, notify_socket, status_kib

PROFILE = len(sys.argv) > 1 and sys.argv[1] == "--callgrind"
ARGS = sys.argv[2:] if PROFILE else sys.argv[1:]
ZELVO = os.path.abspath(ARGS[0])
COUNTS = [int(n) for n in ARGS[1:]] or [1, 10, 100, 1000]
MEASURED = 3
# Set by cycle_bench.sh --same-address: the page shows one address throughout,
# so after the first cycle nothing is due (the common cycle of a real site).
SAME = os.environ.get("ZELVO_BENCH_SAME") == "1"
SAME_WINDOW_S = 5.0
# Set by cycle_bench.sh --without-flushes: fsync and fdatasync as no-ops.
PRELOAD = os.environ.get("ZELVO_BENCH_PRELOAD", "")
INADYN = shutil.which("inadyn") or (os.path.exists("/usr/sbin/inadyn") and "/usr/sbin/inadyn")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.lock = threading.Lock()
        self.pages = 0
        self.updates = 0
        self.times = []  # (time, is_update)


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        srv = self.server
        with srv.lock:
            update = not self.path.startswith("/ip")
            if update:
                srv.updates += 1
                body = b"good\n"
            else:
                srv.pages += 1
                n = 1 if SAME else srv.pages
                body = b"Current IP Address: 10.%d.%d.%d\n" % ((n >> 16) & 255, (n >> 8) & 255, n & 255)
            srv.times.append((time.monotonic(), update))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def write_bytes(pid):
    for line in open(f"/proc/{pid}/io"):
        if line.startswith("write_bytes:"):
            return int(line.split()[1])
    return 0


def wait_updates(srv, proc, target, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        with srv.lock:
            if srv.updates >= target:
                return True
        time.sleep(0.005)
    return False


def measure(srv, proc, servers):
    """Warm-up cycle, then MEASURED cycles; returns per-cycle figures or a reason."""
    pid = proc.pid
    limit = 60 + servers * 0.2
    if not wait_updates(srv, proc, servers, limit):
        return None, f"no complete first cycle (updates {srv.updates}/{servers})"
    cpus, walls, writes = [], [], []
    before = procstat.settle(pid, 10.0)
    for k in range(1, MEASURED + 1):
        w0 = write_bytes(pid)
        with srv.lock:
            mark = len(srv.times)
        if not wait_updates(srv, proc, servers * (k + 1), limit):
            return None, f"cycle {k} incomplete"
        after = procstat.settle(pid, 10.0)
        with srv.lock:
            cycle = srv.times[mark:]
        updates = [t for t, u in cycle if u]
        walls.append((updates[servers - 1] - cycle[0][0]) * 1000 if len(updates) >= servers else 0)
        cpus.append((after - before) / 1e6)
        writes.append(write_bytes(pid) - w0)
        before = after
    idle = status_kib(pid, "VmRSS")
    peak = status_kib(pid, "VmHWM")
    return {
        "cpu": sum(cpus) / len(cpus),
        "wall": sum(walls) / len(walls),
        "write": sum(writes) / len(writes),
        "idle": idle,
        "peak": peak,
    }, None


def measure_same(srv, proc, servers):
    """The first cycle (all servers updated), then CPU over a window of
    SAME_WINDOW_S seconds of unchanged cycles, one a second: per cycle."""
    pid = proc.pid
    if not wait_updates(srv, proc, servers, 60 + servers * 0.2):
        return None, f"no complete first cycle (updates {srv.updates}/{servers})"
    before = procstat.settle(pid, 10.0)
    w0 = write_bytes(pid)
    time.sleep(SAME_WINDOW_S)
    after = procstat.settle(pid, 10.0)
    with srv.lock:
        updates = srv.updates
    if updates != servers:
        return None, f"{updates - servers} updates without a change of address"
    return {
        "cpu": (after - before) / 1e6 / SAME_WINDOW_S,
        "wall": None,
        "write": (write_bytes(pid) - w0) / SAME_WINDOW_S,
        "idle": status_kib(pid, "VmRSS"),
        "peak": status_kib(pid, "VmHWM"),
    }, None


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def run_zelvo(srv, servers, folder):
    exe = os.path.join(folder, "ZelvoSvc")
    shutil.copy(ZELVO, exe)
    port = srv.server_address[1]
    lines = ["[Source]", f"URL=http://127.0.0.1:{port}/ip", 'Prefix="Current IP Address:"',
             "Interval=1", "Log=1", "Timeout=10"]
    for n in range(1, servers + 1):
        lines += [f"[Srv{n}]", f"URL=http://127.0.0.1:{port}/nic/update?hostname=h{n}.example.com&myip=%s",
                  "User=u", "Pass=p", "StatusOK=good", "MinInterval=0", "Timeout=10"]
    with open(os.path.join(folder, "ZelvoSvc.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(os.path.join(folder, "ZelvoSvc.ini"), 0o600)
    command = [exe, "/RUN"]
    if PROFILE:
        command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={CALLGRIND_OUT}"] + command
    env = dict(os.environ)
    if PRELOAD:
        env["LD_PRELOAD"] = PRELOAD
    # As under systemd: a notify socket that takes the STATUS= after each cycle.
    env["NOTIFY_SOCKET"] = notify_socket(os.path.join(folder, "notify"))
    return subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)


def run_inadyn(srv, servers, folder):
    port = srv.server_address[1]
    parts = ["period = 1", "forced-update = 2592000"]
    # As inadyn's users configure it: one section for the provider that lists
    # the hostnames, so the address page is asked once per cycle. inadyn 2.10
    # updates at most 50 hostnames of a section: more need one section per 50.
    for first in range(1, servers + 1, 50):
        names = ", ".join(f'"h{n}.example.com"' for n in range(first, min(servers, first + 49) + 1))
        parts.append(f"""custom bench{first} {{
  ssl = false
  checkip-ssl = false
  checkip-server = 127.0.0.1:{port}
  checkip-path = /ip
  ddns-server = 127.0.0.1:{port}
  ddns-path = "/nic/update?hostname=%h&myip=%i"
  username = u
  password = p
  hostname = {{ {names} }}
}}""")
    conf = os.path.join(folder, "inadyn.conf")
    with open(conf, "w") as f:
        f.write("\n".join(parts) + "\n")
    cache = os.path.join(folder, "cache")
    os.mkdir(cache)
    return subprocess.Popen([INADYN, "-n", "-f", conf, f"--cache-dir={cache}", "--no-pidfile",
                             "-l", "err", "-I", "inadyn-bench"],
                            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def one(name, starter, servers, base):
    srv = Server()
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    folder = tempfile.mkdtemp(prefix=f"{name}-{servers}-", dir=base)
    proc = starter(srv, servers, folder)
    try:
        return measure_same(srv, proc, servers) if SAME else measure(srv, proc, servers)
    finally:
        stop(proc)
        srv.shutdown()
        srv.server_close()
        shutil.rmtree(folder, ignore_errors=True)


CALLGRIND_OUT = os.path.abspath("callgrind.out.zelvo")


def profile():
    """Runs ZelvoSvc under callgrind for its first two cycles (the first one
    adds the state keys, the second only changes them) and prints the top
    functions by their own cost."""
    servers = COUNTS[0]
    srv = Server()
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    folder = tempfile.mkdtemp(prefix="zelvo-callgrind-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    proc = run_zelvo(srv, servers, folder)
    try:
        if not wait_updates(srv, proc, 2 * servers, 3600):
            print("the profiled run did not finish two cycles")
    finally:
        stop(proc)
        srv.shutdown()
        shutil.rmtree(folder, ignore_errors=True)
    out = subprocess.run(["callgrind_annotate", "--inclusive=no", CALLGRIND_OUT],
                         capture_output=True, text=True).stdout
    lines = [l for l in out.splitlines() if l.strip()]
    start = next((i for i, l in enumerate(lines) if "file:function" in l), 0)
    print("\n".join(lines[max(0, start - 3):start + 18]))


def main():
    # On the disk (not tmpfs), so that durable writes cost what they cost.
    base = tempfile.mkdtemp(prefix="zelvo-cycle-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    rows = []
    try:
        for servers in COUNTS:
            z, zerr = one("zelvo", run_zelvo, servers, base)
            if INADYN:
                p, perr = one("inadyn", run_inadyn, servers, base)
            else:
                p, perr = None, "inadyn not installed"
            rows.append((servers, z, zerr, p, perr))
            print_row(rows[-1], header=len(rows) == 1)
    finally:
        shutil.rmtree(base, ignore_errors=True)


def fmt(d, key, unit=""):
    if d is None or d[key] is None:
        return "-"
    v = d[key]
    if key in ("idle", "peak"):
        return f"{v / 1024:.1f}"
    if key == "write":
        return f"{v / 1024:.0f}"
    return f"{v:.2f}" if v < 100 else f"{v:.0f}"


def print_row(row, header):
    servers, z, zerr, p, perr = row
    if header and SAME:
        print(f"(one address throughout: cycles without a change, CPU over {SAME_WINDOW_S:.0f} s"
              " per one-second cycle; no wall time)")
    if header and PRELOAD:
        print("(zelvo with fsync and fdatasync skipped: what its durable writes cost)")
    if header:
        print("servers | daemon | CPU ms/cycle | wall ms/cycle | KiB written/cycle | idle RSS MiB | peak RSS MiB")
        print("--------|--------|--------------|---------------|-------------------|--------------|-------------")
    for name, d, err in (("zelvo", z, zerr), ("inadyn", p, perr)):
        if d is None:
            print(f"{servers:7} | {name:6} | {err}")
        else:
            print(f"{servers:7} | {name:6} | {fmt(d, 'cpu'):>12} | {fmt(d, 'wall'):>13} | "
                  f"{fmt(d, 'write'):>17} | {fmt(d, 'idle'):>12} | {fmt(d, 'peak'):>11}")
    if z and p:
        wall = "-" if z["wall"] is None else f"{z['wall'] / max(p['wall'], 1e-9):.2f}"
        print(f"{servers:7} | ratio  | {z['cpu'] / p['cpu']:12.2f} | {wall:>13} |"
              f" {'':17} | {z['idle'] / p['idle']:12.2f} | {z['peak'] / p['peak']:11.2f}")
    sys.stdout.flush()


if __name__ == "__main__":
    profile() if PROFILE else main()
