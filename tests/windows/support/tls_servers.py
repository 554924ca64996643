#!/usr/bin/env python3
"""Loopback HTTPS servers for the Windows tests that run under Wine.

Each role listens on its own free port of 127.0.0.1 and serves every
connection on a thread; the ports are printed as one line, "READY role=port
...", once all listen. Roles:
  good        the certificate for localhost, signed by the test CA
  other       a certificate for other.example, signed by the test CA
  selfsigned  a self-signed certificate for localhost
  old         the good certificate, TLS 1.0 and 1.1 only
  plain       no TLS: answers in plain HTTP
  stall       accepts and never answers
A TLS role reads one request and answers by its path: "/" with the server
name the client sent (SNI), "/big" with 100000 bytes, "/cut" as "/" but
closing without TLS's closing message. Usage: tls_servers.py CERTDIR
"""
import socket
import ssl
import sys
import threading
import warnings

from loopback_servers import listen_roles, read_request, tls_context


def context(certdir, cert, oldonly=False):
    ctx = tls_context(certdir, cert)
    if oldonly:
        warnings.simplefilter("ignore", DeprecationWarning)  # old on purpose
        ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        ctx.minimum_version = ssl.TLSVersion.TLSv1
        ctx.maximum_version = ssl.TLSVersion.TLSv1_1
    # The server name each connection sent, kept on the connection itself.
    ctx.sni_callback = lambda conn, name, _: setattr(conn, "sni", name)
    return ctx


def serve_tls(ctx, raw):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        request = read_request(conn)
        path = request.split(b" ")[1] if request.count(b" ") >= 2 else b"/"
        body = b"x" * 100000 if path == b"/big" else \
            f"SNI {getattr(conn, 'sni', None) or '-'}\n".encode()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        if path == b"/cut":
            socket.socket(fileno=conn.detach()).close()  # the TCP end without close_notify
            return
        # Our close_notify, without waiting for the client's.
        conn.setblocking(False)
        try:
            conn.unwrap()
        except (ssl.SSLWantReadError, ssl.SSLError, OSError):
            pass
        conn.close()
    except (ssl.SSLError, OSError):
        conn.close()


def serve_plain(raw):
    try:
        raw.recv(65536)  # what a client sent first, answered as a bad request
        raw.sendall(b"HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass
    raw.close()


def serve_stall(raw):
    try:
        raw.recv(65536)
        raw.recv(65536)  # until the client gives up and closes
    except OSError:
        pass
    raw.close()


def main():
    certdir = sys.argv[1]
    roles = {
        "good": lambda raw, c=context(certdir, "good"): serve_tls(c, raw),
        "other": lambda raw, c=context(certdir, "other"): serve_tls(c, raw),
        "selfsigned": lambda raw, c=context(certdir, "selfsigned"): serve_tls(c, raw),
        "old": lambda raw, c=context(certdir, "good", oldonly=True): serve_tls(c, raw),
        "plain": serve_plain,
        "stall": serve_stall,
    }
    print(listen_roles(roles), flush=True)
    threading.Event().wait()  # until the harness ends us


if __name__ == "__main__":
    main()
