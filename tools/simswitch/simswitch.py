#!/usr/bin/python3
"""The simulated switch: a pass_persist backend for net-snmp's snmpd, plus the
helpers that write a switch's snmpd configuration and a demo state.

  simswitch.py serve --state FILE --root OID [--sets FILE] [--owner-pid PID]
      Speaks snmpd's pass_persist protocol on stdin/stdout and serves the
      objects under OID from the JSON state file.
  simswitch.py config (--folder DIR --address ADDR | --switch ADDR=DIR ...)
                      [--read C] [--write C] [--agent-port P] [--farm SOCKET --relay PROGRAM] [--v1-only]
                      [--usm FILE] [--communities-off]
      Writes DIR/snmpd.conf for a switch whose state is DIR/state.json.
      snmpd listens on ADDR:P (161 unless told); with --farm its backends are
      served by a farm through the relay program; --v1-only makes the agent
      take SNMP version 1 requests only (version 2c ones go unanswered).
      --usm adds the SNMPv3 users a JSON file lists ([{"name", "level",
      "auth", "authPassphrase", "priv", "privPassphrase", "write"}]);
      --communities-off leaves the communities out (SNMPv3 only).
  simswitch.py farm --socket SOCKET [--switch ADDR=DIR ...] [--owner-pid PID]
      One process for many switches: serves the pass_persist backends of
      their snmpd (each backend a relay connected to SOCKET) and, for each
      switch, the front on ADDR:161 that holds every request the state's
      "answerDelayMs" before passing it to the snmpd on ADDR:1161, and passes
      the answers back. "requests" on SOCKET answers the requests each front
      passed, as JSON {"ADDR": N}.
  simswitch.py demo-state --file FILE --seed N
      Writes a plausible demo switch state.
  simswitch.py probe --address ADDR [--community C | --discovery] [--wait SECONDS]
      Exits 0 once the agent on ADDR:161 answers, 1 when it does not in time
      (--discovery: an SNMPv3 discovery request, for an agent without communities).

The state file is the one truth: the backend rereads it whenever it changes
and, after a set it accepted, writes it back atomically (temp file + rename)
under DIR/state.lock, then appends the set to DIR/sets.log (one JSON object a
line: {"oid": "1.3.6...", "type": "integer", "value": "2"}).

State file:
  {"interfaces": [{"index": 1, "descr": "Port 1", "speed": 1000000000,
                   "admin": 1, "oper": 1, "inOctets": 0, "outOctets": 0,
                   "inRate": 0, "outRate": 0}],
   "bridgePorts": [[1, 1]],               # (bridge port, ifIndex)
   "fdb": [{"mac": "00:1A:2B:3C:4D:5E", "bridgePort": 1}],
                                          # "instance": "400.1.2" (optional) serves
                                          # the entry under that instance instead
   "vlanFdb": [{"vlan": 10, "mac": "00:1A:2B:3C:4D:5E", "bridgePort": 1,
                "status": 3}],            # Q-BRIDGE dot1qTpFdbPort (and, where an
                                          # entry has "status", dot1qTpFdbStatus);
                                          # "instance" as in "fdb"
   "hcCounters": true,                    # false: no ifHCInOctets/ifHCOutOctets
   "since": 1700000000.0,                 # when the counters had these values
   "bridgeAddress": "02:00:00:00:AA:01",  # dot1dBaseBridgeAddress (optional)
   "setDelay": 0.5,                       # seconds the agent takes over a set (optional)
   "answerDelayMs": 5,                    # milliseconds each request is held at the
                                          # switch's front (farm), however many objects
                                          # it asks for (optional)
   "setAnswer": "commit-failed"}          # the agent refuses every set so (optional)
"speed" absent or null: the interface has no ifSpeed. inRate/outRate (octets
per second, optional) make the counters grow while the port is up. The octet
counters are served as Counter32 (ifInOctets, ifOutOctets: modulo 2^32) and,
unless "hcCounters" is false, as Counter64 (ifXTable's ifHCInOctets,
ifHCOutOctets: modulo 2^64). "counters": false leaves the interface's octet
counters out of the walk; "hcCounters": false on an interface leaves out its
64-bit ones only, as agents do for ports of 20 Mb/s or less.
"""

