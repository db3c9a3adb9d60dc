#!/usr/bin/env python3
"""Stand-in identification server for the tests and the demo.

Listens on 127.0.0.1 only. One port serves both transports: a connection that
starts with "GET " is an HTTP exchange through the proxy path (request as
base64 in the query, reply as base64 of a 4-byte length and the message);
anything else is the direct framing (raw request bytes, reply behind a 4-byte
big-endian length) on a persistent connection.

When it listens it prints one line "PORT <n>" on standard output and, with
--port-file, writes the number to that file. Every request is decoded strictly
and recorded as one JSON line (--record) before it is answered. SIGTERM or
SIGINT stop it (exit 0); --lifetime bounds its run.

Record (one JSON object per line): seq (1-based over the run), connection
(1-based accept count), transport ("direct" or "http"), http (request_line
without the payload, form "relative" or "absolute", target_host of the
absolute form, host header, log, proxy_auth {user, ok}: never the password),
class (without the "music.cpp.server." prefix), version, flag (artist
requests), header {version, bits, client_value, numbers, app_name, key_type,
key (hex)}, body (every field; digests and identifiers in hex), reply (the
class answered, or null), fault, protocol_error (text or null), raw (hex).
The record holds the client key as sent: use test keys only.

Scenario file (JSON, every key optional):
  songs: [{"match": {...}, "record": {...}}, ...]
      match keys, all of which must equal the request's song: sha1, audio_sha1
      (40 hex), fingerprint (1128 hex of the 280 values and 4 keys),
      fingerprint_keys ([4]; 3 shared keys match), artist, title
      (case-insensitive), orbin (32 hex), any (true); optional "kinds": [class].
      record: version (1-3, default 3), number, processed, analysis ([35]),
      orbin, fingerprint (hex), flags (overrides the computed answer flags).
      A song no entry matches is answered with version 3, number 0, flags 0.
  submit: the record answering a SubmitAnalysisRequest (default number 1000+seq).
  song_response: {version (1-6, default 6), value_a, batch_hint, value_b}
  genres: {"name": [A, B]}, genre_batch_hint, server_data_version
  artists: {"name" or "#number": {number, value, profile [35], samples,
      related [..], bound_value, name, identifier (32 hex)}},
      artist_response_version (1-4), artist_batch_hint
  cd: {"disc id": [song description, ...]}
  metadata: {"server song number": {alternatives [..], description {..}}},
      metadata_response_version (1-2)
  ok_response_version (1-2), update: {text, notes: [{number, value, note}]}
  music_sources: [{version, id, name, text2, text3, flag}]
  error: {code, message, value}: answer every request with this error reply
  raw_replies: {"<request class>": "hex" or ["hex", ...]}: the message bytes
      (class name onwards, framed as usual) answering that class; a list is
      used in order, its last entry repeated
  catalog: {"<index>" or "<index>#<id>": {status (200), body, content_type}}:
      answers of the catalog endpoint GET /qmt.jsp?... (a search is keyed by
      its index, an entry look-up by index#id); others get 404. Recorded with
      class "catalog" and catalog {path, params [[name, value], ...],
      headers [names], user_agent}.
  faults: {"<request seq>": "<fault>"} (like --fault NAME@SEQ)
  scenarios/every_reply.json next to this program answers every class.

Replies: Submit/FP/SHA/Name/OrbinLookupRequest -> SongResponse; GenreRequest ->
GenreResponse; ArtistRequest, ArtistIDRequest -> ArtistResponse; CDRequest ->
CDResponse; TagFeedbackRequest, FeedbackRequest -> OKResponse; MetaDataRequest
-> MetaDataResponse; UpdateRequest -> UpdateResponse; MusicSourceRequest ->
MusicSourceResponse. A request that breaks the message layout or a client rule
is recorded with its protocol_error and answered with an ErrorResponse (code
1); the direct connection is closed after it when the layout is lost.
"""

import argparse
import base64
import binascii
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin_protocol as proto  # noqa: E402

