#!/usr/bin/env python3
"""A small HTTPS file server on 127.0.0.1 for the download tests and benchmark.

Usage: https_server.py ROOT CERT KEY
Prints "PORT <n>" on its first line once it listens, then serves until killed:
  /files/NAME      the file, with Content-Length
  /nolength/NAME   the file without Content-Length (the connection end marks the end)
  /cut/NAME        announces twice the file's length, sends the file, then hangs up
  /stall/NAME      announces the length, sends 16 bytes, then sends nothing more
  /to-http/NAME    302 to the same file over plain http://
  /to-https/NAME   302 to /files/NAME on this server
  anything else    404 Not Found
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

ROOT, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
CHUNK = 256 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_path(self, prefix):
        name = self.path[len(prefix):]
        if "/" in name or name in ("", ".", ".."):
            return None
        path = os.path.join(ROOT, name)
        return path if os.path.isfile(path) else None

    def send_file(self, path, length=None, limit=None):
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        sent = 0
        with open(path, "rb") as f:
            while limit is None or sent < limit:
                data = f.read(CHUNK if limit is None else min(CHUNK, limit - sent))
                if not data:
                    break
                self.wfile.write(data)
                sent += len(data)
        self.wfile.flush()

    def do_GET(self):
        routes = ["/files/", "/nolength/", "/cut/", "/stall/", "/to-http/", "/to-https/"]
        route = next((r for r in routes if self.path.startswith(r)), None)
        path = self.file_path(route) if route else None
        if path is None:
            self.send_error(404)
            return
        name = os.path.basename(path)
        if route == "/files/":
            self.send_file(path, os.path.getsize(path))
        elif route == "/nolength/":
            self.close_connection = True
            self.send_file(path)
        elif route == "/cut/":
            self.close_connection = True
            self.send_file(path, 2 * os.path.getsize(path) + 1)
        elif route == "/stall/":
            self.send_file(path, os.path.getsize(path), limit=16)
            time.sleep(120)
        else:
            port = self.server.server_address[1]
            scheme = "http" if route == "/to-http/" else "https"
            self.send_response(302)
            self.send_header("Location", f"{scheme}://127.0.0.1:{port}/files/{name}")
            self.send_header("Content-Length", "0")
            self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def exit_with_parent():
    # A test that dies without stopping the server does not leave it running.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    # The handshake happens in each connection's thread, on its first read.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