import argparse
import bisect
import fcntl
import heapq
import json
import os
import random
import selectors
import socket
import sys
import threading
import time

IF_ENTRY = (1, 3, 6, 1, 2, 1, 2, 2, 1)
IF_DESCR = IF_ENTRY + (2,)
IF_SPEED = IF_ENTRY + (5,)
IF_ADMIN = IF_ENTRY + (7,)
IF_OPER = IF_ENTRY + (8,)
IF_IN_OCTETS = IF_ENTRY + (10,)
IF_OUT_OCTETS = IF_ENTRY + (16,)
BASE_BRIDGE_ADDRESS = (1, 3, 6, 1, 2, 1, 17, 1, 1)
BASE_PORT_IFINDEX = (1, 3, 6, 1, 2, 1, 17, 1, 4, 1, 2)
FDB_ADDRESS = (1, 3, 6, 1, 2, 1, 17, 4, 3, 1, 1)
FDB_PORT = (1, 3, 6, 1, 2, 1, 17, 4, 3, 1, 2)
QFDB_PORT = (1, 3, 6, 1, 2, 1, 17, 7, 1, 2, 2, 1, 2)
QFDB_STATUS = (1, 3, 6, 1, 2, 1, 17, 7, 1, 2, 2, 1, 3)
IFX_ENTRY = (1, 3, 6, 1, 2, 1, 31, 1, 1, 1)
IF_HC_IN_OCTETS = IFX_ENTRY + (6,)
IF_HC_OUT_OCTETS = IFX_ENTRY + (10,)

# The subtrees the switch serves; snmpd's view is restricted to exactly these.
SERVED_ROOTS = {
    "ifEntry": IF_ENTRY,
    "bridge": (1, 3, 6, 1, 2, 1, 17),
    "ifXEntry": IFX_ENTRY,
}
VIEW_SUBTREES = [IF_ENTRY, BASE_BRIDGE_ADDRESS, BASE_PORT_IFINDEX, FDB_ADDRESS, FDB_PORT, QFDB_PORT, QFDB_STATUS,
                 IF_HC_IN_OCTETS, IF_HC_OUT_OCTETS]

COUNTER32 = 1 << 32
COUNTER64 = 1 << 64
GAUGE32_MAX = COUNTER32 - 1


def oid_text(oid):
    return "." + ".".join(str(part) for part in oid)


def parse_oid(text):
    text = text.strip().lstrip(".")
    if not text:
        return ()
    return tuple(int(part) for part in text.split("."))


def mac_bytes(mac):
    parts = mac.replace("-", ":").split(":")
    if len(parts) != 6:
        raise ValueError("bad MAC address %r" % mac)
    values = tuple(int(part, 16) for part in parts)
    if any(v < 0 or v > 255 for v in values):
        raise ValueError("bad MAC address %r" % mac)
    return values


def hex_octets(data):
    return " ".join("%02x" % b for b in data)


# ---------------------------------------------------------------- state file

class StateFile:
    """The state file with a cache that follows the file's identity."""

    def __init__(self, path):
        self.path = path
        folder = os.path.dirname(os.path.abspath(path))
        self.lock_path = os.path.join(folder, "state.lock")
        self.key = None
        self.state = {"interfaces": [], "bridgePorts": [], "fdb": []}

    def current(self):
        try:
            st = os.stat(self.path)
        except OSError:
            return self.state
        key = (st.st_ino, st.st_mtime_ns, st.st_size)
        if key != self.key:
            try:
                with open(self.path, "rb") as f:
                    state = json.loads(f.read().decode("utf-8", "surrogateescape"))
                self.state = state
                self.key = key
            except (OSError, ValueError):
                # A file caught half written by someone not using rename: keep
                # the last good state and read again at the next request.
                pass
        return self.state

    def write(self, state):
        tmp = "%s.tmp.%d" % (self.path, os.getpid())
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=1)
            f.write("\n")
        os.replace(tmp, self.path)


