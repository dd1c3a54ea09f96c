#!/usr/bin/env python3
"""A loopback HTTPS update server for the updater's tests.

Usage: update_server.py FOLDER. Makes a test CA and a certificate for
127.0.0.1 in FOLDER (ca.pem is what clients trust), serves FOLDER/files/<name>
and prints the port on its first line. Every request is counted in
FOLDER/requests.log (one path per line). Paths under /behaviour/ act:
  /behaviour/slow/<name>     sends the file in 1 KiB chunks, one every 10 ms
  /behaviour/announce/<n>    announces a Content-Length of n, sends 64 KiB, then waits
  /behaviour/status/<code>   answers that status
  /behaviour/redirect/<name> redirects to /<name> on this server
  /behaviour/plain/<name>    redirects to http:// (never to be followed)
"""
import http.server
import os
import ssl
import subprocess
import sys
import time

folder = sys.argv[1]
files = os.path.join(folder, "files")
os.makedirs(files, exist_ok=True)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca,
        "-days", "2", "-subj", "/CN=Sorvel update test CA")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
        "-days", "2", "-extfile", ext)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, chunk=None, pause=0.0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = chunk or len(body) or 1
        for at in range(0, len(body), step):
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
            if pause:
                time.sleep(pause)

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        parts = self.path.split("?")[0].strip("/").split("/")
        try:
            if parts[0] == "behaviour" and parts[1] == "status":
                self.send_response(int(parts[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts[0] == "behaviour" and parts[1] == "announce":
                self.send_response(200)
                self.send_header("Content-Length", parts[2])
                self.end_headers()
                self.wfile.write(b"\0" * 65536)
                self.wfile.flush()
                time.sleep(5)
            elif parts[0] == "behaviour" and parts[1] in ("redirect", "plain"):
                scheme = "https" if parts[1] == "redirect" else "http"
                self.send_response(302)
                self.send_header("Location", "%s://127.0.0.1:%d/%s" % (scheme, self.server.server_address[1], parts[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts[0] == "behaviour" and parts[1] == "slow":
                with open(os.path.join(files, parts[2]), "rb") as f:
                    self.send_body(f.read(), 1024, 0.01)
            else:
                with open(os.path.join(files, parts[-1]), "rb") as f:
                    self.send_body(f.read())
        except (BrokenPipeError, ConnectionResetError):
            pass
        except FileNotFoundError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


cert, key = make_certificates()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
