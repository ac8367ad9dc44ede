#!/usr/bin/python3
"""A scripted SDCP board on the MQTT transport, for the control connection's tests.

Listens for UDP datagrams on HOST:3000. "M99999" is answered with a small discovery
answer; "M66666 {port}" is the invitation: the board then connects to the broker at
the datagram's source address and that port with python3-paho-mqtt (MQTT 3.1.1),
binding HOST as its own address, with its client id, and subscribes to its request
topic. Script keys (all optional):

  "client_id":  the id it connects with (default: MAINBOARD)
  "subscribe":  the topic it subscribes to (default "/sdcp/request/MAINBOARD"), or null
                for no subscription at all
  "disconnect": true to disconnect right after connecting, before subscribing
  "intruder":   an address from which a raw TCP connection reaches the broker first;
                the log tells whether the broker closed it ({"event": "intruder",
                "closed": true})
  "respond":    {CMD: [[MESSAGE, ...], ...]}: the i-th request of that Cmd gets the
                i-th list (the last one repeats; a Cmd not listed gets no answer).
                A MESSAGE is {"topic": T, "payload": TEXT or VALUE}; "$RID" and "$ID"
                in both are replaced by the request's RequestID and the mainboard id
  "publish":    MESSAGEs published once, right after the subscription
  "leave_after": a Cmd: the board disconnects right after answering it
  "client":     "mosquitto_sub" to answer the invitation with
                `mosquitto_sub -A HOST -i CLIENT_ID -t TOPIC -W WAIT` instead of paho
                (it stays connected until WAIT, "wait" seconds, default 2, have passed);
                each line it prints is logged at once as {"event": "mosquitto_sub",
                "output": LINE}

Every request received is logged ({"event": "request", "topic": ..., "payload": ...}),
with the invitation ({"event": "invitation", "port": N, "from": ADDRESS}). The process
prints "ready" once it listens and stops by itself after LIFETIME seconds.
"""

import argparse
import json
import signal
import socket
import subprocess
import sys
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
    client_id = script.get("client_id", mainboard)
    topic = script.get("subscribe", "/sdcp/request/" + mainboard)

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
        if text == "M99999":
            answer = {"Id": "brand-" + mainboard, "Data": {"Name": "Board", "MachineName": "Test",
                      "MainboardIP": args.host, "MainboardID": mainboard, "ProtocolVersion": "V1.0.0",
                      "FirmwareVersion": "V1"}}
            udp.sendto(json.dumps(answer).encode(), source)
        elif text.startswith("M66666 "):
            invitation = (source[0], int(text[7:]))
    if invitation is None:
        return 0
    note(event="invitation", port=invitation[1], **{"from": invitation[0]})

    intruder = script.get("intruder")
    if intruder:
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.bind((intruder, 0))
        raw.settimeout(2.0)
        closed = False
        try:
            raw.connect(invitation)
            raw.sendall(b"")
            closed = raw.recv(1) == b""
        except (ConnectionResetError, BrokenPipeError):
            closed = True
        except OSError:
            closed = False
        raw.close()
        note(event="intruder", closed=closed)

    if script.get("client") == "mosquitto_sub":
        command = ["mosquitto_sub", "-h", invitation[0], "-p", str(invitation[1]), "-A", args.host,
                   "-i", client_id, "-t", topic, "-W", str(script.get("wait", 2))]
        # Each message is logged as soon as mosquitto_sub prints it; it stays
        # connected until its own wait is over.
        sub = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        for line in sub.stdout:
            note(event="mosquitto_sub", output=line.rstrip("\n"))
        sub.wait(timeout=max(1.0, end - time.monotonic()))
        return 0

    client = mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311)
    counts = {}
    respond = script.get("respond", {})
    leaving = {"value": False}

    def fill(text, rid):
        return text.replace("$RID", rid).replace("$ID", mainboard)

    def publish(messages, rid):
        for m in messages:
            payload = m["payload"]
            text = payload if isinstance(payload, str) else json.dumps(payload, separators=(",", ":"))
            client.publish(fill(m["topic"], rid), fill(text, rid))

    def on_message(_client, _userdata, message):
        text = message.payload.decode("utf-8", "replace")
        note(event="request", topic=message.topic, payload=text)
        try:
            request = json.loads(text)["Data"]
            cmd, rid = str(request["Cmd"]), request["RequestID"]
        except (ValueError, KeyError, TypeError):
            return
        answers = respond.get(cmd)
        if not answers:
            return
        i = counts.get(cmd, 0)
        counts[cmd] = i + 1
        publish(answers[min(i, len(answers) - 1)], rid)
        if script.get("leave_after") == cmd:
            leaving["value"] = True

    client.on_message = on_message
    client.connect(invitation[0], invitation[1], keepalive=60, bind_address=args.host)
    if script.get("disconnect"):
        client.disconnect()
        client.loop(timeout=0.2)
        note(event="disconnected")
        return 0
    if topic is not None:
        client.subscribe(topic)
    client.loop(timeout=0.1)
    publish(script.get("publish", []), "")
    while time.monotonic() < end:
        if leaving["value"]:
            client.loop(timeout=0.1)  # the answers go out first
            client.disconnect()
            client.loop(timeout=0.1)
            note(event="disconnected")
            break
        if client.loop(timeout=0.1) != mqtt.MQTT_ERR_SUCCESS:
            note(event="eof")
            break
    return 0


if __name__ == "__main__":
    sys.exit(main())