def counter_value(iface, field, rate_field, since, now):
    """A counter's value at `now`: its stored value plus, while the port is
    up, rate octets for each second since `since`."""
    value = int(iface.get(field, 0))
    rate = iface.get(rate_field)
    if rate and int(iface.get("oper", 1)) == 1:
        value += int(float(rate) * max(0.0, now - since))
    return value


def served_objects(state):
    """Every object the switch serves as {oid tuple: (type, value)}; the
    value is a text, or for a growing counter a function of the time."""
    objects = {}
    since = state.get("since")
    since = float(since) if since is not None else time.time()
    for iface in state.get("interfaces", []):
        i = int(iface["index"])
        descr = iface.get("descr", "")
        if isinstance(descr, str):
            data = descr.encode("utf-8", "surrogateescape")
        else:
            data = bytes(descr)
        objects[IF_DESCR + (i,)] = ("octet", hex_octets(data))
        speed = iface.get("speed")
        if speed is not None:
            objects[IF_SPEED + (i,)] = ("gauge", str(min(int(speed), GAUGE32_MAX)))
        objects[IF_ADMIN + (i,)] = ("integer", str(int(iface.get("admin", 1))))
        objects[IF_OPER + (i,)] = ("integer", str(int(iface.get("oper", 1))))
        columns = [(IF_IN_OCTETS, "inOctets", "inRate", "counter", COUNTER32),
                   (IF_OUT_OCTETS, "outOctets", "outRate", "counter", COUNTER32)]
        if serves_hc_counters(state, iface):
            columns += [(IF_HC_IN_OCTETS, "inOctets", "inRate", "counter64", COUNTER64),
                        (IF_HC_OUT_OCTETS, "outOctets", "outRate", "counter64", COUNTER64)]
        for column, field, rate, vtype, modulus in columns:
            if iface.get("counters", True) is False:
                continue
            if iface.get(rate):
                value = (lambda now, iface=iface, field=field, rate=rate, modulus=modulus:
                         str(counter_value(iface, field, rate, since, now) % modulus))
            else:
                value = str(int(iface.get(field, 0)) % modulus)
            objects[column + (i,)] = (vtype, value)
    if state.get("bridgeAddress"):
        objects[BASE_BRIDGE_ADDRESS + (0,)] = ("octet", hex_octets(mac_bytes(state["bridgeAddress"])))
    for pair in state.get("bridgePorts", []):
        port, if_index = int(pair[0]), int(pair[1])
        objects[BASE_PORT_IFINDEX + (port,)] = ("integer", str(if_index))
    for entry in state.get("fdb", []):
        data = mac_bytes(entry["mac"])
        instance = parse_oid(entry["instance"]) if entry.get("instance") else data
        objects[FDB_ADDRESS + instance] = ("octet", hex_octets(data))
        objects[FDB_PORT + instance] = ("integer", str(int(entry["bridgePort"])))
    for entry in state.get("vlanFdb", []):
        if entry.get("instance"):
            instance = parse_oid(entry["instance"])
        else:
            instance = (int(entry["vlan"]),) + mac_bytes(entry["mac"])
        objects[QFDB_PORT + instance] = ("integer", str(int(entry["bridgePort"])))
        if entry.get("status") is not None:
            objects[QFDB_STATUS + instance] = ("integer", str(int(entry["status"])))
    return objects


def serves_hc_counters(state, iface):
    """Whether the interface has ifHCInOctets and ifHCOutOctets: the switch's
    "hcCounters", unless the interface's own says otherwise."""
    return iface.get("hcCounters", state.get("hcCounters", True)) is not False


def fold_counters(state, now):
    """Moves the growth so far into the counters and restarts the clock."""
    since = state.get("since")
    since = float(since) if since is not None else now
    for iface in state.get("interfaces", []):
        for field, rate in (("inOctets", "inRate"), ("outOctets", "outRate")):
            if iface.get(rate):
                iface[field] = counter_value(iface, field, rate, since, now)
    state["since"] = now


def apply_admin_set(state, if_index, value):
    for iface in state.get("interfaces", []):
        if int(iface["index"]) == if_index:
            iface["admin"] = value
            iface["oper"] = value
    if value == 2:
        ports = {int(p[0]) for p in state.get("bridgePorts", []) if int(p[1]) == if_index}
        for table in ("fdb", "vlanFdb"):
            if table in state:
                state[table] = [e for e in state[table] if int(e["bridgePort"]) not in ports]


