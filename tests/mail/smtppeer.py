#!/usr/bin/python3
"""A real SMTP server for the service's tests: aiosmtpd on a loopback port.

Modes:
  auth       offers AUTH LOGIN (and PLAIN) and requires a login for MAIL
  noauth     offers no AUTH at all
  plainauth  offers AUTH PLAIN only (no LOGIN)
  starttls   offers STARTTLS with the given certificate, and AUTH LOGIN both
             before and after TLS, requiring a login
  badtls     offers STARTTLS and AUTH LOGIN, answers STARTTLS with 220 and
             then sends bytes that are no TLS handshake
  tlsextra   as starttls, but one extra plain line ("250-extra.test") follows
             the 220 reply to STARTTLS before TLS begins, as if someone in
             between had added it; the TLS handshake then completes
  refuse     greets with "554" (no service) and answers QUIT
  stall      greets with "220" and then never answers again
  refusesilent  greets with "554" and then never answers again, not even QUIT
  silentquit takes messages (EHLO, MAIL, RCPT, DATA; no extensions) and
             never answers QUIT

Misbehaviour that any mode can add, with settable delays so that tests stay
fast:
  --greet-delay S   the server's first bytes reach the client S seconds
                    after it connected (a server that greets late)
  --hangup-at N     the connection is closed as soon as the client begins to
                    send the text of the Nth message (counted over all
                    connections), before the server has it

The server listens behind a relay that appends every byte the client sends
to wire.log, so the test can see what crossed the loopback in clear.
Each received message is written to the spool folder as msgN.txt, parsed by
Python's email library, one "key<TAB>value" line per field (values with
%, tab, CR and LF percent-escaped). events.log holds one line per command of
interest ("AUTH LOGIN tls=1 ok=1", "QUIT", "connection", "hangup"). The
port is written
to ready.txt once the server listens. The server ends on SIGTERM, or when
the process given by --owner-pid is gone.
"""

import argparse
import asyncio
import email
import email.policy
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, MISSING


def escape(value):
    return (str(value).replace("%", "%25").replace("\t", "%09")
            .replace("\r", "%0D").replace("\n", "%0A"))


class Peer:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.data_commands = 0

    def event(self, line):
        with open(os.path.join(self.args.folder, "events.log"), "a") as f:
            f.write(line + "\n")


class Handler:
    def __init__(self, peer):
        self.peer = peer

    async def handle_DATA(self, server, session, envelope):
        peer = self.peer
        peer.count += 1
        msg = email.message_from_bytes(envelope.original_content or envelope.content,
                                       policy=email.policy.default)
        fields = [("mail_from", envelope.mail_from)]
        fields += [("rcpt", r) for r in envelope.rcpt_tos]
        fields.append(("authenticated", int(bool(session.authenticated))))
        fields.append(("tls", int(server._tls_protocol is not None)))
        for name in ("Subject", "From", "Reply-To", "To", "Date", "X-Priority",
                     "MIME-Version", "Content-Transfer-Encoding"):
            fields.append(("header " + name, msg.get(name, "")))
        raw_subject = ""
        for line in (envelope.original_content or b"").split(b"\r\n"):
            if line.lower().startswith(b"subject:"):
                raw_subject = line[8:].strip().decode("ascii", "replace")
        fields.append(("raw_subject", raw_subject))
        fields.append(("content_type", msg.get_content_type()))
        fields.append(("charset", msg.get_content_charset()))
        fields.append(("body", msg.get_content()))
        path = os.path.join(peer.args.folder, "msg%d.txt" % peer.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            for key, value in fields:
                f.write("%s\t%s\n" % (key, escape(value)))
        os.rename(path + ".part", path)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        # A recipient the server does not know, for the tests of refusals.
        if address.startswith("unknown"):
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        self.peer.event("QUIT")
        return MISSING



def make_authenticator(peer):
    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode() == peer.args.user
              and auth_data.password.decode() == peer.args.password)
        peer.event("AUTH %s tls=%d ok=%d" % (mechanism, int(server._tls_protocol is not None), int(ok)))
        return AuthResult(success=ok, handled=False)
    return authenticator


