"""The update server of the whole-update test: HTTPS on 127.0.0.1:PORT with
CERT/KEY, serving the files of FOLDER under /downloads/; /redirect/NAME answers
302 to http://127.0.0.1:PORT+1/downloads/NAME. Each request's path is appended
to FOLDER/../requests.log.  usage: update_server.py CERT KEY FOLDER PORT"""
import os
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, folder, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
log = os.path.join(os.path.dirname(os.path.abspath(folder)), "requests.log")


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log, "a") as f:
            f.write(self.path + "\n")
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", f"http://127.0.0.1:{port + 1}/downloads/"
                             + self.path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        name = self.path[len("/downloads/"):] if self.path.startswith("/downloads/") else ""
        path = os.path.join(folder, name)
        if not name or "/" in name or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(log, "a") as f:
    f.write("ready\n")
server.serve_forever()
