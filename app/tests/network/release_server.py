# A release host on loopback for the self-updater's tests: HTTPS on 127.0.0.1 (a free
# port), plus a plain HTTP listener on another free port that a redirect may point
# to. Prints "ready HTTPS_PORT HTTP_PORT" and serves until killed (or after
# --lifetime seconds, so a lost server never lingers).
#
#   release_server.py --cert FILE --key FILE --root DIR [--log FILE] [--lifetime S]
#
# Routes (GET):
#   /o/p/releases/latest/download/latest.json   302 to /o/p/releases/download/v0.5.0/latest.json
#   /bytes/N         N bytes with a Content-Length
#   /stream/N        N bytes without one, ended by closing the connection
#   /hops/N          302 to /hops/N-1; /hops/0 answers "ok"
#   /to-http         302 to http://127.0.0.1:HTTP_PORT/hops/0 (which answers "ok")
#   /cut             a Content-Length of 1000, 500 bytes sent, then the connection closed
#   /slow            "late" after 3 s
#   /agent           the request's User-Agent as the body
#   anything else    the file under --root at that path, else 404
# With --log, each request adds a line "PATH<TAB>USER-AGENT" to the file.

import argparse
import http.server
import os
import ssl
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument('--cert', required=True)
parser.add_argument('--key', required=True)
parser.add_argument('--root', required=True)
parser.add_argument('--log')
parser.add_argument('--lifetime', type=float, default=600)
args = parser.parse_args()

root = os.path.realpath(args.root)
log_lock = threading.Lock()
ports = {}

FEED = '/o/p/releases/latest/download/latest.json'
FEED_TARGET = '/o/p/releases/download/v0.5.0/latest.json'
CHUNK = 65536


def pattern(n):
    # A fixed, easily recomputed body: byte i is i mod 251.
    block = bytes(i % 251 for i in range(251 * 261))
    out = bytearray()
    while len(out) < n:
        out += block
    return bytes(out[:n])


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: every connection closes after its one answer, which also ends the
    # bodies sent without a length.
    protocol_version = 'HTTP/1.0'

    def log_message(self, *unused):
        pass

    def record(self):
        if not args.log:
            return
        with log_lock, open(args.log, 'a', encoding='utf-8') as f:
            f.write('%s\t%s\n' % (self.path, self.headers.get('User-Agent', '')))

    def answer(self, status, body, length=True, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        for at in range(0, len(body), CHUNK):
            self.wfile.write(body[at:at + CHUNK])

    def redirect(self, location):
        self.answer(302, b'', headers=[('Location', location)])

    def close_cleanly(self):
        # A TLS close-notify before the close, so that the end of a body without a
        # length reads as its end and not as a cut connection.
        self.wfile.flush()
        unwrap = getattr(self.connection, 'unwrap', None)
        if unwrap is not None:
            try:
                unwrap()
            except OSError:
                pass

    def do_GET(self):
        self.record()
        path = self.path.split('?', 1)[0]
        if path == FEED:
            return self.redirect(FEED_TARGET)
        if path.startswith('/bytes/'):
            return self.answer(200, pattern(int(path[7:])))
        if path.startswith('/stream/'):
            self.answer(200, pattern(int(path[8:])), length=False)
            return self.close_cleanly()
        if path.startswith('/hops/'):
            n = int(path[6:])
            if n == 0:
                return self.answer(200, b'ok')
            return self.redirect('/hops/%d' % (n - 1))
        if path == '/to-http':
            return self.redirect('http://127.0.0.1:%d/hops/0' % ports['http'])
        if path == '/cut':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'x' * 500)
            self.wfile.flush()
            self.close_connection = True
            return
        if path == '/slow':
            time.sleep(3)
            return self.answer(200, b'late')
        if path == '/agent':
            return self.answer(200, self.headers.get('User-Agent', '').encode())
        full = os.path.realpath(os.path.join(root, path.lstrip('/')))
        if (full == root or full.startswith(root + os.sep)) and os.path.isfile(full):
            with open(full, 'rb') as f:
                return self.answer(200, f.read())
        return self.answer(404, b'not found')


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (a size limit, a refused certificate) are expected.
        pass


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
secure = Server(('127.0.0.1', 0), Handler)
# The handshake runs on the request's own thread, so a client that refuses the
# certificate never holds up the others.
secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
plain = Server(('127.0.0.1', 0), Handler)
ports['https'] = secure.server_address[1]
ports['http'] = plain.server_address[1]

stopper = threading.Timer(args.lifetime, lambda: os._exit(0))
stopper.daemon = True
stopper.start()
threading.Thread(target=plain.serve_forever, daemon=True).start()
print('ready', ports['https'], ports['http'], flush=True)
try:
    secure.serve_forever()
except KeyboardInterrupt:
    sys.exit(0)
