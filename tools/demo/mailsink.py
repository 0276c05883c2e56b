#!/usr/bin/python3
"""A mail server for the demo: Debian's aiosmtpd on a loopback address that
keeps every message it receives as a file.

  mailsink.py --folder DIR [--address 127.0.0.1] [--port 2525]

Each message is written to DIR/NNNN.eml (the envelope's recipients in an
X-Envelope-To header in front of the data). Runs until SIGTERM or SIGINT.
"""

import argparse
import ipaddress
import os
import signal
import threading

from aiosmtpd.controller import Controller


class KeepEachMessage:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.count = len([n for n in os.listdir(folder) if n.endswith(".eml")])

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        head = "X-Envelope-To: %s\r\n" % ", ".join(envelope.rcpt_tos)
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "%04d.eml" % self.count)
        tmp = name + ".tmp"
        with open(tmp, "wb") as f:
            f.write(head.encode("ascii", "replace") + data)
        os.replace(tmp, name)
        return "250 Message accepted for delivery"


def main():
    parser = argparse.ArgumentParser(description="demo mail server that keeps each message")
    parser.add_argument("--folder", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=2525)
    args = parser.parse_args()
    if not ipaddress.ip_address(args.address).is_loopback:
        parser.error("the demo's mail server listens on loopback addresses only")
    os.makedirs(args.folder, exist_ok=True)

    controller = Controller(KeepEachMessage(args.folder), hostname=args.address, port=args.port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("mailsink: listening on %s:%d, messages in %s" % (args.address, args.port, args.folder), flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
