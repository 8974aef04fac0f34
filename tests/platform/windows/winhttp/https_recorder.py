"""A local HTTPS server for the WinHTTP test: records each request's head
exactly as it came over the wire (one JSON line per request in RECORD) and the
TLS version, and answers by path:
  /manifest        200, a small JSON body
  /to-http         302 to http://127.0.0.1:PORT/manifest (a plain listener that
                   records any request it gets as "plain")
  /to-https        302 to https://127.0.0.1:PORT/manifest
usage: https_recorder.py CERT KEY RECORD PORTFILE [--tls12-only]"""
import json
import socket
import ssl
import sys
import threading

cert, key, record, portfile = sys.argv[1:5]
tls12_only = "--tls12-only" in sys.argv
lock = threading.Lock()


def log(entry):
    with lock, open(record, "a") as f:
        f.write(json.dumps(entry) + "\n")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\r\n\r\n")[0].decode("latin-1")


plain = socket.socket()
plain.bind(("127.0.0.1", 0))
plain.listen(8)
plain_port = plain.getsockname()[1]


def serve_plain():
    while True:
        conn, _ = plain.accept()
        conn.settimeout(5)
        try:
            log({"plain": read_head(conn)})
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
        except OSError:
            pass
        conn.close()


threading.Thread(target=serve_plain, daemon=True).start()

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
if tls12_only:
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.maximum_version = ssl.TLSVersion.TLSv1_2
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
port = server.getsockname()[1]
with open(portfile + ".tmp", "w") as f:
    f.write(f"{port}\n")
import os
os.rename(portfile + ".tmp", portfile)

while True:
    raw, _ = server.accept()
    raw.settimeout(10)
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError) as e:
        log({"tls_error": str(e)})
        raw.close()
        continue
    try:
        head = read_head(conn)
        log({"head": head, "tls": conn.version()})
        path = head.split(" ")[1] if " " in head else ""
        if path == "/manifest":
            body = b'{"version":"0.4.0"}'
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                         + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
        elif path in ("/to-http", "/to-https"):
            target = (f"http://127.0.0.1:{plain_port}/manifest" if path == "/to-http"
                      else f"https://localhost:{port}/manifest")
            conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + target.encode()
                         + b"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        conn.close()
    except (ssl.SSLError, OSError) as e:
        log({"error": str(e)})
        raw.close()
