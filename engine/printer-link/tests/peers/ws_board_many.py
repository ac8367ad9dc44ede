#!/usr/bin/python3
"""The scripted WebSocket board of the SDCP client's tests (net-sdcp's
tests/peers/ws_board.py, same arguments and script), kept listening after a WebSocket
session ends: one board then takes several control connections in turn (the script's
steps and answers replayed for each) and the uploads that follow them. It stops after
its lifetime, or when it is killed."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.normpath(os.path.join(HERE, "..", "..", "..", "net-sdcp", "tests", "peers", "ws_board.py"))

with open(BOARD, encoding="utf-8") as f:
    source = f.read()
if "finished.set()" not in source:
    raise SystemExit("ws_board.py no longer ends its sessions as expected")
source = source.replace("finished.set()", "pass")
exec(compile(source, BOARD, "exec"), {"__name__": "__main__", "__file__": BOARD})
