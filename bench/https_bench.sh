#!/usr/bin/env bash
# Measures what HTTPS costs the running service, side by side with plain HTTP:
# CPU time per cycle (one source request and one update, both over TLS to a
# loopback `openssl s_server`), resident memory in the wait after the cycles
# (also split into private memory and pages of mapped files such as libcrypto,
# which the page cache shares with every other process), and the peak resident
# memory. HTTPS is measured three ways: trust from a CAFile of one certificate,
# from the default store's hashed folder (SSL_CERT_DIR), and from a bundle file
# (SSL_CERT_FILE: the system bundle with the test certificate added). Last, as
# a yardstick, the CPU `openssl s_time` spends on one full handshake and GET.
# Usage: bench/https_bench.sh [path/to/ZelvoSvc] [cycles] (default build/ZelvoSvc, 10).
set -euo pipefail
exe=${1:-"$(dirname "$0")/../build/ZelvoSvc"}
cycles=${2:-10}
[ -x "$exe" ] || { echo "no executable at $exe (build first)" >&2; exit 1; }
for p in python3 openssl; do
  command -v $p >/dev/null || { echo "$p is needed" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/zelvo-https-bench-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT
mkdir "$dir/www"
printf 'Current IP Address: 198.51.100.7\n' > "$dir/www/ip.txt"
printf 'good 198.51.100.7\n' > "$dir/www/update.txt"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
system_bundle=/etc/ssl/certs/ca-certificates.crt
[ -r "$system_bundle" ] && cat "$system_bundle" > "$dir/bundle.pem"
cat "$dir/cert.pem" >> "$dir/bundle.pem"
mkdir "$dir/hashed"
cp "$dir/cert.pem" "$dir/hashed/$(openssl x509 -noout -subject_hash -in "$dir/cert.pem").0"

python3 - "$dir" "$exe" "$cycles" <<'PY'
import os, shutil, socket, subprocess, sys, time
d, exe, cycles = sys.argv[1], sys.argv[2], int(sys.argv[3])
www = os.path.join(d, "www")

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
    return port

def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close(); return
        except OSError:
            time.sleep(0.05)
    raise SystemExit(f"no server on port {port}")

def start_servers():
    http_port, https_port = free_port(), free_port()
    plain = subprocess.Popen([sys.executable, "-m", "http.server", str(http_port), "--bind",
                              "127.0.0.1", "--directory", www],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tls = subprocess.Popen(["openssl", "s_server", "-quiet", "-accept", f"127.0.0.1:{https_port}",
                            "-cert", os.path.join(d, "cert.pem"), "-key", os.path.join(d, "key.pem"),
                            "-WWW"], cwd=www, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_port(http_port); wait_port(https_port)
    return http_port, https_port, [plain, tls]

def status(pid, name):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(name + ":"):
            return int(line.split()[1])

def cpu_seconds(pid):
    # Nanoseconds on a CPU of every thread (schedstat), finer than clock ticks.
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
    return total / 1e9

def run(name, scheme, port, trust, env_extra):
    run_dir = os.path.join(d, name.replace(" ", "-"))
    os.mkdir(run_dir)
    shutil.copy(exe, os.path.join(run_dir, "ZelvoSvc"))
    base = f"{scheme}://127.0.0.1:{port}"
    ini = (f"[Source]\nInterval=1\nLog=1\nURL={base}/ip.txt\nPrefix=Current IP Address:\n{trust}"
           f"[Srv1]\nURL={base}/update.txt\nStatusOK=good\nMaxInterval=1\n{trust}")
    with open(os.path.join(run_dir, "ZelvoSvc.ini"), "w") as f:
        f.write(ini)
    os.chmod(os.path.join(run_dir, "ZelvoSvc.ini"), 0o600)
    env = dict(os.environ); env.update(env_extra)
    p = subprocess.Popen([os.path.join(run_dir, "ZelvoSvc"), "/RUN"], cwd=run_dir, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = os.path.join(run_dir, "ZelvoSvc.log")
    def updates():
        return open(log).read().count("Updated [Srv1]") if os.path.exists(log) else 0
    deadline = time.monotonic() + 60
    while updates() < 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    if updates() < 1:
        p.kill(); raise SystemExit(f"{name}: no update: " + (open(log).read() if os.path.exists(log) else ""))
    start_cpu, start_count = cpu_seconds(p.pid), updates()
    while updates() < start_count + cycles and time.monotonic() < deadline + 60:
        time.sleep(0.01)
    done = updates() - start_count
    cpu = cpu_seconds(p.pid) - start_cpu
    time.sleep(0.3)                       # inside the wait after the last cycle
    rss, hwm = status(p.pid, "VmRSS"), status(p.pid, "VmHWM")
    anon, files = status(p.pid, "RssAnon"), status(p.pid, "RssFile")
    p.terminate(); p.wait(10)
    print(f"{name:32} {cpu / done * 1000:7.2f} ms {rss / 1024:7.2f} MiB "
          f"({anon / 1024:4.2f} + {files / 1024:4.2f}) {hwm / 1024:7.2f} MiB   ({done} cycles)")

http_port, https_port, servers = start_servers()
try:
    print(f"{'cycle (source + one update)':32} {'CPU/cycle':>10} "
          f"{'RSS in the wait (private + files)':>33} {'RSS peak':>11}")
    run("plain HTTP", "http", http_port, "", {})
    run("HTTPS, CAFile", "https", https_port, f"CAFile={d}/cert.pem\n", {})
    run("HTTPS, default store (folder)", "https", https_port, "",
        {"SSL_CERT_FILE": "", "SSL_CERT_DIR": os.path.join(d, "hashed")})
    run("HTTPS, default store (bundle)", "https", https_port, "",
        {"SSL_CERT_FILE": os.path.join(d, "bundle.pem"), "SSL_CERT_DIR": os.path.join(d, "nodir")})
    # The yardstick: what OpenSSL's own client spends on one full handshake
    # and the same GET (user CPU only, and without verifying the chain).
    out = subprocess.run(["openssl", "s_time", "-connect", f"127.0.0.1:{https_port}", "-new",
                          "-time", "3", "-www", "/ip.txt"], capture_output=True, text=True,
                         timeout=60).stdout
    per_sec = [l for l in out.splitlines() if "connections/user sec" in l]
    if per_sec:
        rate = float(per_sec[0].split(";")[1].split()[0])
        print(f"reference: openssl s_time, one full TLS handshake + GET: {1000 / rate:.2f} ms "
              "user CPU per connection")
finally:
    for s in servers:
        s.terminate()
PY
