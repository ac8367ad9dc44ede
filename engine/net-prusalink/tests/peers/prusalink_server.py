"""A scripted PrusaLink printer for the tests, on one loopback address.

    prusalink_server.py --host 127.0.0.N --script FILE --log FILE --files DIR [--lifetime S]

Binds a free port on the host, prints "ready PORT" and serves until the lifetime is
over, then exits by itself. Every request is written to the log as one JSON line
before its answer goes out (so a test that has its answer can read its record):

    {"method": "GET", "path": "/api/version", "headers": [[name, value], ...],
     "authorized": true, "digest": {username, realm, nonce, uri, response, qop, nc,
     "cnonce", "opaque"} or null, "body_size": bytes read, "md5": hex of the body or
     null, "continue": "sent" | "refused" | null, "checks": [failed PUT checks]}

The script (JSON):

    {"auth": {"mode": "none" | "key" | "digest",
              "key": "...",                      # mode key: the one accepted X-Api-Key
              "user": "...", "password": "...",  # mode digest
              "realm": "...", "nonce": "...", "opaque": "..." or null,
              "qop": "auth" or null,             # the qop parameter as sent (null: none)
              "challenge": "..."},               # a whole WWW-Authenticate value instead
     "continue": "accept" | "refuse",            # an unauthorised PUT with Expect: 100-continue:
                                                 # 100 then the body, or 401 at once unread
     "routes": {"GET /api/version": ANSWER or [ANSWER, ...]}}

An ANSWER: {"status": 200, "headers": [[name, value], ...], "body": "text",
"body_hex": "ff00", "body_size": N (N bytes of "body_fill", default "x"),
"delay": seconds, "drip": seconds (the whole answer, head included, one byte at a
time with that pause before each), "read": N (of a request's body only the first N
bytes are read, the rest left unread while the answer waits)}. A list of answers is
given in turn, the last one repeating. A request without a route gets 404 with an empty body, except a PUT under
/api/v1/files/, which is streamed to DIR/<last path part> with its MD5 and answered 201
when its checks pass (Content-Length present, "Overwrite: ?1", "Content-Type:
application/octet-stream"), else 400 naming the failed checks. Authentication is
checked first: a request that fails it gets 401 (with the challenge in digest mode)
and is recorded with "authorized": false. Header values are sent as Latin-1, so "\u00e9"
in a script becomes the byte 0xE9.
"""

import argparse
import hashlib
import http.server
import json
import os
import sys
import threading
import time