# ------------------------------------------------------------- pass_persist

class Backend:
    def __init__(self, state_path, root, sets_path):
        self.states = StateFile(state_path)
        self.root = root
        self.sets_path = sets_path
        self.served_for = None  # the state the objects below were made from
        self.objects = {}
        self.order = []

    def in_root(self, oid):
        return oid[:len(self.root)] == self.root

    def refresh(self):
        state = self.states.current()
        if state is not self.served_for:
            objects = served_objects(state)
            self.objects = {o: v for o, v in objects.items() if self.in_root(o)}
            self.order = sorted(self.objects)  # tuples of ints: OID order
            self.served_for = state

    def varbind(self, oid):
        vtype, value = self.objects[oid]
        if callable(value):
            value = value(time.time())
        return oid, vtype, value

    def get(self, oid):
        self.refresh()
        return self.varbind(oid) if oid in self.objects else None

    def getnext(self, oid):
        self.refresh()
        at = bisect.bisect_right(self.order, oid)
        return self.varbind(self.order[at]) if at < len(self.order) else None

    def set(self, oid, type_and_value):
        parts = type_and_value.strip().split(None, 1)
        set_type = parts[0].lower() if parts else ""
        value_text = parts[1] if len(parts) > 1 else ""
        if not self.in_root(oid) or oid[:len(IF_ADMIN)] != IF_ADMIN or len(oid) != len(IF_ADMIN) + 1:
            return "not-writable"
        if_index = oid[-1]
        with open(self.states.lock_path, "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            self.states.key = None  # read the file afresh under the lock
            state = self.states.current()
            if not any(int(i["index"]) == if_index for i in state.get("interfaces", [])):
                return "not-writable"
            if set_type != "integer":
                return "wrong-type"
            try:
                value = int(value_text)
            except ValueError:
                return "wrong-value"
            if value not in (1, 2):
                return "wrong-value"
            if state.get("setDelay"):
                time.sleep(float(state["setDelay"]))
            if state.get("setAnswer"):
                return str(state["setAnswer"])
            state = json.loads(json.dumps(state))
            fold_counters(state, time.time())
            apply_admin_set(state, if_index, value)
            self.states.write(state)
            self.states.key = None
            with open(self.sets_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"oid": ".".join(str(p) for p in oid),
                                      "type": set_type, "value": str(value)}) + "\n")
        return "DONE"


def watch_owner(owner_pid):
    """Ends this switch when the process that started it is gone (a test that
    crashed): snmpd is the backend's parent."""
    while True:
        time.sleep(1.0)
        try:
            os.kill(owner_pid, 0)
        except ProcessLookupError:
            try:
                os.kill(os.getppid(), 15)
            finally:
                os._exit(0)
        except PermissionError:
            pass


def serve(args):
    if args.owner_pid:
        threading.Thread(target=watch_owner, args=(args.owner_pid,), daemon=True).start()
    serve_backend(args.state, parse_oid(args.root), args.sets, sys.stdin.buffer, sys.stdout.buffer)


def serve_backend(state_path, root, sets_path, stdin, out):
    """The pass_persist conversation of one backend: requests read from
    stdin, answers written to out (binary streams)."""
    folder = os.path.dirname(os.path.abspath(state_path))
    sets_path = sets_path or os.path.join(folder, "sets.log")
    backend = Backend(state_path, root, sets_path)

    def read_line():
        line = stdin.readline()
        if not line:
            raise EOFError
        return line.decode("latin-1").rstrip("\r\n")

    def reply(*lines):
        out.write("".join(line + "\n" for line in lines).encode("latin-1"))
        out.flush()

    def varbind(result):
        if result is None:
            reply("NONE")
        else:
            oid, vtype, value = result
            reply(oid_text(oid), vtype, value)

    try:
        while True:
            command = read_line().strip()
            if not command:
                continue  # snmpd sends a blank line after each set
            if command == "PING":
                reply("PONG")
            elif command in ("get", "getnext"):
                oid_line = read_line()
                try:
                    oid = parse_oid(oid_line)
                    result = backend.get(oid) if command == "get" else backend.getnext(oid)
                except Exception as e:  # a bad OID or a state file we cannot serve
                    print("simswitch: %s %s: %r" % (command, oid_line, e), file=sys.stderr, flush=True)
                    result = None
                varbind(result)
            elif command == "set":
                oid_line = read_line()
                value_line = read_line()
                try:
                    answer = backend.set(parse_oid(oid_line), value_line)
                except Exception as e:
                    print("simswitch: set %s: %r" % (oid_line, e), file=sys.stderr, flush=True)
                    answer = "commit-failed" if isinstance(e, OSError) else "not-writable"
                reply(answer)
            else:
                reply("NONE")
    except (EOFError, BrokenPipeError, ConnectionResetError, KeyboardInterrupt):
        pass