async def bad_tls_session(peer, reader, writer):
    """Plain SMTP up to STARTTLS, then bytes that are no TLS."""
    writer.write(b"220 badtls ESMTP\r\n")
    await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        command = line.decode("ascii", "replace").strip()
        peer.event("command " + command.split(" ")[0].upper())
        verb = command.upper()
        if verb.startswith("EHLO"):
            writer.write(b"250-badtls\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
        elif verb == "STARTTLS":
            writer.write(b"220 go ahead\r\nthis is not a TLS server hello\r\n" * 4)
            await writer.drain()
            await asyncio.sleep(0.5)
            break
        elif verb == "QUIT":
            writer.write(b"221 bye\r\n")
            await writer.drain()
            break
        else:
            writer.write(b"500 not here\r\n")
        await writer.drain()
    writer.close()


async def silent_quit_session(peer, reader, writer):
    """The silentquit mode: a plain server that takes every message and then
    leaves the QUIT unanswered."""
    writer.write(b"220 silentquit ESMTP\r\n")
    await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        verb = line.decode("ascii", "replace").strip().upper()
        peer.event("command " + verb.split(" ")[0])
        if verb == "QUIT":
            peer.event("QUIT")
            continue
        if verb == "DATA":
            writer.write(b"354 go ahead\r\n")
            await writer.drain()
            while True:
                data = await reader.readline()
                if not data or data == b".\r\n":
                    break
            peer.event("message")
            writer.write(b"250 taken\r\n")
        else:
            writer.write(b"250 ok\r\n")
        await writer.drain()
    writer.close()


async def scripted_session(peer, reader, writer):
    """The refuse, refusesilent and stall modes: a greeting, then refusals or silence."""
    if peer.args.mode in ("refuse", "refusesilent"):
        writer.write(b"554 5.3.2 no service here\r\n")
    else:
        writer.write(b"220 stall ESMTP\r\n")
    await writer.drain()
    while True:
        line = await reader.readline()
        if not line:
            break
        verb = line.decode("ascii", "replace").strip().upper()
        peer.event("command " + verb.split(" ")[0])
        if peer.args.mode in ("stall", "refusesilent"):
            continue
        if verb == "QUIT":
            writer.write(b"221 bye\r\n")
            await writer.drain()
            break
        writer.write(b"503 5.5.1 no service here\r\n")
        await writer.drain()
    writer.close()


class ClientStream:
    """Follows the client's side of a plain session: its command lines and
    where the text of a message begins, until STARTTLS hides the rest."""

    def __init__(self):
        self.pending = b""
        self.in_data = False
        self.encrypted = False

    def feed(self, data):
        """Yields "STARTTLS", "DATA" and "text" (message text arrived) events."""
        if self.encrypted:
            return
        self.pending += data
        while self.pending:
            if self.in_data:
                end = self.pending.find(b"\r\n.\r\n")
                yield "text"
                if end < 0:
                    self.pending = self.pending[-4:]
                    return
                self.pending = self.pending[end + 5:]
                self.in_data = False
                continue
            end = self.pending.find(b"\r\n")
            if end < 0:
                return
            line = self.pending[:end].strip().upper()
            self.pending = self.pending[end + 2:]
            if line == b"STARTTLS":
                self.encrypted = True
                self.pending = b""
                yield "STARTTLS"
                return
            if line == b"DATA":
                self.in_data = True
                yield "DATA"


async def relay(peer, inner_port, reader, writer):
    """Forwards one client to the inner server, recording what the client sends."""
    peer.event("connection")
    try:
        inner_reader, inner_writer = await asyncio.open_connection("127.0.0.1", inner_port)
    except OSError:
        writer.close()
        return
    if peer.args.greet_delay > 0:
        await asyncio.sleep(peer.args.greet_delay)

    stream = ClientStream()
    state = {"starttls": False, "message": 0}

    def close_both():
        for w in (writer, inner_writer):
            try:
                w.close()
            except Exception:
                pass

    async def from_client():
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                with open(os.path.join(peer.args.folder, "wire.log"), "ab") as f:
                    f.write(data)
                for what in stream.feed(data):
                    if what == "STARTTLS":
                        state["starttls"] = True
                    elif what == "DATA":
                        peer.data_commands += 1
                        state["message"] = peer.data_commands
                    elif what == "text" and state["message"] == peer.args.hangup_at:
                        peer.event("hangup")
                        close_both()
                        return
                inner_writer.write(data)
                await inner_writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                inner_writer.close()
            except Exception:
                pass

    async def from_server():
        try:
            while True:
                data = await inner_reader.read(65536)
                if not data:
                    break
                if state["starttls"] and peer.args.mode == "tlsextra" and data.startswith(b"220"):
                    # One plain line after the 220, in the same segment.
                    end = data.find(b"\r\n") + 2
                    data = data[:end] + b"250-extra.test\r\n" + data[end:]
                    state["starttls"] = False
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                writer.close()
            except Exception:
                pass

    await asyncio.gather(from_client(), from_server())


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True,
                        choices=["auth", "noauth", "plainauth", "starttls", "badtls", "tlsextra",
                                 "refuse", "stall", "refusesilent", "silentquit"])
    parser.add_argument("--folder", required=True)
    parser.add_argument("--user", default="alerts")
    parser.add_argument("--password", default="s3cret-Pass")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--owner-pid", type=int, default=0)
    parser.add_argument("--greet-delay", type=float, default=0.0)
    parser.add_argument("--hangup-at", type=int, default=0)
    args = parser.parse_args()
    peer = Peer(args)
    loop = asyncio.get_running_loop()
    handler = Handler(peer)

    if args.mode == "badtls":
        inner = await asyncio.start_server(lambda r, w: bad_tls_session(peer, r, w), "127.0.0.1", 0)
    elif args.mode in ("refuse", "stall", "refusesilent"):
        inner = await asyncio.start_server(lambda r, w: scripted_session(peer, r, w), "127.0.0.1", 0)
    elif args.mode == "silentquit":
        inner = await asyncio.start_server(lambda r, w: silent_quit_session(peer, r, w), "127.0.0.1", 0)
    else:
        options = dict(hostname="peer.test", authenticator=make_authenticator(peer))
        if args.mode == "auth":
            options.update(auth_required=True, auth_require_tls=False)
        elif args.mode == "noauth":
            options.update(auth_required=False, auth_require_tls=True)
        elif args.mode == "plainauth":
            options.update(auth_required=False, auth_require_tls=False,
                           auth_exclude_mechanism=["LOGIN"])
        elif args.mode in ("starttls", "tlsextra"):
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            options.update(tls_context=context, auth_required=True, auth_require_tls=False)

        inner = await loop.create_server(lambda: SMTP(handler, **options), "127.0.0.1", 0)
    inner_port = inner.sockets[0].getsockname()[1]
    outer = await asyncio.start_server(lambda r, w: relay(peer, inner_port, r, w), "127.0.0.1", 0)
    port = outer.sockets[0].getsockname()[1]
    with open(os.path.join(args.folder, "ready.txt.part"), "w") as f:
        f.write("%d\n" % port)
    os.rename(os.path.join(args.folder, "ready.txt.part"), os.path.join(args.folder, "ready.txt"))

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    while not stop.is_set():
        if args.owner_pid:
            try:
                os.kill(args.owner_pid, 0)
            except ProcessLookupError:
                break
        try:
            await asyncio.wait_for(stop.wait(), 0.5)
        except asyncio.TimeoutError:
            pass
    outer.close()
    inner.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