def parse_params(text):
    """Digest parameters of an Authorization value (after the scheme word): quoted
    strings with their escapes undone, commas inside quotes kept."""
    params = {}
    i, n = 0, len(text)
    while i < n:
        while i < n and text[i] in " \t,":
            i += 1
        start = i
        while i < n and text[i] not in "=,":
            i += 1
        name = text[start:i].strip().lower()
        if i >= n or text[i] != "=":
            continue
        i += 1
        while i < n and text[i] in " \t":
            i += 1
        if i < n and text[i] == '"':
            i += 1
            value = []
            while i < n and text[i] != '"':
                if text[i] == "\\" and i + 1 < n:
                    i += 1
                value.append(text[i])
                i += 1
            i += 1
            params[name] = "".join(value)
        else:
            start = i
            while i < n and text[i] != ",":
                i += 1
            params[name] = text[start:i].strip()
    return params


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Printer:
    def __init__(self, script, log_path, files):
        self.script = script
        self.auth = script.get("auth", {"mode": "none"})
        self.cont = script.get("continue", "accept")
        self.routes = script.get("routes", {})
        self.turns = {}
        self.log_path = log_path
        self.files = files
        self.lock = threading.Lock()

    def record(self, entry):
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")
                f.flush()

    def answer_for(self, key):
        route = self.routes.get(key)
        if route is None:
            return None
        if isinstance(route, list):
            with self.lock:
                turn = self.turns.get(key, 0)
                self.turns[key] = turn + 1
            return route[min(turn, len(route) - 1)]
        return route

    def challenge(self):
        a = self.auth
        if "challenge" in a:
            return a["challenge"]
        parts = ["realm=" + quote(a.get("realm", "Printer API")), "nonce=" + quote(a.get("nonce", "abc123"))]
        qop = a.get("qop", "auth")
        if qop is not None:
            parts.append("qop=" + quote(qop))
        if a.get("opaque") is not None:
            parts.append("opaque=" + quote(a["opaque"]))
        return "Digest " + ", ".join(parts)

    def check(self, method, path, headers):
        """(authorized, digest parameters or None)."""
        mode = self.auth.get("mode", "none")
        if mode == "none":
            return True, None
        if mode == "key":
            return headers.get("X-Api-Key") == self.auth.get("key"), None
        value = headers.get("Authorization")
        if value is None or not value.startswith("Digest "):
            return False, None
        p = parse_params(value[len("Digest "):])
        a = self.auth
        realm = a.get("realm", "Printer API")
        nonce = a.get("nonce", "abc123")
        ok = p.get("username") == a.get("user") and p.get("realm") == realm and p.get("nonce") == nonce
        ok = ok and p.get("uri") == path
        ha1 = md5(f"{a.get('user')}:{realm}:{a.get('password')}")
        ha2 = md5(f"{method}:{p.get('uri', '')}")
        if "qop" in p:
            expected = md5(f"{ha1}:{nonce}:{p.get('nc', '')}:{p.get('cnonce', '')}:{p['qop']}:{ha2}")
        else:
            expected = md5(f"{ha1}:{nonce}:{ha2}")
        ok = ok and p.get("response") == expected
        return ok, p


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ScriptedPrinter/1"

    def log_message(self, format, *args):  # quiet
        pass

    def entry(self, authorized, digest):
        return {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "authorized": authorized,
            "digest": digest,
            "body_size": 0,
            "md5": None,
            "continue": None,
            "checks": [],
        }

    def handle_expect_100(self):
        printer = self.server.printer
        authorized, digest = printer.check(self.command, self.path, self.headers)
        if not authorized and printer.cont == "refuse":
            e = self.entry(False, digest)
            e["continue"] = "refused"
            printer.record(e)
            self.send_unauthorized(close=True)
            return False
        self.continue_sent = True
        return super().handle_expect_100()

    def send_unauthorized(self, close=False):
        printer = self.server.printer
        body = b'{"title": "Unauthorized", "text": "credentials refused"}'
        self.send_response(401)
        if printer.auth.get("mode") == "digest":
            self.send_header("WWW-Authenticate", printer.challenge())
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def read_body(self, sink, limit=None):
        """Reads the declared body (at most `limit` bytes of it) in blocks into `sink`
        (a file or None); gives the size read and its MD5."""
        length = int(self.headers.get("Content-Length", "0") or "0")
        if limit is not None and int(limit) < length:
            length = int(limit)
            self.close_connection = True  # the rest of the body is never read
        h = hashlib.md5()
        left = length
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 16))
            if not chunk:
                break
            h.update(chunk)
            if sink is not None:
                sink.write(chunk)
            left -= len(chunk)
        return length - left, h.hexdigest()

    def serve(self):
        printer = self.server.printer
        authorized, digest = printer.check(self.command, self.path, self.headers)
        e = self.entry(authorized, digest)
        if getattr(self, "continue_sent", False):
            e["continue"] = "sent"
            self.continue_sent = False
        key = self.command + " " + self.path
        answer = printer.answer_for(key) if authorized else None
        is_upload = self.command == "PUT" and self.path.startswith("/api/v1/files/") and answer is None
        if is_upload and authorized:
            name = os.path.basename(self.path) or "unnamed"
            target = os.path.join(printer.files, name)
            with open(target, "wb") as sink:
                e["body_size"], e["md5"] = self.read_body(sink)
            checks = []
            if "Content-Length" not in self.headers:
                checks.append("content-length")
            if self.headers.get("Overwrite") != "?1":
                checks.append("overwrite")
            if self.headers.get("Content-Type") != "application/octet-stream":
                checks.append("content-type")
            e["checks"] = checks
        elif self.headers.get("Content-Length"):
            e["body_size"], e["md5"] = self.read_body(None, (answer or {}).get("read"))
        printer.record(e)
        if not authorized:
            self.send_unauthorized()
            return
        if is_upload:
            if e["checks"]:
                answer = {"status": 400, "body": json.dumps({"text": "failed: " + ",".join(e["checks"])})}
            else:
                answer = {"status": 201}
        if answer is None:
            answer = {"status": 404}
        self.send_answer(answer)

    def send_answer(self, answer):
        delay = answer.get("delay", 0)
        if delay:
            time.sleep(delay)
        status = answer.get("status", 200)
        if answer.get("drip"):
            self.drip(status, answer)
            return
        if "body_hex" in answer:
            body = bytes.fromhex(answer["body_hex"])
            size = len(body)
        elif "body_size" in answer:
            body = None
            size = int(answer["body_size"])
        else:
            body = answer.get("body", "").encode("utf-8")
            size = len(body)
        self.send_response(status)
        for name, value in answer.get("headers", []):
            self.send_header(name, value)
        if status != 204 and status >= 200:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        if status == 204:
            return
        if body is not None:
            self.wfile.write(body)
            return
        fill = answer.get("body_fill", "x").encode("utf-8")[:1] or b"x"
        block = fill * (1 << 16)
        left = size
        try:
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def drip(self, status, answer):
        """The whole answer written one byte at a time, `drip` seconds before each, on
        a connection that closes after it."""
        body = answer.get("body", "").encode("utf-8")
        head = "HTTP/1.1 %d Dripping\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(body))
        self.close_connection = True
        try:
            for byte in head.encode("latin-1") + body:
                time.sleep(answer["drip"])
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = serve
    do_PUT = serve
    do_POST = serve
    do_DELETE = serve
    do_HEAD = serve


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--script", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--files", required=True)
    ap.add_argument("--lifetime", type=float, default=30.0)
    args = ap.parse_args()
    with open(args.script, encoding="utf-8") as f:
        text = f.read()
    script = json.loads(text) if text.strip() else {}
    server = Server((args.host, args.port), Handler)
    server.printer = Printer(script, args.log, args.files)
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    print("ready %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        sys.stdout.flush()


if __name__ == "__main__":
    main()
