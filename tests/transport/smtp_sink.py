#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A real SMTP server (aiosmtpd) on a random loopback port that records what arrives.

Prints "PORT <n>" on standard output once it listens. Each mail it accepts is one JSON line
in --record (written and flushed before the final "250" goes out): the time (the clock of
Python's time.monotonic, which is CLOCK_MONOTONIC), envelope sender, envelope recipients and
the bytes as received, base64. Behaviours for tests: --fail-first N answers the first N
DATA with --fail-code; --reject-rcpt answers every RCPT with 550 (--reject-to ADDRESS: only
RCPTs to that address); --stall-first N never answers the first N DATA (--stall-seconds S:
answers them after S seconds, and takes the mail); --drop-first N takes the first N mails
and closes the connection instead of answering; --auth USER:PASSWORD requires AUTH; --tls
CERT KEY with --implicit-tls (TLS from the first byte) or STARTTLS (required before MAIL).
--events FILE gets one JSON line per connection, RSET and DATA begun or ended, with the
client's port ("peer"); each record line carries it too.
"""
import argparse
import asyncio
import base64
import json
import os
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, args):
        self.args = args
        self.data_count = 0
        self.record = open(args.record, "a", encoding="utf-8")
        self.events = open(args.events, "a", encoding="utf-8") if args.events else None

    def event(self, what, session):
        if self.events:
            self.events.write(json.dumps({"ev": what, "peer": session.peer[1]}) + "\n")
            self.events.flush()

    async def handle_RSET(self, server, session, envelope):
        self.event("rset", session)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.reject_rcpt or address == self.args.reject_to:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.data_count += 1
        self.event("data", session)
        try:
            return await self.take(server, session, envelope, self.data_count)
        finally:
            self.event("data-end", session)

    async def take(self, server, session, envelope, count):
        if count <= self.args.stall_first:
            await asyncio.sleep(self.args.stall_seconds)
        if count <= self.args.fail_first:
            return self.args.fail_code
        self.record.write(json.dumps({
            "peer": session.peer[1],
            "t": time.monotonic(),
            "w": time.time(),
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content).decode(),
            "tls": (session.ssl is not None
                    or server.transport.get_extra_info("ssl_object") is not None),
            "auth": session.authenticated,
        }) + "\n")
        self.record.flush()
        if count <= self.args.drop_first:
            server.transport.abort()  # taken, and the reply never leaves
        return "250 2.0.0 Ok: queued as %d" % count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--record", required=True)
    ap.add_argument("--fail-first", type=int, default=0)
    ap.add_argument("--fail-code", default="451 4.3.0 Try again later")
    ap.add_argument("--stall-first", type=int, default=0)
    ap.add_argument("--stall-seconds", type=float, default=3600)
    ap.add_argument("--drop-first", type=int, default=0)
    ap.add_argument("--reject-rcpt", action="store_true")
    ap.add_argument("--reject-to")
    ap.add_argument("--events")
    ap.add_argument("--auth")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--implicit-tls", action="store_true")
    args = ap.parse_args()

    handler = Handler(args)
    context = None
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls[0], args.tls[1])
    kwargs = {"hostname": "sink.localhost"}

    class Server(SMTP):
        def connection_made(self, transport):
            fresh = getattr(self, "_original_transport", None) is None  # not after STARTTLS
            super().connection_made(transport)
            if fresh:
                handler.event("connect", self.session)
    if context and not args.implicit_tls:
        kwargs.update(tls_context=context, require_starttls=True)
    if args.auth:
        user, password = args.auth.split(":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                  and auth_data.password.decode() == password)
            return AuthResult(success=ok, handled=False)

        kwargs.update(authenticator=authenticator, auth_required=True,
                      auth_require_tls=context is not None and not args.implicit_tls)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: Server(handler, loop=loop, **kwargs), host="127.0.0.1", port=0,
        ssl=context if args.implicit_tls else None))
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
