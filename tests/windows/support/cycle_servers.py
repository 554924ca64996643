#!/usr/bin/env python3
"""Loopback servers for a whole cycle of the Windows service under Wine.

Each role listens on its own free port of 127.0.0.1; the ports are printed as
one line, "READY role=port ...", once all listen. Roles:
  source      plain HTTP: answers every request with the address held in the
              file ADDRESS_FILE, read anew for each request
  update      plain HTTP: answers "good" and the address of the request
  tls         HTTPS with the certificate for localhost signed by the test CA:
              answers as update
  selfsigned  HTTPS with a self-signed certificate for localhost
After each request one line goes to standard output, "REQUEST role
request-line", or "REFUSED role" when the client sent none (its handshake
failed, or it closed the connection after the handshake, as Schannel's
client does once its own check has refused the certificate), so that a test
waits for the server's event instead of sleeping.
Usage: cycle_servers.py CERTDIR ADDRESS_FILE
"""
import re
import ssl
import sys
import threading

from loopback_servers import listen_roles, read_request, tls_context

print_lock = threading.Lock()


def event(line):
    with print_lock:
        print(line, flush=True)


def answer(conn, body):
    data = body.encode()
    conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n"
                 % len(data) + data)


def serve(role, conn, address_file):
    request = read_request(conn)
    if not request:
        event(f"REFUSED {role}")
        return
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    # The event before the answer: the client's next request, to any role,
    # comes only after it, so the events keep the client's order.
    event(f"REQUEST {role} {line}")
    if role == "source":
        with open(address_file, encoding="ascii") as f:
            answer(conn, f.read().strip() + "\n")
    else:
        found = re.search(r"[?&]ip=([0-9.]+)", line)
        answer(conn, "good " + (found.group(1) if found else "") + "\n")


def handler(role, ctx, address_file):
    def run(raw):
        conn = raw
        try:
            if ctx:
                try:
                    conn = ctx.wrap_socket(raw, server_side=True)
                except (ssl.SSLError, OSError):
                    event(f"REFUSED {role}")
                    return
            serve(role, conn, address_file)
        except OSError:
            pass
        finally:
            conn.close()
    return run


def main():
    certdir, address_file = sys.argv[1], sys.argv[2]
    roles = {
        "source": None,
        "update": None,
        "tls": tls_context(certdir, "good"),
        "selfsigned": tls_context(certdir, "selfsigned"),
    }
    event(listen_roles({role: handler(role, ctx, address_file) for role, ctx in roles.items()}))
    threading.Event().wait()  # until the test ends us


if __name__ == "__main__":
    main()
