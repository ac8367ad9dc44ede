#!/usr/bin/python3
"""A scripted SDCP board on the MQTT transport that fetches an uploaded file, for the
upload's tests.

Listens for UDP datagrams on HOST:3000 and takes the invitation "M66666 {port}": it
connects to the broker at the datagram's source address and that port with
python3-paho-mqtt (MQTT 3.1.1), binding HOST, with the client id MAINBOARD, and
subscribes to "/sdcp/request/MAINBOARD". It answers the opening requests (Cmd 0 with a
status report whose FileTransferInfo is "held", Cmd 1 with attributes, Cmd 512) and then
the fetch command, Cmd 256: it fetches Data.URL with `curl --interface HOST`, "${ipaddr}"
replaced by the invitation's source address, checks the bytes with `md5sum` against
Data.MD5 and Data.FileSize, and reports the transfer in status reports on
"/sdcp/status/MAINBOARD" every "period" seconds: "Status" 1 with "DownloadOffset" the
bytes fetched so far while curl runs, then "Status" 2 when the bytes match, else 3.

Script keys (all optional):
  "held":          the FileTransferInfo of the board's previous transfer, reported with
                   the opening status (default: Status 0, nothing)
  "answer_fetch":  false: Cmd 256 gets no answer and nothing else happens
  "stale":         N: right after answering Cmd 256, the held report is sent N times,
                   "period" apart, before the fetch starts
  "name":          how the reports name the file: "bare" (Data.Filename, default),
                   "path" ("/local/" + it) or "empty"
  "progress":      "real" (default); "none": no fetch, the offset stays 0 for ever;
                   "over": 5 reports with an offset above FileSize before the fetch
  "final":         the "Status" of the last report, in place of 2 or 3 from the check
  "period":        seconds between reports (default 0.1)
  "rate":          curl's --limit-rate, to make a fetch last ("4M")
  "probe":         the discovery answer (a JSON value) sent back for each "M99999"
                   that comes before the invitation (default: probes go unanswered)

Logged as JSON lines to LOG: {"event": "invitation", "port": N, "from": ADDRESS},
{"event": "request", "topic": T, "payload": TEXT} for every request, {"event":
"fetched", "url": U, "curl": RC, "size": N, "md5": HEX, "match": BOOL} after the fetch,
{"event": "reported", "status": S} after the last report, {"event": "eof"} when the
broker's side closes. Prints "ready" once it listens; stops by itself after LIFETIME
seconds.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import paho.mqtt.client as mqtt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=3000)
    parser.add_argument("--mainboard", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=20.0)
    args = parser.parse_args()

    signal.signal(signal.SIGALRM, lambda *_: sys.exit(3))
    signal.alarm(max(1, int(args.lifetime + 0.999)))
    end = time.monotonic() + args.lifetime

    with open(args.script, encoding="utf-8") as f:
        script = json.load(f)
    log = open(args.log, "a", encoding="utf-8", buffering=1)

    def note(**event):
        log.write(json.dumps(event) + "\n")

    mainboard = args.mainboard
    period = float(script.get("period", 0.1))
    held = script.get("held", {"Status": 0, "DownloadOffset": 0, "FileTotalSize": 0, "Filename": ""})

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((args.host, args.port))
    print("ready", flush=True)

    invitation = None
    while invitation is None and time.monotonic() < end:
        udp.settimeout(max(0.05, end - time.monotonic()))
        try:
            data, source = udp.recvfrom(4096)
        except socket.timeout:
            return 0
        text = data.decode("utf-8", "replace")
        if text == "M99999" and "probe" in script:
            udp.sendto(json.dumps(script["probe"]).encode("utf-8"), source)
        elif text.startswith("M66666 "):
            invitation = (source[0], int(text[7:]))
    if invitation is None:
        return 0
    note(event="invitation", port=invitation[1], **{"from": invitation[0]})

    client = mqtt.Client(client_id=mainboard, protocol=mqtt.MQTTv311)
    pending = []  # fetch commands waiting for the main loop

    def publish(topic, value):
        client.publish(topic.replace("$ID", mainboard), json.dumps(value, separators=(",", ":")))

    def respond(cmd, rid):
        publish("/sdcp/response/$ID", {"Data": {"Cmd": cmd, "RequestID": rid, "Data": {"Ack": 0}}})

    def report(info):
        publish("/sdcp/status/$ID", {"Status": {"CurrentStatus": [0], "FileTransferInfo": info}})

    def on_message(_client, _userdata, message):
        text = message.payload.decode("utf-8", "replace")
        note(event="request", topic=message.topic, payload=text)
        try:
            request = json.loads(text)["Data"]
            cmd, rid = int(request["Cmd"]), request["RequestID"]
        except (ValueError, KeyError, TypeError):
            return
        if cmd == 0:
            respond(cmd, rid)
            report(held)
        elif cmd == 1:
            respond(cmd, rid)
            publish("/sdcp/attributes/$ID", {"Attributes": {"Name": "Lab", "MachineName": "Saturn"}})
        elif cmd == 512:
            respond(cmd, rid)
        elif cmd == 256 and script.get("answer_fetch", True):
            respond(cmd, rid)
            pending.append(request.get("Data", {}))

    def wait(seconds):
        """Runs the MQTT loop for `seconds`; False once the broker's side has closed."""
        stop = time.monotonic() + seconds
        while True:
            if client.loop(timeout=0.02) != mqtt.MQTT_ERR_SUCCESS:
                return False
            if time.monotonic() >= stop or time.monotonic() >= end:
                return True

    def fetch(command):
        name = command.get("Filename", "")
        size = int(command.get("FileSize", 0))
        shown = {"bare": name, "path": "/local/" + name, "empty": ""}[script.get("name", "bare")]

        def info(status, offset):
            return {"Status": status, "DownloadOffset": offset, "FileTotalSize": size, "Filename": shown}

        for _ in range(int(script.get("stale", 0))):
            report(held)
            if not wait(period):
                return
        progress = script.get("progress", "real")
        if progress == "none":
            while time.monotonic() < end:
                report(info(1, 0))
                if not wait(period):
                    return
            return
        if progress == "over":
            for _ in range(5):
                report(info(1, size * 3 + 7))
                if not wait(period):
                    return
        url = command.get("URL", "").replace("${ipaddr}", invitation[0])
        folder = tempfile.mkdtemp(prefix="quorvel-board-")
        out = os.path.join(folder, "fetched")
        try:
            argv = ["curl", "-sS", "--interface", args.host, "-o", out, "--max-time", "20"]
            if script.get("rate"):
                argv += ["--limit-rate", script["rate"]]
            curl = subprocess.Popen(argv + [url])
            while curl.poll() is None:
                report(info(1, os.path.getsize(out) if os.path.exists(out) else 0))
                if not wait(period):
                    curl.kill()
                    curl.wait()
                    return
            got = os.path.getsize(out) if os.path.exists(out) else 0
            md5 = ""
            if os.path.exists(out):
                ran = subprocess.run(["md5sum", "--", out], capture_output=True, text=True, check=False)
                md5 = ran.stdout.split(" ")[0] if ran.returncode == 0 else ""
            match = curl.returncode == 0 and got == size and md5 == command.get("MD5")
            note(event="fetched", url=url, curl=curl.returncode, size=got, md5=md5, match=match)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        final = int(script.get("final", 2 if match else 3))
        report(info(final, got))
        note(event="reported", status=final)

    client.on_message = on_message
    client.connect(invitation[0], invitation[1], keepalive=60, bind_address=args.host)
    client.subscribe("/sdcp/request/" + mainboard)
    while time.monotonic() < end:
        if not wait(0.1):
            note(event="eof")
            break
        while pending:
            fetch(pending.pop(0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
