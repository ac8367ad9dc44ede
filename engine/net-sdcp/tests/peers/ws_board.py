#!/usr/bin/python3
"""A scripted SDCP board on the WebSocket transport, for the control connection's tests.

Listens on HOST:PORT (3030) and serves, as a board does on one port, both the
WebSocket upgrade and the chunked upload "POST /uploadFile/upload". A small dispatcher
reads each request head itself, one thread per connection. An upgrade goes to
python3-websockets' sans-I/O layer (10.4: websockets.server.ServerConnection), which
runs the server handshake; the session then plays the steps of the script in order:

  {"recv": true}             wait for one text message from the client and log it;
                             its Data.RequestID becomes $RID for the steps after it
  {"send": TEXT or VALUE}    one text message (a JSON value is written compactly);
                             every "$RID" in it is replaced by the last RequestID
  {"batch": [T1, T2, ...]}   several text messages written in one go
  {"fragments": [T1, T2..]}  one text message in several frames
  {"binary": TEXT}           one binary message
  {"ping": TEXT}             a ping; the client's pong is logged when it comes
  {"close": CODE}            a close frame; the client's answer is logged
  {"raw": HEX}               bytes written as they are (a frame header, say)
  {"zeros": N}               N zero bytes written as they are (a large payload)
  {"sleep": SECONDS}
  {"drop": true}             close the TCP connection at once

After the steps, "respond": {CMD: [[MESSAGE, ...], ...]} answers every request that
comes: the i-th request of that Cmd gets the i-th list of messages (the last list
repeats; a Cmd not listed gets no answer). A MESSAGE is a text or a JSON value, with
"$RID" replaced by the request's RequestID. "then": {CMD: {CMD2: [[MESSAGE, ...]],
...}} changes the board once a request of CMD comes, on any session: from then on
every session answers CMD2 from the given lists (a board that started printing
reports it on the control connections it already had).

The handshake itself follows "handshake": "accept" (default), "silent" (read the
request, never answer), "refuse" (HTTP 404) or "bad-accept" (101 with a wrong key).
After the steps it goes on reading until the client closes or the lifetime ends.

A POST to /uploadFile/upload is read whole by its Content-Length, its multipart body
parsed with Python's `email` package (independently of the client's writer) and
logged as {"event": "upload", "headers": {...}, "fields": {NAME: TEXT}, "filename":
F, "size": N, "md5": HEX, "expect": HEADER or null}; with --bodies DIR the raw body is
kept as DIR/post-K.bin (K from 0) and named in "body". It is answered by "uploads": a
list of {"status": CODE, "body": TEXT or VALUE, "delay": SECONDS, "drip": SECONDS},
the K-th POST getting the K-th entry (the last repeats; "drip" writes the whole answer,
head included, one byte at a time with that pause before each); without it, 200 and {"success": true}.
Connections are kept alive for further POSTs. Any other request gets 404.

Everything seen is appended to LOG as JSON lines: {"event": "request", "headers":
{...}}, {"event": "text", "data": ...}, {"event": "binary"}, {"event": "pong",
"data": ...}, {"event": "close", "code": N}, {"event": "eof"}. The process prints
"ready" once it listens; it stops when the WebSocket session ends, and by itself after
LIFETIME seconds whatever happens.
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import sys
import threading
import time
from email import policy
from email.parser import BytesParser

from websockets.frames import Frame, Opcode
from websockets.http11 import Request
from websockets.server import ServerConnection


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=3030)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=20.0)
    parser.add_argument("--bodies", default=None)
    args = parser.parse_args()

    # The hard stop: whatever the script does, the peer ends.
    signal.signal(signal.SIGALRM, lambda *_: sys.exit(3))
    signal.alarm(max(1, int(args.lifetime + 0.999)))
    end = time.monotonic() + args.lifetime

    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    log = open(args.log, "a", encoding="utf-8", buffering=1)

    lock = threading.Lock()
    # The answers every session shares, and what a command changes in them.
    shared_respond = dict(script.get("respond", {}))
    then = script.get("then", {})

    def note(**event):
        with lock:
            log.write(json.dumps(event) + "\n")

    def websocket_session(sock, head):
        mode = script.get("handshake", "accept")
        conn = ServerConnection(max_size=None)
        conn.receive_data(head)
        events = conn.events_received()
        request = next((e for e in events if isinstance(e, Request)), None)
        if request is not None:
            note(event="request", path=request.path, headers={k.lower(): v for k, v in request.headers.raw_items()})
        if mode == "silent":
            time.sleep(max(0.0, end - time.monotonic() - 0.2))
            return
        if mode == "refuse":
            sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            time.sleep(0.5)
            return
        if mode == "bad-accept":
            sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n")
            time.sleep(0.5)
            return
        conn.send_response(conn.accept(request))

        rid = {"value": ""}
        closed = {"value": False}

        def flush():
            for data in conn.data_to_send():
                if data:
                    sock.sendall(data)
                else:
                    try:
                        sock.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass

        def pump_once(timeout):
            """Reads once and logs every frame; returns the text messages received."""
            texts = []
            sock.settimeout(max(0.05, timeout))
            try:
                data = sock.recv(65536)
            except socket.timeout:
                return texts
            except OSError:
                data = b""
            if not data:
                conn.receive_eof()
                note(event="eof")
                closed["value"] = True
                return texts
            conn.receive_data(data)
            for ev in conn.events_received():
                if not isinstance(ev, Frame):
                    continue
                if ev.opcode == Opcode.TEXT:
                    text = ev.data.decode("utf-8", "replace")
                    note(event="text", data=text)
                    texts.append(text)
                elif ev.opcode == Opcode.BINARY:
                    note(event="binary")
                elif ev.opcode == Opcode.PONG:
                    note(event="pong", data=ev.data.decode("utf-8", "replace"))
                elif ev.opcode == Opcode.CLOSE:
                    code = int.from_bytes(ev.data[:2], "big") if len(ev.data) >= 2 else None
                    note(event="close", code=code)
                    closed["value"] = True
            flush()
            return texts

        flush()
        for step in script.get("steps", []):
            if closed["value"] or time.monotonic() >= end:
                break
            if "recv" in step:
                got = []
                while not got and not closed["value"] and time.monotonic() < end:
                    got = pump_once(end - time.monotonic())
                if got:
                    try:
                        rid["value"] = json.loads(got[0])["Data"]["RequestID"]
                    except (ValueError, KeyError, TypeError):
                        rid["value"] = ""
            elif "send" in step:
                value = step["send"]
                text = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
                conn.send_text(text.replace("$RID", rid["value"]).encode("utf-8"))
                flush()
            elif "batch" in step:
                for value in step["batch"]:
                    text = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
                    conn.send_text(text.replace("$RID", rid["value"]).encode("utf-8"))
                sock.sendall(b"".join(d for d in conn.data_to_send() if d))
            elif "fragments" in step:
                parts = [p.encode("utf-8") for p in step["fragments"]]
                conn.send_text(parts[0], fin=False)
                for i, part in enumerate(parts[1:], start=2):
                    conn.send_continuation(part, fin=i == len(parts))
                flush()
            elif "binary" in step:
                conn.send_binary(step["binary"].encode("utf-8"))
                flush()
            elif "ping" in step:
                conn.send_ping(step["ping"].encode("utf-8"))
                flush()
            elif "close" in step:
                conn.send_close(step["close"])
                flush()
            elif "raw" in step:
                sock.sendall(bytes.fromhex(step["raw"]))
            elif "zeros" in step:
                sock.sendall(bytes(step["zeros"]))
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif "drop" in step:
                sock.close()
                closed["value"] = True
                break
        # The rest of the session: answer and log what comes until the client closes.
        respond = shared_respond
        counts = {}
        while not closed["value"] and time.monotonic() < end:
            for text in pump_once(min(0.2, end - time.monotonic())):
                try:
                    request = json.loads(text)["Data"]
                    cmd, request_id = str(request["Cmd"]), request["RequestID"]
                except (ValueError, KeyError, TypeError):
                    continue
                if cmd in then:
                    with lock:
                        respond.update(then[cmd])
                answers = respond.get(cmd)
                if not answers:
                    continue
                i = counts.get(cmd, 0)
                counts[cmd] = i + 1
                for value in answers[min(i, len(answers) - 1)]:
                    out = value if isinstance(value, str) else json.dumps(value, separators=(",", ":"))
                    if conn.state.name != "OPEN":
                        break
                    conn.send_text(out.replace("$RID", request_id).encode("utf-8"))
                flush()
        return

    posts = {"count": 0}

    def http_session(sock, head):
        while head is not None:
            lines = head.decode("latin-1").split("\r\n")
            method, target = (lines[0].split(" ") + ["", ""])[:2]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    name, value = line.split(":", 1)
                    headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            body = read_exact(sock, length, end)
            if body is None:
                note(event="eof")
                return
            if method != "POST" or target != "/uploadFile/upload":
                sock.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            else:
                with lock:
                    k = posts["count"]
                    posts["count"] = k + 1
                upload(sock, k, headers, body)
            head = read_head(sock, end)

    def upload(sock, k, headers, body):
        event = {"event": "upload", "headers": headers, "fields": {}, "filename": None, "size": None,
                 "md5": None, "expect": headers.get("expect")}
        message = BytesParser(policy=policy.HTTP).parsebytes(
            b"Content-Type: " + headers.get("content-type", "").encode("latin-1") + b"\r\n\r\n" + body)
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            payload = part.get_payload(decode=True) or b""
            if part.get_filename() is not None:
                event["filename"] = part.get_filename()
                event["size"] = len(payload)
                event["md5"] = hashlib.md5(payload).hexdigest()
            else:
                event["fields"][name] = payload.decode("utf-8", "replace")
        if args.bodies:
            path = os.path.join(args.bodies, "post-%d.bin" % k)
            with open(path, "wb") as f:
                f.write(body)
            event["body"] = path
        note(**event)
        replies = script.get("uploads") or [{"status": 200, "body": {"success": True}}]
        reply = replies[min(k, len(replies) - 1)]
        time.sleep(reply.get("delay", 0))
        text = reply.get("body", "")
        out = (text if isinstance(text, str) else json.dumps(text)).encode("utf-8")
        status = int(reply.get("status", 200))
        answer = (b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                  % (status, len(out)) + out)
        if not reply.get("drip"):
            sock.sendall(answer)
            return
        for byte in answer:
            time.sleep(reply["drip"])
            sock.sendall(bytes([byte]))

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(8)
    print("ready", flush=True)

    finished = threading.Event()

    def serve(sock):
        try:
            head = read_head(sock, end)
            if head is None:
                note(event="eof")
            elif b"\r\nupgrade: websocket" in head.lower():
                websocket_session(sock, head)
                finished.set()
            else:
                http_session(sock, head)
        except Exception as e:  # a peer that breaks says why in its log
            note(event="peer-error", error=repr(e))
        finally:
            sock.close()

    while not finished.is_set() and time.monotonic() < end:
        listener.settimeout(0.1)
        try:
            sock, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(sock,), daemon=True).start()
    log.flush()
    os._exit(0)


def read_head(sock, end, limit=65536):
    """The bytes of one request head up to its blank line, byte by byte so that no
    byte after it is taken; None at the end of the stream."""
    head = b""
    sock.settimeout(max(0.1, end - time.monotonic()))
    while not head.endswith(b"\r\n\r\n"):
        try:
            byte = sock.recv(1)
        except OSError:
            return None
        if not byte or len(head) > limit:
            return None
        head += byte
    return head


def read_exact(sock, length, end):
    chunks = []
    left = length
    sock.settimeout(max(0.1, end - time.monotonic()))
    while left > 0:
        try:
            data = sock.recv(min(left, 1 << 20))
        except OSError:
            return None
        if not data:
            return None
        chunks.append(data)
        left -= len(data)
    return b"".join(chunks)

if __name__ == "__main__":
    sys.exit(main())
