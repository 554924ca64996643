#!/usr/bin/env python3
"""Fair side-by-side figures of ZelvoSvc and Debian's inadyn (run by
peer_bench.sh inside a private network namespace).

Both daemons are configured as their users configure them: Zelvo with one
[Source] and one [SrvN] section per hostname; inadyn with one `custom`
section for the provider that lists the hostnames, so that each daemon asks
the address page once per cycle and sends one update per hostname. inadyn
2.10 updates at most 50 hostnames of a section, so more hostnames take one
section per 50, and each section asks the page itself. The loopback server
counts the address page's requests: a figure whose run fetched the page more
than once in a cycle gets no ratio.

Each run starts one daemon with a one-second interval and measures, from
/proc (CPU as the sum of every thread's schedstat):
  changed cycles    the page shows a new address at every request (one check
                    and N updates per cycle): CPU per cycle over 3 cycles;
  unchanged cycles  the page keeps the last address (one check, nothing due):
                    CPU per cycle over 4 cycles;
  resident memory   VmRSS in the wait after each kind, VmHWM at the end;
  stop              SIGTERM in the wait until the process has ended.
The same for one hostname over HTTPS (the page and the update on one TLS
server with a certificate of a test CA that both daemons trust through a
file), and a run whose first page is an answer of nearly 16 MiB (the address
at its end), with VmRSS in the wait ten cycles later.

Rounds run both daemons back to back for each figure, Zelvo first in even
rounds and inadyn first in odd ones. Every figure is given as the median of
its per-round values and the ratio as the median of the per-round ratios,
with their lowest and highest value (the spread).
"""
import argparse
import http.server
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import procstat
from procstat import notify_socket

CHANGED_CYCLES = 3
UNCHANGED_CYCLES = 4
BIG_CYCLES = 10
BIG_BYTES = 16 * 1024 * 1024 - 4096
INADYN = shutil.which("inadyn") or "/usr/sbin/inadyn"


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024

    def __init__(self, tls=None):
        super().__init__(("127.0.0.1", 0), Handler)
        if tls:
            self.socket = tls.wrap_socket(self.socket, server_side=True)
        self.lock = threading.Lock()
        self.pages = []  # monotonic times of the address page's requests
        self.updates = 0
        self.last_update = 0.0
        self.address = 1
        self.changing = True
        self.big_next = False

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is no failure of the benchmark


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        srv = self.server
        with srv.lock:
            if self.path.startswith("/ip"):
                srv.pages.append(time.monotonic())
                if srv.changing:
                    srv.address += 1
                n = srv.address
                body = b"Current IP Address: 10.%d.%d.%d\n" % ((n >> 16) & 255, (n >> 8) & 255, n & 255)
                if srv.big_next:
                    srv.big_next = False
                    body = b"x" * (BIG_BYTES - len(body)) + b"\n" + body
            else:
                srv.updates += 1
                srv.last_update = time.monotonic()
                body = b"good\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (ConnectionError, ssl.SSLError):
            pass  # inadyn stops reading an answer larger than its buffer

    def log_message(self, *args):
        pass


def status_mib(pid, field):
    return procstat.status_kib(pid, field) / 1024


def settle(pid, limit=30.0):
    """Waits until the process is in its wait; its CPU time then, in ms."""
    return procstat.settle(pid, limit) / 1e6