# -------------------------------------------------------------------- farm

AGENT_PORT = 1161  # where a farm's snmpd listens, behind the switch's front
UPSTREAM_IDLE = 30.0  # seconds after which a quiet client's socket is closed


class Front:
    """A switch's face on ADDR:161: each request is held the state's
    answerDelayMs, then passed to the snmpd on ADDR:AGENT_PORT from a socket
    of the client's own, whose answers go back to that client."""

    def __init__(self, address, folder):
        self.address = address
        self.states = StateFile(os.path.join(folder, "state.json"))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 161))
        self.sock.setblocking(False)
        self.upstream = {}  # client address -> socket towards snmpd
        self.requests = 0

    def delay(self):
        try:
            return max(0.0, float(self.states.current().get("answerDelayMs", 0) or 0) / 1000.0)
        except (TypeError, ValueError):
            return 0.0


class Farm:
    def __init__(self, socket_path, switches):
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.due = []  # (time, sequence, front, client, packet)
        self.sequence = 0
        self.fronts = []
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        self.selector.register(self.wake_r, selectors.EVENT_READ, ("wake",))
        for address, folder in switches:
            front = Front(address, folder)
            self.fronts.append(front)
            self.selector.register(front.sock, selectors.EVENT_READ, ("front", front))
        try:
            os.unlink(socket_path)
        except FileNotFoundError:
            pass
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(socket_path)
        self.server.listen(256)

    def accept_backends(self):
        while True:
            conn, _ = self.server.accept()
            threading.Thread(target=self.serve_connection, args=(conn,), daemon=True).start()

    def serve_connection(self, conn):
        with conn, conn.makefile("rb") as reader, conn.makefile("wb") as writer:
            try:
                first = reader.readline().decode("latin-1").split()
                if first[:1] == ["serve"] and len(first) == 3:
                    serve_backend(first[1], parse_oid(first[2]), None, reader, writer)
                elif first[:1] == ["requests"]:
                    with self.lock:
                        counts = {front.address: front.requests for front in self.fronts}
                    writer.write((json.dumps(counts) + "\n").encode())
                    writer.flush()
            except OSError:
                pass

    def run_fronts(self):
        while True:
            with self.lock:
                timeout = max(0.0, self.due[0][0] - time.monotonic()) if self.due else 1.0
            timeout = min(timeout, 1.0)
            for key, _ in self.selector.select(timeout):
                kind = key.data[0]
                if kind == "wake":
                    try:
                        os.read(self.wake_r, 4096)
                    except BlockingIOError:
                        pass
                elif kind == "front":
                    self.take_requests(key.data[1])
                else:
                    self.pass_answers(key.fileobj, key.data[1], key.data[2])
            self.send_due()
            self.close_idle()

    def close_idle(self):
        """Closes the sockets of clients gone quiet (each client session
        comes from a port of its own)."""
        now = time.monotonic()
        if now - getattr(self, "swept", 0.0) < 2.0:
            return
        self.swept = now
        for front in self.fronts:
            for client, (up, last) in list(front.upstream.items()):
                if now - last > UPSTREAM_IDLE:
                    self.selector.unregister(up)
                    up.close()
                    del front.upstream[client]

    def take_requests(self, front):
        while True:
            try:
                packet, client = front.sock.recvfrom(65535)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            with self.lock:
                front.requests += 1
                self.sequence += 1
                heapq.heappush(self.due, (time.monotonic() + front.delay(), self.sequence, front, client, packet))

    def send_due(self):
        now = time.monotonic()
        while True:
            with self.lock:
                if not self.due or self.due[0][0] > now:
                    return
                _, _, front, client, packet = heapq.heappop(self.due)
            entry = front.upstream.get(client)
            if entry is None:
                up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                up.bind((front.address, 0))
                up.connect((front.address, AGENT_PORT))
                up.setblocking(False)
                self.selector.register(up, selectors.EVENT_READ, ("answer", front, client))
            else:
                up = entry[0]
            front.upstream[client] = (up, now)
            try:
                up.send(packet)
            except OSError:
                pass

    def pass_answers(self, up, front, client):
        while True:
            try:
                answer = up.recv(65535)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            try:
                front.sock.sendto(answer, client)
            except OSError:
                pass


