#!/usr/bin/env bash
# Times `quorvel printer send` of a 1 MiB and a 100 MiB file on the three roads, to
# loopback peers: a WebSocket board taking the file in chunks, an MQTT board fetching
# it from our file server with curl, and a PrusaLink machine taking it by PUT. Prints
# the wall time and the program's peak resident memory of each send.
#
#   bench/printer_send.sh [path/to/quorvel]      (default: build/release/cli/quorvel)
#
# The peers are the test peers of the network components (python3, paho-mqtt, curl).
set -euo pipefail
cd "$(dirname "$0")/.."
QUORVEL=${1:-build/release/cli/quorvel}
# The system interpreter: the peers need its python3-websockets and python3-paho-mqtt.
PYTHON=/usr/bin/python3
PEERS_SDCP=engine/net-sdcp/tests/peers
PEERS_LINK=engine/printer-link/tests/peers
PEERS_PRUSA=engine/net-prusalink/tests/peers
WORK=$(mktemp -d /tmp/quorvel-send-bench-XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

head -c $((1 << 20)) /dev/urandom >"$WORK/small.ctb"
head -c $((100 << 20)) /dev/urandom >"$WORK/large.ctb"
cp "$WORK/small.ctb" "$WORK/small.sl1"
cp "$WORK/large.ctb" "$WORK/large.sl1"

# Waits until a peer has printed its "ready" line.
wait_ready() {
    for _ in $(seq 100); do
        grep -q ready "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "a peer did not start: $(cat "$1")" >&2
    exit 1
}

greeting() { # name, protocol version
    printf '{"Id": "brand", "Data": {"Name": "%s", "MachineName": "Saturn", "BrandName": "Elegoo", "MainboardID": "MB1", "FirmwareVersion": "V1.0", "ProtocolVersion": "%s"}}' "$1" "$2"
}

measure() { # label, file, command...
    local label=$1 file=$2
    shift 2
    local size
    size=$(stat -c %s "$file")
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >"$WORK/out" 2>"$WORK/err" || {
        echo "$label: failed: $(cat "$WORK/err")" >&2
        exit 1
    }
    read -r seconds kib <"$WORK/time"
    printf '%-28s %9d bytes  %6.2f s  peak %6.1f MiB\n' "$label" "$size" "$seconds" "$(echo "$kib / 1024" | bc -l)"
}

# ---- WebSocket board (SDCP V3): a UDP responder and the board on 127.0.0.71.
HOST=127.0.0.71
cat >"$WORK/ws.json" <<EOF
{"respond": {
 "0": [[{"Topic": "sdcp/response/MB1", "Data": {"Cmd": 0, "RequestID": "\$RID", "Data": {"Ack": 0}}},
        {"Topic": "sdcp/status/MB1", "Status": {"CurrentStatus": [0]}}]],
 "1": [[{"Topic": "sdcp/response/MB1", "Data": {"Cmd": 1, "RequestID": "\$RID", "Data": {"Ack": 0}}},
        {"Topic": "sdcp/attributes/MB1", "Attributes": {"Name": "bench", "MachineName": "Saturn", "SupportFileType": ["ctb"]}}]]}}
EOF
"$PYTHON" "$PEERS_LINK/ws_board_many.py" --host $HOST --script "$WORK/ws.json" --log "$WORK/ws.log" \
    --lifetime 600 >"$WORK/ws.ready" 2>&1 &
PIDS+=($!)
"$PYTHON" -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], 3000))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(65536)
    if data == b"M99999":
        s.sendto(sys.argv[2].encode(), peer)
' $HOST "$(greeting bench V3.0.0)" >"$WORK/udp.ready" 2>&1 &
PIDS+=($!)
wait_ready "$WORK/ws.ready"
wait_ready "$WORK/udp.ready"
measure "WebSocket chunks, 1 MiB" "$WORK/small.ctb" "$QUORVEL" printer send "$WORK/small.ctb" $HOST --wait 0.5 --no-progress
measure "WebSocket chunks, 100 MiB" "$WORK/large.ctb" "$QUORVEL" printer send "$WORK/large.ctb" $HOST --wait 0.5 --no-progress

# ---- MQTT board (SDCP V1) fetching from our file server; one board per send.
mqtt_send() { # label, file, address
    printf '{"period": 0.05, "probe": %s}' "$(greeting bench V1.0.0)" >"$WORK/mqtt.json"
    "$PYTHON" "$PEERS_SDCP/upload_mqtt_board.py" --host "$3" --mainboard MB1 --script "$WORK/mqtt.json" \
        --log "$WORK/mqtt.log" --lifetime 120 >"$WORK/mqtt.ready" 2>&1 &
    local pid=$!
    PIDS+=($pid)
    wait_ready "$WORK/mqtt.ready"
    measure "$1" "$2" "$QUORVEL" printer send "$2" "$3" --wait 0.5 --no-progress
    kill $pid 2>/dev/null || true
}
mqtt_send "MQTT fetch, 1 MiB" "$WORK/small.ctb" 127.0.0.72
mqtt_send "MQTT fetch, 100 MiB" "$WORK/large.ctb" 127.0.0.73

# ---- PrusaLink machine taking a PUT.
mkdir "$WORK/files"
cat >"$WORK/prusa.json" <<'EOF'
{"auth": {"mode": "key", "key": "bench"}, "routes": {"GET /api/version": {"status": 200,
 "body": "{\"api\": \"2.0.0\", \"text\": \"PrusaLink\", \"capabilities\": {\"upload-by-put\": true}}"}}}
EOF
"$PYTHON" "$PEERS_PRUSA/prusalink_server.py" --host 127.0.0.74 --script "$WORK/prusa.json" --log "$WORK/prusa.log" \
    --files "$WORK/files" --lifetime 600 >"$WORK/prusa.ready" 2>&1 &
PIDS+=($!)
wait_ready "$WORK/prusa.ready"
PORT=$(awk '/ready/ {print $2}' "$WORK/prusa.ready")
export QUORVEL_PRUSALINK_KEY=bench
measure "PrusaLink PUT, 1 MiB" "$WORK/small.sl1" "$QUORVEL" printer send "$WORK/small.sl1" --prusalink 127.0.0.74:$PORT
measure "PrusaLink PUT, 100 MiB" "$WORK/large.sl1" "$QUORVEL" printer send "$WORK/large.sl1" --prusalink 127.0.0.74:$PORT
cmp "$WORK/large.sl1" "$WORK/files/large.sl1"
