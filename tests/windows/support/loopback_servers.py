"""What the loopback servers of the Windows tests share: a listener per role
on a free port of 127.0.0.1 serving each connection on its own thread, the
request head read, and the TLS context of a test certificate."""
import socket
import ssl
import threading

IO_LIMIT_S = 20  # every read and write of a test connection


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def tls_context(certdir, cert):
    """The server context of certificate `cert` in `certdir`, TLS 1.2 or later."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{certdir}/{cert}.pem", f"{certdir}/{cert}.key")
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


def listen(serve_one):
    """Listens on a free port, calling serve_one(raw) on a thread for each
    connection; returns the port."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)

    def loop():
        while True:
            raw, _ = server.accept()
            raw.settimeout(IO_LIMIT_S)
            threading.Thread(target=serve_one, args=(raw,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()
    return server.getsockname()[1]


def listen_roles(roles):
    """Listens for each role of {role: serve_one}; returns the line
    "READY role=port ..." to print once all listen."""
    ports = {role: listen(serve_one) for role, serve_one in roles.items()}
    return "READY " + " ".join(f"{k}={v}" for k, v in ports.items())