def stop_farm_agents(switches):
    """Ends the snmpd of each switch (by its pid file, when it still runs
    that switch's configuration)."""
    for _, folder in switches:
        try:
            with open(os.path.join(folder, "snmpd.pid")) as f:
                pid = int(f.read().strip())
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if os.path.join(folder, "snmpd.conf").encode() not in f.read().split(b"\0"):
                    continue
            os.kill(pid, 15)
        except (OSError, ValueError):
            pass


def run_farm(args):
    switches = []
    for item in args.switch or []:
        address, _, folder = item.partition("=")
        switches.append((address, os.path.abspath(folder)))
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    farm = Farm(args.socket, switches)
    if args.owner_pid:
        def watch():
            while True:
                time.sleep(1.0)
                try:
                    os.kill(args.owner_pid, 0)
                except ProcessLookupError:
                    stop_farm_agents(switches)
                    os._exit(0)
                except PermissionError:
                    pass
        threading.Thread(target=watch, daemon=True).start()
    threading.Thread(target=farm.accept_backends, daemon=True).start()
    print("ready", flush=True)
    try:
        farm.run_fronts()
    except KeyboardInterrupt:
        pass


# ------------------------------------------------------------ configuration

def quote_word(word):
    """A community as snmpd.conf must spell it. snmpd unquotes the word, then
    wraps it in single quotes and parses it once more (com2sec), so it is
    escaped for both readings."""
    if any(c in word for c in "\n\r\0"):
        raise ValueError("a community cannot hold a line break or NUL")
    inner = word.replace("\\", "\\\\").replace("'", "\\'")
    return '"' + inner.replace("\\", "\\\\").replace('"', '\\"') + '"'


def quote_once(word):
    """A word as snmpd.conf reads it once (createUser, rouser)."""
    if any(c in word for c in "\n\r\0"):
        raise ValueError("a user name or passphrase cannot hold a line break or NUL")
    return '"' + word.replace("\\", "\\\\").replace('"', '\\"') + '"'


USM_LEVEL_WORDS = {"noAuthNoPriv": "noauth", "authNoPriv": "auth", "authPriv": "priv"}


def usm_lines(users):
    """snmpd.conf lines for SNMPv3 users: each created with the passphrases
    its level needs, and given read (or read and write) access at that level
    or above. users: dicts with name, level, auth, authPassphrase, priv,
    privPassphrase, write."""
    lines = []
    for user in users:
        level = user.get("level", "authPriv")
        if level not in USM_LEVEL_WORDS:
            raise ValueError("unknown security level %r" % level)
        words = ["createUser", quote_once(user["name"])]
        if level != "noAuthNoPriv":
            words += [user["auth"], quote_once(user["authPassphrase"])]
            if level == "authPriv":
                words += [user["priv"], quote_once(user["privPassphrase"])]
        lines.append(" ".join(words))
        lines.append("%s %s %s -V switchview" % ("rwuser" if user.get("write") else "rouser",
                                                 quote_once(user["name"]), USM_LEVEL_WORDS[level]))
    return lines


