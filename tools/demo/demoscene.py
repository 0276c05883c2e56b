#!/usr/bin/python3
"""What happens on the demo's simulated switches over time.

  demoscene.py prepare --switches DIR
      Readies the three demo switches (DIR/sw1 .. DIR/sw3) before the service
      starts and prints the devices of switch 1 that the demo enters on its
      allowed list, one "ADDRESS MAC" line each.
  demoscene.py run --switches DIR
      Plays the scene until SIGTERM or SIGINT, timed from its own start:
        switch 1: a device not on the allowed list is plugged into port 7
                  after 75 s, and another into port 8 after 255 s;
        switch 2: port 3 starts receiving 12 MB/s after 70 s;
        switch 3: a laptop comes and goes on port 2 every 90 s.
      Each change is printed as one line.

Switch 3 keeps its learned addresses per VLAN (the Q-BRIDGE forwarding
table, VLANs 10 and 20, with its own address marked as such) and its plain
forwarding table empty, as many current switches do.

The state files are changed the way the backend changes them after a set:
under DIR/swK/state.lock, counters folded to the moment of the change, the
file replaced whole.
"""

import argparse
import fcntl
import json
import os
import signal
import sys
import threading
import time

# Beside the simulated switch's backend in the programs' folder of a build,
# or in the source tree's tools/simswitch.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [_here, os.path.join(_here, "..", "simswitch")]
import simswitch  # noqa: E402

INTRUDERS = [(75, 7, "02:00:5E:10:07:01"), (255, 8, "02:00:5E:10:08:02")]
BURST_AT, BURST_IF, BURST_RATE = 70, 3, 12000000
LAPTOP_PORT, LAPTOP_MAC, LAPTOP_PERIOD = 2, "02:00:5E:30:02:03", 90
LAPTOP_VLAN, SWITCH3_OWN_MAC = 20, "02:00:5E:30:00:01"
LEARNED, SELF = 3, 4  # dot1qTpFdbStatus


def change(folder, edit):
    path = os.path.join(folder, "state.json")
    states = simswitch.StateFile(path)
    with open(states.lock_path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(path, encoding="utf-8") as f:
            state = json.load(f)
        simswitch.fold_counters(state, time.time())
        edit(state)
        states.write(state)
    return state


def bridge_ports_of(state, if_index):
    return {int(p[0]) for p in state.get("bridgePorts", []) if int(p[1]) == if_index}


def port_up(state, if_index):
    for iface in state["interfaces"]:
        if int(iface["index"]) == if_index:
            iface["admin"] = 1
            iface["oper"] = 1


def prepare(switches):
    def clear_intruder_ports(state):
        taken = {port for _, port, _ in INTRUDERS}
        state["fdb"] = [e for e in state["fdb"] if int(e["bridgePort"]) not in taken
                        and e["mac"] not in {mac for _, _, mac in INTRUDERS}]
        for _, port, _ in INTRUDERS:
            port_up(state, port)

    first = change(os.path.join(switches, "sw1"), clear_intruder_ports)

    def quiet(state):
        for iface in state["interfaces"]:
            if int(iface["index"]) == BURST_IF:
                iface["admin"] = iface["oper"] = 1
                iface["inRate"] = 50000

    change(os.path.join(switches, "sw2"), quiet)

    def per_vlan_without_laptop(state):
        devices = [e for e in state.get("fdb", []) + state.get("vlanFdb", [])
                   if e["mac"] not in (LAPTOP_MAC, SWITCH3_OWN_MAC)]
        state["fdb"] = []
        state["vlanFdb"] = [{"vlan": e.get("vlan", 10 if n % 2 == 0 else 20), "mac": e["mac"],
                             "bridgePort": e["bridgePort"], "status": LEARNED} for n, e in enumerate(devices)]
        state["vlanFdb"].append({"vlan": 1, "mac": SWITCH3_OWN_MAC, "bridgePort": 0, "status": SELF})
        port_up(state, LAPTOP_PORT)

    change(os.path.join(switches, "sw3"), per_vlan_without_laptop)

    for entry in first["fdb"]:
        print("127.0.0.2 %s" % entry["mac"].upper())


def run(switches):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    start = time.monotonic()
    pending = list(INTRUDERS)
    burst_done = False
    laptop_in = False
    next_laptop = LAPTOP_PERIOD / 2

    def say(text):
        print("scene: %s" % text, flush=True)

    while not stop.wait(1.0):
        elapsed = time.monotonic() - start
        while pending and elapsed >= pending[0][0]:
            _, port, mac = pending.pop(0)

            def plug(state, port=port, mac=mac):
                port_up(state, port)
                state["fdb"].append({"mac": mac, "bridgePort": port})

            change(os.path.join(switches, "sw1"), plug)
            say("127.0.0.2: a device %s not on the allowed list is plugged into port %d" % (mac, port))
        if not burst_done and elapsed >= BURST_AT:
            burst_done = True

            def burst(state):
                for iface in state["interfaces"]:
                    if int(iface["index"]) == BURST_IF:
                        iface["inRate"] = BURST_RATE

            change(os.path.join(switches, "sw2"), burst)
            say("127.0.0.3: port %d starts receiving %d bytes per second" % (BURST_IF, BURST_RATE))
        if elapsed >= next_laptop:
            next_laptop += LAPTOP_PERIOD
            laptop_in = not laptop_in

            def laptop(state, present=laptop_in):
                state["vlanFdb"] = [e for e in state.get("vlanFdb", []) if e["mac"] != LAPTOP_MAC]
                if present:
                    state["vlanFdb"].append({"vlan": LAPTOP_VLAN, "mac": LAPTOP_MAC, "bridgePort": LAPTOP_PORT,
                                             "status": LEARNED})

            change(os.path.join(switches, "sw3"), laptop)
            say("127.0.0.4: laptop %s %s port %d" % (LAPTOP_MAC, "plugged into" if laptop_in else "unplugged from",
                                                     LAPTOP_PORT))


def main():
    parser = argparse.ArgumentParser(description="the demo's switch scene")
    parser.add_argument("command", choices=["prepare", "run"])
    parser.add_argument("--switches", required=True)
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(args.switches)
    else:
        run(args.switches)


if __name__ == "__main__":
    main()