FAULTS = {
    "short-frame": "the length announces more bytes than are sent, then close",
    "short-body": "correct framing around a message cut short",
    "huge-length": "length 0x7FFFFFFF, a few bytes, close",
    "over-cap": "length 16 MiB + 1 followed by that many bytes (HTTP: a body over 16 MiB)",
    "negative-length": "length 0xFFFFFFFF, close",
    "zero-length": "length 0 and no message",
    "wrong-class": "the reply class music.cpp.server.BogusResponse",
    "wrong-version": "the expected reply class with version 99",
    "error": "ErrorResponse version 1, code 2, \"scenario error\"",
    "error-v2": "ErrorResponse version 2",
    "extra-records": "a SongResponse with one record more than the request asked",
    "stall": "no answer for --stall-seconds, then close",
    "late": "the whole reply after --stall-seconds",
    "drip": "the reply one byte per --drip-seconds, bounded by --stall-seconds",
    "close": "close without an answer",
}

CAP = 16 * 1024 * 1024
HTTP_HEAD_LIMIT = 1024 * 1024
MAX_CONNECTIONS = 64
POLL = 0.25
SEND_SECONDS = 60


class Server:
    def __init__(self, args, scenario):
        self.args = args
        self.scenario = scenario
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.seq = 0
        self.record_file = open(args.record, "a", encoding="utf-8") if args.record else None
        self.faults_all = []
        self.faults_at = {}
        for given in args.fault or []:
            name, _, at = given.partition("@")
            if at:
                self.faults_at[int(at)] = name
            else:
                self.faults_all.append(name)
        for at, name in scenario.get("faults", {}).items():
            self.faults_at[int(at)] = name
        self.key = proto.key_bytes(args.key).hex() if args.key else None
        self.threads = []
        self.connections = 0
        self.local = threading.local()

    # ------------------------------------------------------------ bookkeeping

    def next_seq(self):
        with self.lock:
            self.seq += 1
            return self.seq

    def fault_for(self, seq):
        if seq in self.faults_at:
            return self.faults_at[seq]
        return self.faults_all[0] if self.faults_all else None

    def record(self, entry):
        if not self.record_file:
            return
        entry["connection"] = getattr(self.local, "connection", None)
        with self.lock:
            self.record_file.write(json.dumps(entry, sort_keys=True) + "\n")
            self.record_file.flush()

    def record_refusal(self, http, problem):
        """An HTTP request refused before its message was read."""
        self.record({"transport": "http", "http": http, "seq": self.next_seq(), "class": None, "protocol_error": problem, "reply": None, "fault": None})

    # ------------------------------------------------------------ answers

    def error_reply(self, code, message, version=1):
        return {"class": "ErrorResponse", "version": version, "body": {"code": code, "message": message, "value": 0}}

    def song_matches(self, match, song, cls):
        if "kinds" in match and cls not in match["kinds"]:
            return False
        for key, want in match.items():
            if key in ("kinds", "any"):
                continue
            if key in ("artist", "title"):
                if (song.get(key) or "").casefold() != str(want).casefold():
                    return False
            elif key == "fingerprint":
                fp = song.get("fingerprint")
                if not fp or fp["hex"] != want.lower():
                    return False
            elif key == "fingerprint_keys":
                fp = song.get("fingerprint")
                if not fp or sum(1 for k in want if k in fp["keys"]) < 3:
                    return False
            elif (song.get(key) or "").lower() != str(want).lower():
                return False
        return True

    def song_record(self, song, cls):
        for entry in self.scenario.get("songs", []):
            if self.song_matches(entry.get("match", {}), song, cls):
                return entry.get("record", {})
        return {"version": 3, "number": 0, "flags": 0}

    def answer(self, msg, seq):
        sc = self.scenario
        cls = msg["class"]
        body = msg["body"]
        reply_cls = proto.REQUESTS[cls][2]
        raw = self.raw_reply(cls)
        if raw is not None:
            return {"class": reply_cls, "raw": raw}
        if "error" in sc:
            e = sc["error"]
            return {"class": "ErrorResponse", "version": 1, "body": {"code": e.get("code", 2), "message": e.get("message", "scenario error"), "value": e.get("value", 0)}}
        if reply_cls == "SongResponse":
            sr = sc.get("song_response", {})
            if cls == "SubmitAnalysisRequest":
                records = [dict({"version": 3, "number": 1000 + seq}, **sc.get("submit", {}))]
            elif cls == "OrbinLookupRequest":
                records = [self.song_record({"orbin": o}, cls) for o in body["orbins"]]
            else:
                records = [self.song_record(s, cls) for s in body["songs"]]
            return {"class": reply_cls, "version": sr.get("version", 6), "body": dict(sr, records=records)}
        if reply_cls == "GenreResponse":
            genres = sc.get("genres", {})
            return {"class": reply_cls, "version": 1, "body": {"batch_hint": sc.get("genre_batch_hint", 0), "server_data_version": sc.get("server_data_version", 0), "genres": [genres.get(n, [0, 0]) for n in body["names"]]}}
        if reply_cls == "ArtistResponse":
            known = sc.get("artists", {})
            keys = body["names"] if cls == "ArtistRequest" else ["#%d" % n for n in body["numbers"]]
            artists = [known.get(k, {"name": k if cls == "ArtistRequest" else ""}) for k in keys]
            return {"class": reply_cls, "version": sc.get("artist_response_version", 4), "body": {"server_data_version": sc.get("server_data_version", 0), "batch_hint": sc.get("artist_batch_hint", 0), "artists": artists}}
        if reply_cls == "CDResponse":
            return {"class": reply_cls, "version": 1, "body": {"songs": sc.get("cd", {}).get(body["disc"], [])}}
        if reply_cls == "OKResponse":
            return {"class": reply_cls, "version": sc.get("ok_response_version", 2), "body": {}}
        if reply_cls == "MetaDataResponse":
            known = sc.get("metadata", {})
            entries = [known.get(str(s["number"])) for s in body["songs"]]
            return {"class": reply_cls, "version": sc.get("metadata_response_version", 2), "body": {"entries": entries}}
        if reply_cls == "UpdateResponse":
            up = sc.get("update", {})
            return {"class": reply_cls, "version": 1, "body": {"text": up.get("text", ""), "notes": up.get("notes", [])}}
        return {"class": reply_cls, "version": 5, "body": {"sources": sc.get("music_sources", [])}}

    def reply_bytes(self, reply, fault, request):
        """The framed reply (length + message) with the fault applied, or
        None when the fault sends nothing."""
        if fault == "error":
            reply = self.error_reply(2, "scenario error")
        elif fault == "error-v2":
            reply = self.error_reply(2, "scenario error", version=2)
        elif fault == "extra-records" and reply["class"] == "SongResponse":
            body = dict(reply["body"])
            body["records"] = body["records"] + [{"version": 3, "number": 4242, "flags": 0}]
            reply = dict(reply, body=body)
        message = reply["raw"] if "raw" in reply else proto.encode_message(reply)
        if fault == "wrong-class":
            message = proto.encode_utf(proto.PREFIX + "BogusResponse") + message[len(proto.encode_utf(proto.PREFIX + reply["class"])) :]
        elif fault == "wrong-version":
            head = len(proto.encode_utf(proto.PREFIX + reply["class"]))
            message = message[:head] + bytes([99]) + message[head + 1 :]
        elif fault == "short-body":
            message = message[: max(len(message) // 2, len(proto.encode_utf(proto.PREFIX + reply["class"])) + 1)]
        if fault == "short-frame":
            return struct.pack(">i", len(message)) + message[: len(message) // 2]
        if fault == "huge-length":
            return struct.pack(">I", 0x7FFFFFFF) + message[:8]
        if fault == "negative-length":
            return struct.pack(">I", 0xFFFFFFFF) + message[:8]
        if fault == "zero-length":
            return struct.pack(">i", 0)
        if fault == "over-cap":
            return struct.pack(">i", CAP + 1) + message + bytes(CAP + 1 - len(message))
        return struct.pack(">i", len(message)) + message

    # ------------------------------------------------------------ scripted replies

    def raw_reply(self, cls):
        """The scripted message bytes answering this class, or None."""
        given = self.scenario.get("raw_replies", {}).get(cls)
        if given is None:
            return None
        if isinstance(given, str):
            return bytes.fromhex(given)
        with self.lock:
            used = self.raw_used = getattr(self, "raw_used", {})
            at = used.get(cls, 0)
            used[cls] = at + 1
        return bytes.fromhex(given[min(at, len(given) - 1)])

    def serve_catalog(self, conn, http, target, names, headers):
        """One catalog request: recorded, answered from the scenario."""
        import urllib.parse
        path, _, query = target.partition("?")
        params = urllib.parse.parse_qsl(query, keep_blank_values=True)
        values = dict(params)
        index = values.get("index", "")
        key = index if "q" in values else "%s#%s" % (index, values.get("id", ""))
        answer = self.scenario.get("catalog", {}).get(key)
        seq = self.next_seq()
        self.record({"transport": "http", "http": http, "seq": seq, "class": "catalog", "catalog": {"path": path, "params": [list(p) for p in params], "headers": names, "user_agent": headers.get("user-agent")}, "protocol_error": None, "reply": None if answer is None else key, "fault": self.fault_for(seq)})
        if self.fault_for(seq) == "close":
            return
        if answer is None:
            return self.http_status(conn, 404, "Not Found")
        body = answer.get("body", "").encode("utf-8")
        status = answer.get("status", 200)
        head = "HTTP/1.0 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (status, "OK" if status == 200 else "Error", answer.get("content_type", "text/xml"), len(body))
        self.send(conn, head.encode("latin-1") + body, None)

    # ------------------------------------------------------------ one request

    def serve_message(self, reader, transport, http=None):
        """Decodes one request from the reader and returns (framed reply or
        None, close afterwards, fault)."""
        start = reader.pos
        seq = None
        entry = {"transport": transport, "http": http, "class": None, "version": None, "flag": None, "header": None, "body": None, "reply": None, "fault": None, "protocol_error": None}
        close = False
        reply = None
        try:
            try:
                msg = proto.decode_message(reader)
                if http is not None and reader.pos != len(reader.buf):
                    raise proto.ProtocolError("%d bytes after the message" % (len(reader.buf) - reader.pos))
                if msg["class"] not in proto.REQUESTS:
                    raise proto.ProtocolError("a reply class sent as a request", lost=True)
            except proto.ProtocolError:
                raise
            except proto.Incomplete as e:
                raise proto.ProtocolError("incomplete request: %s" % e, lost=True)
            entry.update({k: msg.get(k) for k in ("class", "version", "flag", "header", "body")})
            problem = proto.check_request(msg)
            header = msg.get("header")
            if not problem and self.key and header and header["key"] is None:
                problem = "no client key"
            elif not problem and self.key and header and header["key"] != self.key:
                problem = "client key bytes %s differ from the service key's %s" % (header["key"], self.key)
            if problem:
                raise proto.ProtocolError(problem)
            seq = self.next_seq()
            reply = self.answer(msg, seq)
        except proto.ProtocolError as e:
            entry["protocol_error"] = str(e)
            close = e.lost
            if seq is None:
                seq = self.next_seq()
            reply = self.error_reply(1, "protocol error: %s" % e)
        entry["seq"] = seq
        entry["raw"] = bytes(reader.buf[start : reader.pos]).hex()
        fault = self.fault_for(seq)
        entry["fault"] = fault
        framed = None if fault in ("close", "stall") else self.reply_bytes(reply, fault, entry)
        entry["reply"] = None if framed is None else ("ErrorResponse" if fault in ("error", "error-v2") else reply["class"])
        self.record(entry)
        if fault in ("short-frame", "huge-length", "negative-length", "over-cap"):
            close = True
        return framed, close, fault

    # ------------------------------------------------------------ connections

    def recv_some(self, conn, deadline_seconds):
        """Up to 64 KiB, b"" at the end; waits at most deadline_seconds, and
        never past a stop."""
        end = time.monotonic() + deadline_seconds
        while not self.stop.is_set():
            try:
                return conn.recv(65536)
            except socket.timeout:
                if time.monotonic() >= end:
                    raise proto.Incomplete("no bytes for %g s" % deadline_seconds)
            except OSError:
                return b""
        return b""

    def send(self, conn, data, fault):
        """Sends in steps that watch for a stop; a peer that reads nothing
        for SEND_SECONDS (the drip fault: --stall-seconds) is given up."""
        drip = fault == "drip"
        deadline = time.monotonic() + (self.args.stall_seconds if drip else SEND_SECONDS)
        view = memoryview(data)
        sent = 0
        while sent < len(data):
            if self.stop.is_set() or time.monotonic() >= deadline:
                return False
            try:
                sent += conn.send(view[sent : sent + (1 if drip else 65536)])
            except socket.timeout:
                continue
            except OSError:
                return False
            if drip:
                self.stop.wait(self.args.drip_seconds)
        return True

    def stall(self):
        self.stop.wait(self.args.stall_seconds)

    def handle(self, conn):
        conn.settimeout(POLL)
        try:
            first = self.recv_some(conn, self.args.idle_seconds)
        except proto.Incomplete:
            first = b""
        # A direct request starts with the high byte of a short length (0).
        try:
            while first[:1] == b"G" and len(first) < 4:
                chunk = self.recv_some(conn, self.args.request_seconds)
                if not chunk:
                    return
                first += chunk
        except proto.Incomplete:
            return
        if first[:4] == b"GET ":
            self.handle_http(conn, first)
        elif first:
            self.handle_direct(conn, first)

    def handle_direct(self, conn, first):
        state = {"waiting_new": False}

        def more():
            wait = self.args.idle_seconds if state["waiting_new"] else self.args.request_seconds
            state["waiting_new"] = False
            return self.recv_some(conn, wait)

        reader = proto.Reader(first, more)
        for _ in range(self.args.max_requests):
            if self.stop.is_set():
                return
            if reader.pos == len(reader.buf):
                state["waiting_new"] = True
                try:
                    chunk = more()
                except proto.Incomplete:
                    return
                if not chunk:
                    return
                reader.buf += chunk
            framed, close, fault = self.serve_message(reader, "direct")
            del reader.buf[: reader.pos]
            reader.pos = 0
            if fault == "stall":
                self.stall()
                return
            if fault == "late":
                self.stall()
            if framed is None or not self.send(conn, framed, fault) or close:
                return

    def handle_http(self, conn, first):
        data = bytearray(first)
        while b"\r\n\r\n" not in data:
            if len(data) > HTTP_HEAD_LIMIT:
                return self.http_status(conn, 431, "Request Header Fields Too Large")
            try:
                chunk = self.recv_some(conn, self.args.request_seconds)
            except proto.Incomplete:
                chunk = b""
            if not chunk:
                return
            data += chunk
        end = data.index(b"\r\n\r\n")
        head = bytes(data[:end]).decode("latin-1")
        lines = head.split("\r\n")
        headers = {}
        names = []
        for line in lines[1:]:
            name, sep, value = line.partition(": ")
            names.append(name if sep else line)
            if sep:
                headers[name.lower()] = value
        parts = lines[0].split(" ")
        http = {"request_line": None, "form": None, "host": headers.get("host"), "target_host": None, "log": False, "proxy_auth": None, "protocol_error": None}
        target = parts[1] if len(parts) == 3 else ""
        # The request line is recorded without its base64 payload, which is in raw.
        http["request_line"] = lines[0].split("REQUEST=")[0]
        problem = None
        if len(parts) != 3 or parts[2] != "HTTP/1.0":
            problem = "request line is not GET <target> HTTP/1.0"
        elif target.startswith("http://"):
            http["form"] = "absolute"
            rest = target[len("http://") :]
            http["target_host"], slash, path = rest.partition("/")
            target = slash + path
        else:
            http["form"] = "relative"
        if not problem and target.startswith("/qmt.jsp?"):
            return self.serve_catalog(conn, http, target, names, headers)
        if not problem and not target.startswith("/proxy/index.jsp?"):
            self.record_refusal(http, "path is not /proxy/index.jsp?")
            return self.http_status(conn, 404, "Not Found")
        query = target[len("/proxy/index.jsp?") :]
        if query.startswith("LOG=1&"):
            http["log"] = True
            query = query[len("LOG=1&") :]
        payload = b""
        if not problem and not query.startswith("REQUEST="):
            problem = "query does not carry REQUEST="
        elif not problem:
            try:
                text = query[len("REQUEST=") :].encode("latin-1")
                payload = binascii.a2b_base64(text, strict_mode=True)
                if base64.b64encode(payload) != text:
                    raise ValueError("not the canonical form")
            except (binascii.Error, ValueError) as e:
                problem = "request is not standard base64: %s" % e
        if not problem and names not in (["Host"], ["Host", "Proxy-Authorization"]):
            problem = "header lines %s, expected Host and optionally Proxy-Authorization" % names
        if not problem and len(data) > end + 4:
            problem = "a GET with a body"
        auth = headers.get("proxy-authorization")
        if auth is not None:
            http["proxy_auth"] = self.check_proxy_auth(auth)
        if self.args.expect_proxy_auth and not (http["proxy_auth"] and http["proxy_auth"]["ok"]):
            self.record_refusal(http, "proxy authorization missing or wrong")
            return self.http_status(conn, 407, "Proxy Authentication Required")
        if problem:
            self.record_refusal(http, problem)
            return self.http_status(conn, 400, "Bad Request")
        framed, _, fault = self.serve_message(proto.Reader(payload), "http", http)
        if fault == "stall":
            return self.stall()
        if fault == "late":
            self.stall()
        if framed is None:
            return
        if fault == "over-cap":
            body = b"A" * (CAP + 4096)
        else:
            body = base64.b64encode(framed)
        response = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        self.send(conn, response, fault)

    def check_proxy_auth(self, value):
        scheme, _, token = value.partition(" ")
        try:
            user, _, password = base64.b64decode(token, validate=True).decode("utf-8").partition(":")
        except (binascii.Error, UnicodeDecodeError):
            return {"user": None, "ok": False}
        ok = None
        if self.args.expect_proxy_auth:
            ok = scheme == "Basic" and "%s:%s" % (user, password) == self.args.expect_proxy_auth
        # The password itself is never recorded.
        return {"user": user, "ok": ok}

    def http_status(self, conn, code, text):
        self.send(conn, b"HTTP/1.0 %d %s\r\nContent-Length: 0\r\n\r\n" % (code, text.encode()), None)

    def run_connection(self, conn, number):
        self.local.connection = number
        try:
            self.handle(conn)
        except Exception as e:  # one bad connection must not end the server
            print("standin: connection failed: %r" % e, file=sys.stderr)
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    # ------------------------------------------------------------ main loop

    def serve(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.args.port))
        listener.listen(16)
        listener.settimeout(POLL)
        port = listener.getsockname()[1]
        if self.args.port_file:
            tmp = self.args.port_file + ".tmp%d" % os.getpid()
            with open(tmp, "w") as f:
                f.write("%d\n" % port)
            os.replace(tmp, self.args.port_file)
        try:
            print("PORT %d" % port, flush=True)
        except OSError:
            pass  # nobody reads standard output; the port file still tells
        end = time.monotonic() + self.args.lifetime
        while not self.stop.is_set() and time.monotonic() < end:
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            self.threads = [t for t in self.threads if t.is_alive()]
            if len(self.threads) >= MAX_CONNECTIONS:
                conn.close()
                continue
            self.connections += 1
            t = threading.Thread(target=self.run_connection, args=(conn, self.connections), daemon=True)
            t.start()
            self.threads.append(t)
        self.stop.set()
        listener.close()
        deadline = time.monotonic() + 2
        for t in self.threads:
            t.join(max(0.0, deadline - time.monotonic()))
        if self.record_file:
            self.record_file.close()


def parse_args(argv):
    faults = "\n".join("  %-16s %s" % item for item in FAULTS.items())
    p = argparse.ArgumentParser(
        prog="standin_server.py",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description=__doc__,
        epilog="faults (--fault NAME for every request, NAME@SEQ for request SEQ only):\n" + faults,
    )
    p.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default 0: a free one)")
    p.add_argument("--port-file", help="also write the port number to this file")
    p.add_argument("--scenario", help="JSON scenario file (see above)")
    p.add_argument("--record", help="append one JSON line per request to this file")
    p.add_argument("--fault", action="append", metavar="NAME[@SEQ]", help="inject a fault (repeatable)")
    p.add_argument("--key", metavar="HEX32", help="the service key text; a request whose header carries no key or other key bytes is a protocol error")
    p.add_argument("--expect-proxy-auth", metavar="USER:PASSWORD", help="answer HTTP requests without these Basic credentials with 407")
    p.add_argument("--stall-seconds", type=float, default=35.0, help="how long the stall and late faults hold an answer (default 35)")
    p.add_argument("--drip-seconds", type=float, default=1.0, help="gap between the bytes of the drip fault (default 1)")
    p.add_argument("--idle-seconds", type=float, default=120.0, help="an idle connection is closed after this (default 120)")
    p.add_argument("--request-seconds", type=float, default=5.0, help="a request that stops coming midway is a protocol error after this (default 5)")
    p.add_argument("--max-requests", type=int, default=100000, help="requests per direct connection (default 100000)")
    p.add_argument("--lifetime", type=float, default=600.0, help="stop by itself after this many seconds (default 600)")
    args = p.parse_args(argv)
    for given in args.fault or []:
        name, _, at = given.partition("@")
        if name not in FAULTS or (at and not at.isdigit()):
            p.error("unknown fault %r" % given)
    if args.key:
        try:
            proto.key_bytes(args.key)
        except ValueError as e:
            p.error(str(e))
    if not 0 <= args.port <= 65535:
        p.error("port out of range")
    return args


def main(argv):
    args = parse_args(argv)
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
        for name in scenario.get("faults", {}).values():
            if name not in FAULTS:
                print("standin: unknown fault %r in the scenario" % name, file=sys.stderr)
                return 2
    server = Server(args, scenario)
    signal.signal(signal.SIGTERM, lambda *_: server.stop.set())
    signal.signal(signal.SIGINT, lambda *_: server.stop.set())
    server.serve()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