def write_config(folder, address, read_community, write_community, owner_pid=0, agent_port=161, farm=None,
                 relay=None, v1_only=False, usm_users=(), communities_off=False):
    script = os.path.abspath(__file__)
    folder = os.path.abspath(folder)
    # (A farm's backends name the state file in full; the others relative to
    # the folder snmpd runs in.)
    for path in (script, farm or "", relay or "", folder if farm else ""):
        if any(c.isspace() for c in path):
            raise ValueError("a path in the switch's backend command holds a blank: %s" % path)
    owner = " --owner-pid %d" % owner_pid if owner_pid else ""
    lines = [
        "# snmpd configuration of one simulated switch (written by simswitch.py)",
        "agentaddress udp:%s:%d" % (address, agent_port),
        "dontLogTCPWrappersConnects yes",
        "view switchview included %s" % oid_text(VIEW_SUBTREES[0]),
    ]
    lines += ["view switchview included %s" % oid_text(s) for s in VIEW_SUBTREES[1:]]
    lines += usm_lines(usm_users)
    if communities_off:
        pass  # no community: version 1 and 2c requests find no access and are dropped
    elif v1_only:
        # Communities that map to a group of the version 1 model only: a
        # version 2c request finds no access and is dropped unanswered.
        lines += [
            "com2sec switchread default %s" % quote_word(read_community),
            "com2sec switchwrite default %s" % quote_word(write_community),
            "group switchread v1 switchread",
            "group switchwrite v1 switchwrite",
            'access switchread "" v1 noauth exact switchview none none',
            'access switchwrite "" v1 noauth exact switchview switchview none',
        ]
    else:
        lines += [
            "rocommunity %s default -V switchview" % quote_word(read_community),
            "rwcommunity %s default -V switchview" % quote_word(write_community),
        ]
    for root in SERVED_ROOTS.values():
        if farm:
            # A relay joins snmpd to the farm, which serves the backend.
            lines.append("pass_persist %s %s %s %s %s" % (oid_text(root), relay, farm,
                                                          os.path.join(folder, "state.json"), oid_text(root)[1:]))
        else:
            # snmpd runs in the switch's folder, so the backend's files are
            # named relative to it (pass_persist splits its command at blanks).
            lines.append("pass_persist %s /usr/bin/python3 %s serve --state state.json --root %s%s"
                         % (oid_text(root), script, oid_text(root)[1:], owner))
    path = os.path.join(folder, "snmpd.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def demo_state(seed):
    rng = random.Random(seed)
    ports = rng.choice([8, 16, 24, 48])
    interfaces = []
    for i in range(1, ports + 1):
        fast = i > ports - 2
        speed = 1000000000 if fast else rng.choice([100000000, 1000000000])
        up = rng.random() > 0.15
        interfaces.append({
            "index": i,
            "descr": "GigabitEthernet0/%d" % i if speed == 1000000000 else "FastEthernet0/%d" % i,
            "speed": speed,
            "admin": 1,
            "oper": 1 if up else 2,
            "inOctets": rng.randrange(0, 1 << 31),
            "outOctets": rng.randrange(0, 1 << 31),
            "inRate": rng.randrange(1000, 200000) if up else 0,
            "outRate": rng.randrange(1000, 200000) if up else 0,
        })
    bridge_ports = [[i, i] for i in range(1, ports + 1)]
    fdb = []
    seen = set()
    for _ in range(rng.randrange(3, 12)):
        port = rng.randrange(1, ports + 1)
        mac = "00:%02X:%02X:%02X:%02X:%02X" % tuple(rng.randrange(256) for _ in range(5))
        if mac not in seen:
            seen.add(mac)
            fdb.append({"mac": mac, "bridgePort": port})
    return {"interfaces": interfaces, "bridgePorts": bridge_ports, "fdb": fdb, "since": time.time()}


def ber(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    elif n < 0x100:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + length + content


def discovery_packet():
    """An SNMPv3 discovery request (no user, no engine ID, reportable): an
    agent that speaks version 3 answers it with a report, whatever its users."""
    def integer(value):
        return ber(0x02, bytes([value]))
    header = ber(0x30, ber(0x02, b"\x1a\x2b") + ber(0x02, b"\x00\xff\xe3") + ber(0x04, b"\x04") + integer(3))
    security = ber(0x04, ber(0x30, ber(0x04, b"") + integer(0) + integer(0) + ber(0x04, b"") + ber(0x04, b"")
                             + ber(0x04, b"")))
    pdu = ber(0xA0, ber(0x02, b"\x3c\x4d") + integer(0) + integer(0) + ber(0x30, b""))
    return ber(0x30, integer(3) + header + security + ber(0x30, ber(0x04, b"") + ber(0x04, b"") + pdu))


def agent_answers(address, community, wait, discovery=False):
    """Sends an SNMPv2c GetNext for ifEntry (or, with discovery, an SNMPv3
    discovery request) until any answer comes or the wait (seconds) is over."""
    import socket
    oid = bytes([0x2B, 6, 1, 2, 1, 2, 2, 1])
    varbind = ber(0x30, ber(0x06, oid) + b"\x05\x00")
    pdu = ber(0x02, b"\x1a\x2b\x3c\x4d") + ber(0x02, b"\x00") + ber(0x02, b"\x00") + ber(0x30, varbind)
    packet = ber(0x30, ber(0x02, b"\x01") + ber(0x04, community.encode("utf-8")) + ber(0xA1, pdu))
    if discovery:
        packet = discovery_packet()
    deadline = time.monotonic() + wait
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.connect((address, 161))
        sock.settimeout(0.1)
        while time.monotonic() < deadline:
            try:
                sock.send(packet)
                if sock.recv(2048):
                    return True
            except (socket.timeout, ConnectionRefusedError):
                time.sleep(0.05)
    return False


def main():
    parser = argparse.ArgumentParser(description="simulated switch backend for snmpd")
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("serve")
    p.add_argument("--state", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--sets")
    p.add_argument("--owner-pid", type=int, default=0)
    p = sub.add_parser("config")
    p.add_argument("--folder")
    p.add_argument("--address")
    p.add_argument("--switch", action="append", help="ADDR=DIR, instead of --folder and --address; repeated")
    p.add_argument("--read", default="public")
    p.add_argument("--write", default="private")
    p.add_argument("--owner-pid", type=int, default=0)
    p.add_argument("--agent-port", type=int, default=161)
    p.add_argument("--farm")
    p.add_argument("--relay")
    p.add_argument("--v1-only", action="store_true")
    p.add_argument("--usm", help="a JSON file listing SNMPv3 users")
    p.add_argument("--communities-off", action="store_true")
    p = sub.add_parser("farm")
    p.add_argument("--socket", required=True)
    p.add_argument("--switch", action="append")
    p.add_argument("--owner-pid", type=int, default=0)
    p = sub.add_parser("demo-state")
    p.add_argument("--file", required=True)
    p.add_argument("--seed", type=int, default=0)
    p = sub.add_parser("probe")
    p.add_argument("--address", required=True)
    p.add_argument("--community", default="public")
    p.add_argument("--discovery", action="store_true", help="probe with an SNMPv3 discovery request")
    p.add_argument("--wait", type=float, default=10.0)
    args = parser.parse_args()

    if args.command == "config" and not args.switch and not (args.folder and args.address):
        parser.error("config needs --folder and --address, or --switch ADDR=DIR")
    usm_users = []
    if args.command == "config" and args.usm:
        with open(args.usm, encoding="utf-8") as f:
            usm_users = json.load(f)
    if args.command == "serve":
        serve(args)
    elif args.command == "config" and args.switch:
        for item in args.switch:
            address, _, folder = item.partition("=")
            write_config(folder, address, args.read, args.write, args.owner_pid, args.agent_port, args.farm,
                         args.relay, args.v1_only, usm_users, args.communities_off)
    elif args.command == "config":
        print(write_config(args.folder, args.address, args.read, args.write, args.owner_pid, args.agent_port,
                           args.farm, args.relay, args.v1_only, usm_users, args.communities_off))
    elif args.command == "farm":
        run_farm(args)
    elif args.command == "demo-state":
        state = StateFile(args.file)
        state.write(demo_state(args.seed))
    elif args.command == "probe":
        sys.exit(0 if agent_answers(args.address, args.community, args.wait, args.discovery) else 1)


if __name__ == "__main__":
    main()
