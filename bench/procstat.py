"""What the benchmarks read of a running daemon from /proc (CPU time, memory),
the wait for it to go idle, and a stand-in for systemd's notify socket."""

import glob
import socket
import threading
import time


def cpu_ns(pid):
    """CPU time of every thread of `pid` so far, in nanoseconds."""
    total = 0
    for f in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            total += int(open(f).read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def status_kib(pid, field):
    """A field of /proc/<pid>/status in KiB (VmRSS, VmHWM), 0 when missing."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def settle(pid, limit):
    """Waits until the process has used no CPU for 50 ms (it is in its wait);
    returns its CPU time then, in nanoseconds."""
    deadline = time.monotonic() + limit
    last = cpu_ns(pid)
    while time.monotonic() < deadline:
        time.sleep(0.05)
        now = cpu_ns(pid)
        if now == last:
            return now
        last = now
    return last


def notify_socket(path):
    """Binds a datagram socket at `path` and drains it in a thread, as
    systemd's notify socket would be; returns the path."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)

    def drain():
        while True:
            try:
                sock.recv(4096)
            except OSError:
                return

    threading.Thread(target=drain, daemon=True).start()
    return path