def wait_for(proc, cond, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline and proc.poll() is None:
        if cond():
            return True
        time.sleep(0.005)
    return False


class Run:
    """One daemon against one server: its figures, or why there are none."""

    def __init__(self):
        self.fig = {}
        self.error = None
        self.once_per_cycle = True
        self.why = ""  # why the page was not fetched once per cycle


def pages_once_per_cycle(times):
    """No two page requests within one one-second cycle."""
    return all(b - a > 0.5 for a, b in zip(times, times[1:]))


def measure(srv, proc, hosts, big):
    run = Run()
    pid = proc.pid
    limit = 60 + hosts * 0.3
    if big:
        if not wait_for(proc, lambda: len(srv.pages) >= BIG_CYCLES + 1, limit + BIG_CYCLES * 3):
            run.error = f"no {BIG_CYCLES + 1} cycles after the large answer"
            return run
        settle(pid)
        run.fig["rss_big"] = status_mib(pid, "VmRSS")
        run.fig["peak_big"] = status_mib(pid, "VmHWM")
        return run
    if not wait_for(proc, lambda: srv.updates >= hosts, limit):
        run.error = f"no complete first cycle (updates {srv.updates}/{hosts})"
        return run
    # Changed cycles.
    c0 = settle(pid)
    p0, u0 = len(srv.pages), srv.updates
    if not wait_for(proc, lambda: srv.updates >= u0 + CHANGED_CYCLES * hosts, limit * CHANGED_CYCLES):
        run.error = "changed cycles incomplete"
        return run
    c1 = settle(pid)
    with srv.lock:
        # The pages up to the last update of the window (a next cycle may have begun).
        times = [t for t in srv.pages[p0:] if t <= srv.last_update]
        srv.changing = False
    run.fig["changed"] = (c1 - c0) / CHANGED_CYCLES
    run.fig["rss_changed"] = status_mib(pid, "VmRSS")
    run.once_per_cycle = len(times) == CHANGED_CYCLES and pages_once_per_cycle(times)
    if not run.once_per_cycle:
        run.why = f"{len(times)} page requests in {CHANGED_CYCLES} changed cycles"
        return run  # no fair figure follows from this set-up
    # Unchanged cycles: the page keeps the address it showed last.
    c0 = settle(pid)
    p0, u0 = len(srv.pages), srv.updates
    if not wait_for(proc, lambda: len(srv.pages) >= p0 + UNCHANGED_CYCLES, 30):
        run.error = "unchanged cycles incomplete"
        return run
    # The last of them has started; the wait that follows it ends the window.
    c1 = settle(pid)
    with srv.lock:
        times = srv.pages[p0 - 1:p0 + UNCHANGED_CYCLES]
    if srv.updates != u0:
        run.error = f"{srv.updates - u0} updates without a change of address"
        return run
    run.fig["unchanged"] = (c1 - c0) / UNCHANGED_CYCLES
    run.fig["rss_unchanged"] = status_mib(pid, "VmRSS")
    run.fig["peak"] = status_mib(pid, "VmHWM")
    if run.once_per_cycle and not pages_once_per_cycle(times):
        run.once_per_cycle = False
        run.why = "two page requests less than 0.5 s apart in unchanged cycles"
    return run


def stop_ms(proc):
    """SIGTERM in the wait to the end of the process, in milliseconds."""
    settle(proc.pid)
    t0 = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None
    return (time.monotonic() - t0) * 1000


def start_zelvo(zelvo, base, hosts, tls, folder):
    exe = os.path.join(folder, "ZelvoSvc")
    shutil.copy(zelvo, exe)
    scheme = "https" if tls else "http"
    trust = ["CAFile=" + os.path.join(base, "ca.pem")] if tls else []
    lines = ["[Source]", f"URL={scheme}://{base_host(tls)}:{PORT[0]}/ip",
             'Prefix="Current IP Address:"', "Interval=1", "Log=1", "Timeout=10"] + trust
    for n in range(1, hosts + 1):
        lines += [f"[Srv{n}]",
                  f"URL={scheme}://{base_host(tls)}:{PORT[0]}/nic/update?hostname=h{n}.example.com&myip=%s",
                  "User=u", "Pass=p", "StatusOK=good", "Timeout=10"] + trust
    ini = os.path.join(folder, "ZelvoSvc.ini")
    with open(ini, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(ini, 0o600)
    env = dict(os.environ)
    env["NOTIFY_SOCKET"] = notify_socket(os.path.join(folder, "notify"))
    return subprocess.Popen([exe, "/RUN"], cwd=folder, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, env=env)


# inadyn 2.10 updates at most this many hostnames of one section (the rest of
# a longer list are never sent); more hostnames need more sections, and each
# section asks the address page itself.
INADYN_MAX_HOSTNAMES = 50


def start_inadyn(base, hosts, tls, folder):
    ssl_flag = "true" if tls else "false"
    server = f"{base_host(tls)}:{PORT[0]}"
    conf = ["period = 1", "forced-update = 2592000"]
    if tls:
        conf.append(f"ca-trust-file = {os.path.join(base, 'ca.pem')}")
    for first in range(1, hosts + 1, INADYN_MAX_HOSTNAMES):
        last = min(hosts, first + INADYN_MAX_HOSTNAMES - 1)
        names = ", ".join(f'"h{n}.example.com"' for n in range(first, last + 1))
        conf.append(f"""custom bench{first} {{
  ssl = {ssl_flag}
  checkip-ssl = {ssl_flag}
  checkip-server = {server}
  checkip-path = /ip
  ddns-server = {server}
  ddns-path = "/nic/update?hostname=%h&myip=%i"
  username = u
  password = p
  hostname = {{ {names} }}
}}""")
    path = os.path.join(folder, "inadyn.conf")
    with open(path, "w") as f:
        f.write("\n".join(conf) + "\n")
    cache = os.path.join(folder, "cache")
    os.mkdir(cache)
    return subprocess.Popen([INADYN, "-n", "-f", path, f"--cache-dir={cache}", "--no-pidfile",
                             "-l", "err", "-I", "inadyn-bench"],
                            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


PORT = [0]


def base_host(tls):
    # The certificate names localhost; plain runs use the address.
    return "localhost" if tls else "127.0.0.1"


def tls_context(base):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(base, "cert.pem"), os.path.join(base, "key.pem"))
    return ctx


def make_pki(base):
    def sh(*args):
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sh("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-days", "2", "-subj", "/CN=Bench CA", "-keyout", os.path.join(base, "ca.key"),
       "-out", os.path.join(base, "ca.pem"))
    sh("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
       "-subj", "/CN=localhost", "-keyout", os.path.join(base, "key.pem"),
       "-out", os.path.join(base, "cert.csr"))
    ext = os.path.join(base, "ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    sh("openssl", "x509", "-req", "-in", os.path.join(base, "cert.csr"), "-CA",
       os.path.join(base, "ca.pem"), "-CAkey", os.path.join(base, "ca.key"), "-CAcreateserial",
       "-days", "2", "-extfile", ext, "-out", os.path.join(base, "cert.pem"))


def one(daemon, zelvo, base, hosts, tls=False, big=False):
    srv = Server(tls_context(base) if tls else None)
    if big:
        srv.changing = False
        srv.big_next = True
    PORT[0] = srv.server_address[1]
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    folder = tempfile.mkdtemp(prefix=f"{daemon}-{hosts}-", dir=base)
    proc = (start_zelvo(zelvo, base, hosts, tls, folder) if daemon == "zelvo"
            else start_inadyn(base, hosts, tls, folder))
    try:
        run = measure(srv, proc, hosts, big)
        if proc.poll() is None:
            run.fig["stop"] = stop_ms(proc)
        elif run.error is None:
            run.error = f"ended early with {proc.returncode}"
        return run
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        srv.shutdown()
        srv.server_close()
        shutil.rmtree(folder, ignore_errors=True)


def rounds(args, zelvo, base):
    """Per round, per figure: {"zelvo": Run, "inadyn": Run}."""
    results = []
    for r in range(args.rounds):
        order = ["zelvo", "inadyn"] if r % 2 == 0 else ["inadyn", "zelvo"]
        got = {}
        plan = [(f"plain {h}", dict(hosts=h)) for h in args.sizes]
        plan += [("https 1", dict(hosts=1, tls=True)), ("big 1", dict(hosts=1, big=True))]
        for name, kw in plan:
            got[name] = {d: one(d, zelvo, base, **kw) for d in order}
            for d in order:
                if got[name][d].error:
                    print(f"round {r + 1}: {name}: {d}: {got[name][d].error}", file=sys.stderr)
                elif not got[name][d].once_per_cycle:
                    print(f"round {r + 1}: {name}: {d}: {got[name][d].why}", file=sys.stderr)
        results.append(got)
        print(f"round {r + 1} of {args.rounds} done ({' first, '.join(order)} second)",
              file=sys.stderr)
    return results


def values(results, run_name, key, daemon):
    out = []
    for got in results:
        run = got.get(run_name, {}).get(daemon)
        if run and run.error is None and run.fig.get(key) is not None:
            out.append(run.fig[key])
    return out


def ratios(results, run_name, key, fair=True):
    out = []
    for got in results:
        z, p = got.get(run_name, {}).get("zelvo"), got.get(run_name, {}).get("inadyn")
        if not z or not p or z.error or p.error:
            continue
        if fair and not (z.once_per_cycle and p.once_per_cycle):
            # Refused: a daemon fetched the page more than once per cycle.
            return "refused, " + "; ".join(f"{name}: {r.why}" for name, r in (("zelvo", z), ("inadyn", p))
                                             if not r.once_per_cycle)
        zv, pv = z.fig.get(key), p.fig.get(key)
        if zv is not None and pv:
            out.append(zv / pv)
    return out


def per_server(results, small, large, daemon_key):
    """What each further hostname adds to an unchanged cycle, per round."""
    out = []
    for got in results:
        a, b = got.get(f"plain {small}", {}), got.get(f"plain {large}", {})
        if all(x in a and x in b and not a[x].error and not b[x].error for x in ("zelvo", "inadyn")):
            z = (b["zelvo"].fig["unchanged"] - a["zelvo"].fig["unchanged"]) / (large - small)
            p = (b["inadyn"].fig["unchanged"] - a["inadyn"].fig["unchanged"]) / (large - small)
            out.append((z, p))
    return out


def fmt(v):
    if v is None:
        return "-"
    return f"{v:.3f}" if abs(v) < 1 else (f"{v:.2f}" if abs(v) < 100 else f"{v:.0f}")


def spread(vs):
    if not vs:
        return "-"
    return f"{fmt(statistics.median(vs))} ({fmt(min(vs))}-{fmt(max(vs))})"


def report(results, args):
    rows = []

    def row(label, run_name, key, goal=None, fair=True):
        zs, ps = values(results, run_name, key, "zelvo"), values(results, run_name, key, "inadyn")
        rs = ratios(results, run_name, key, fair)
        if isinstance(rs, str):
            rows.append((label, spread(zs), spread(ps), rs, "", ""))
            return
        med = statistics.median(rs) if rs else None
        met = "" if goal is None or med is None else ("met" if med <= goal else "not met")
        rows.append((label, spread(zs), spread(ps), spread(rs),
                     "" if goal is None else f"<= {goal}", met))

    for h in args.sizes:
        row(f"changed cycle, {h} hostname(s), CPU ms", f"plain {h}", "changed",
            1.0 if h == 1 else 0.7)
    for h in args.sizes:
        row(f"unchanged cycle, {h} hostname(s), CPU ms", f"plain {h}", "unchanged", 1.0)
    # The largest size inadyn serves with one address check per cycle.
    fair_sizes = [h for h in args.sizes if h <= INADYN_MAX_HOSTNAMES]
    if len(fair_sizes) > 1:
        small, large = min(fair_sizes), max(fair_sizes)
        pairs = per_server(results, small, large, "unchanged")
        rs = [z / p for z, p in pairs if p > 0]
        med = statistics.median(rs) if rs else None
        rows.append((f"each further hostname, unchanged ({small} to {large}), CPU ms",
                     spread([z for z, _ in pairs]), spread([p for _, p in pairs]), spread(rs),
                     "<= 0.5", "" if med is None else ("met" if med <= 0.5 else "not met")))
    row("HTTPS changed cycle, 1 hostname, CPU ms", "https 1", "changed", 0.7)
    row("HTTPS unchanged cycle, 1 hostname, CPU ms", "https 1", "unchanged", 0.7)
    row("RSS in the wait after HTTPS cycles, MiB", "https 1", "rss_unchanged", 1.0)
    row(f"RSS in the wait after changed cycles, {max(args.sizes)} hostnames, MiB",
        f"plain {max(args.sizes)}", "rss_changed")
    row("RSS in the wait after plain cycles, 1 hostname, MiB", f"plain {min(args.sizes)}",
        "rss_unchanged")
    row(f"RSS {BIG_CYCLES} cycles after a near-16 MiB answer, MiB", "big 1", "rss_big", fair=False)
    row("peak RSS with a near-16 MiB answer, MiB", "big 1", "peak_big", fair=False)
    # Stop: every run of a round ends with a stop in the wait; its median per round.
    stops = {"zelvo": [], "inadyn": []}
    stop_ratios = []
    for got in results:
        per = {}
        for d in stops:
            vs = [runs[d].fig["stop"] for runs in got.values()
                  if d in runs and runs[d].fig.get("stop") is not None]
            if vs:
                per[d] = statistics.median(vs)
                stops[d].append(per[d])
        if len(per) == 2 and per["inadyn"] > 0:
            stop_ratios.append(per["zelvo"] / per["inadyn"])
    med = statistics.median(stop_ratios) if stop_ratios else None
    rows.append(("stop in a wait, ms (median of the round's stops)", spread(stops["zelvo"]),
                 spread(stops["inadyn"]), spread(stop_ratios), "<= 1.0",
                 "" if med is None else ("met" if med <= 1.0 else "not met")))
    print(f"{len(results)} rounds, rotated order; each cell: median (lowest-highest) over the rounds")
    print("| figure | Zelvo | inadyn | ratio Zelvo/inadyn | goal | |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    zbig = values(results, "big 1", "peak_big", "zelvo")
    if zbig:
        print(f"Zelvo's peak RSS with the large answer: {fmt(max(zbig))} MiB (goal: under 24);"
              f" its RSS ten cycles later: {fmt(max(values(results, 'big 1', 'rss_big', 'zelvo') or [0]))}"
              " MiB at most (goal: under 3)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zelvo")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="1,10,50,100")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",")]
    if args.quick:
        args.rounds, args.sizes = 1, [1, 10]
    if not os.path.exists(INADYN):
        sys.exit("inadyn is not installed (apt-get install inadyn)")
    # On the disk (not tmpfs), so that state writes cost what they cost.
    base = tempfile.mkdtemp(prefix="zelvo-peer-bench-", dir=os.environ.get("BENCH_DIR", "/var/tmp"))
    try:
        make_pki(base)
        report(rounds(args, args.zelvo, base), args)
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
