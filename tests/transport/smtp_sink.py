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
--oauth USER:TOKEN offers XOAUTH2 and OAUTHBEARER (and nothing else), checks each exchange
to the letter (RFC 7628; Google's XOAUTH2) and accepts only that bearer token: another
token is refused as an expired one is, with a 334 error challenge whose answer must be the
mechanism's (an empty line; %x01), then 535. --events FILE also gets one line per AUTH
(mechanism, user, token, whether its form was right) and one per answer to the error
challenge ("auth-answer": the answer, base64, and whether it was the mechanism's).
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

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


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


def add_oauth(handler, user, token):
    """The two bearer mechanisms as aiosmtpd handler hooks."""
    def record(session, mech, **fields):
        if handler.events:
            handler.events.write(json.dumps(dict(ev="auth", mech=mech, peer=session.peer[1],
                                                 **fields)) + "\n")
            handler.events.flush()

    async def finish(server, mech, got_user, got_token, form_ok, extra, cancel_reply):
        if form_ok and got_user == user and got_token == token:
            record(server.session, mech, user=got_user, token=got_token, form=True, ok=True, **extra)
            return AuthResult(success=True, auth_data=got_user)
        # Written before the challenge: a client may hang up instead of answering it.
        record(server.session, mech, user=got_user, token=got_token, form=form_ok, ok=False,
               **extra)
        error = json.dumps({"status": "401", "schemes": "bearer", "scope": "mail"})
        answer = await server.challenge_auth(error)
        if handler.events:
            handler.events.write(json.dumps({
                "ev": "auth-answer", "mech": mech, "peer": server.session.peer[1],
                "answer": None if answer is MISSING else base64.b64encode(answer).decode(),
                "right": answer == cancel_reply}) + "\n")
            handler.events.flush()
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False,
                          message="535 5.7.8 Username and Password not accepted")

    async def auth_XOAUTH2(server, args):
        raw = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        if raw is MISSING:
            return AuthResult(success=False, handled=True)
        # user=U ^A auth=Bearer T ^A ^A
        parts = raw.split(b"\x01")
        form_ok = (len(parts) == 4 and parts[2:] == [b"", b""] and parts[0].startswith(b"user=")
                   and parts[1].startswith(b"auth=Bearer "))
        got_user = parts[0][5:].decode() if parts and parts[0].startswith(b"user=") else None
        got_token = (parts[1][12:].decode() if len(parts) > 1
                     and parts[1].startswith(b"auth=Bearer ") else None)
        return await finish(server, "XOAUTH2", got_user, got_token, form_ok, {}, b"")

    async def auth_OAUTHBEARER(server, args):
        raw = base64.b64decode(args[1]) if len(args) > 1 else await server.challenge_auth("")
        if raw is MISSING:
            return AuthResult(success=False, handled=True)
        # gs2-header ^A host=H ^A port=P ^A auth=Bearer T ^A ^A
        parts = raw.split(b"\x01")
        gs2 = parts[0].split(b",")
        kv = dict(p.split(b"=", 1) for p in parts[1:] if b"=" in p)
        form_ok = (len(gs2) == 3 and gs2[0] == b"n" and gs2[1].startswith(b"a=") and gs2[2] == b""
                   and parts[-2:] == [b"", b""] and kv.get(b"auth", b"").startswith(b"Bearer "))
        got_user = gs2[1][2:].replace(b"=2C", b",").replace(b"=3D", b"=").decode() if form_ok else None
        got_token = kv.get(b"auth", b"")[7:].decode() or None
        extra = {"host": kv.get(b"host", b"").decode(), "port": kv.get(b"port", b"").decode()}
        return await finish(server, "OAUTHBEARER", got_user, got_token, form_ok, extra, b"\x01")

    handler.auth_XOAUTH2 = auth_XOAUTH2
    handler.auth_OAUTHBEARER = auth_OAUTHBEARER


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
    ap.add_argument("--oauth")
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

    if args.oauth:
        user, token = args.oauth.split(":", 1)
        add_oauth(handler, user, token)
        kwargs.update(auth_required=True, auth_exclude_mechanism=["LOGIN", "PLAIN"],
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
