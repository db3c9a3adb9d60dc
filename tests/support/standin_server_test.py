#!/usr/bin/env python3
"""Self-test of the stand-in identification server: its encoder against bytes
worked out by hand from the message layouts, a round trip of every message
class, its strictness, and a run of the server process on a free port."""

import base64
import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import standin_protocol as proto  # noqa: E402

KEY_TEXT = "1f" + "0" * 30
KEY_HEX = "f1" + "00" * 15


def name_bytes(cls):
    text = ("music.cpp.server." + cls).encode()
    return struct.pack(">H", len(text)) + text


def header_with_key(app="orbiscan", client_value=7):
    return {"client_value": client_value, "app_name": app, "key_type": 1, "key": KEY_HEX}


def song(**fields):
    s = {"year": 1999, "track": 3, "title": "Title", "artist": "Artist", "album": "Album", "genre": "Rock", "duration": 215}
    s.update(fields)
    return s


FINGERPRINT = {"values": [(i * 37) % 32767 - 16000 for i in range(280)], "keys": [11, 7, 5, 2]}
FINGERPRINT_HEX = proto.Writer()
proto.write_fingerprint(FINGERPRINT_HEX, FINGERPRINT)
FINGERPRINT_HEX = bytes(FINGERPRINT_HEX.out).hex()
ANALYSIS = list(range(-17, 18))


class HandBytes(unittest.TestCase):
    def test_texts(self):
        cases = [("", "0000"), ("\u00e9", "0002c3a9"), ("\u20ac", "0003e282ac"), ("\U0001f600", "0006eda0bdedb880"), ("\udc80", "0003edb280")]
        for text, hexed in cases:
            with self.subTest(text=text):
                self.assertEqual(proto.encode_utf(text).hex(), hexed)
                self.assertEqual(proto.Reader(bytes.fromhex(hexed)).utf(), text)

    def test_bad_texts_are_protocol_errors(self):
        # stop byte inside the count, a sequence past the count, over-long zero, a bare zero
        for hexed in ("0003418042", "0001c3a9", "0002c080", "000100", "0002c341"):
            with self.subTest(bytes=hexed), self.assertRaises(proto.ProtocolError):
                proto.Reader(bytes.fromhex(hexed)).utf()

    def test_key_takes_the_first_digit_as_low_nibble(self):
        self.assertEqual(proto.key_bytes(KEY_TEXT).hex(), KEY_HEX)
        self.assertEqual(proto.key_bytes("0123456789abcdefABCDEF0123456789")[:3], bytes([0x10, 0x32, 0x54]))
        for bad in (KEY_TEXT[:31], KEY_TEXT + "0", "g" + KEY_TEXT[1:]):
            with self.assertRaises(ValueError):
                proto.key_bytes(bad)

    def test_orbin_lookup_request(self):
        orbin = bytes(range(16))
        expected = (
            name_bytes("OrbinLookupRequest") + b"\x01"  # version
            + b"\x02\x06" + b"\x00\x00\x00\x07"  # header version, bits 1|2, client value
            + b"\x00\x08orbiscan" + b"\x01" + bytes.fromhex(KEY_HEX)
            + b"\x00\x00\x00\x01" + orbin
        )
        msg = {"class": "OrbinLookupRequest", "header": header_with_key(), "body": {"orbins": [orbin.hex()]}}
        self.assertEqual(proto.encode_message(msg), expected)

    def test_artist_requests_put_their_boolean_before_the_header(self):
        expected = name_bytes("ArtistIDRequest") + b"\x04\x01" + b"\x02\x00\x00\x00\x00\x00" + b"\x00\x00\x00\x01\x00\x00\x01\x00"
        msg = {"class": "ArtistIDRequest", "header": {}, "body": {"numbers": [256]}}
        self.assertEqual(proto.encode_message(msg), expected)
        named = proto.encode_message({"class": "ArtistRequest", "header": {}, "body": {"names": []}})
        self.assertEqual(named[len(name_bytes("ArtistRequest")) : len(name_bytes("ArtistRequest")) + 2], b"\x04\x00")

    def test_song_record_layout(self):
        w = proto.Writer()
        proto.write_server_song(w, song(composer="C", extension="mp3", sha1="ab" * 20, analysis=[1] * 35))
        expected = (
            b"\x04" + b"\x07\xcf" + bytes([0x01 | 0x10 | 0x40]) + b"\x00\x01C" + b"\xab" * 20 + b"\x00\x03mp3"
            + b"\x00\x03" + b"\x00\x05Title\x00\x06Artist\x00\x05Album\x00\x04Rock" + b"\x00\x00\x00\xd7"
            + b"\x00" + b"\x01" + b"\x00\x01" * 35
        )
        self.assertEqual(bytes(w.out), expected)

    def test_song_response_versions(self):
        rec = {"version": 1, "flags": 0}
        v1 = proto.encode_message({"class": "SongResponse", "version": 1, "body": {"records": [rec]}})
        self.assertEqual(v1, name_bytes("SongResponse") + b"\x01" + b"\x00\x00\x00\x01" + b"\x01\x00\x00\x00\x00")
        v2 = proto.encode_message({"class": "SongResponse", "version": 2, "body": {"value_b": 1, "records": []}})
        self.assertEqual(v2, name_bytes("SongResponse") + b"\x02" + b"\x00" * 7 + b"\x01" + b"\x00" * 4)
        v6 = proto.encode_message({"class": "SongResponse", "version": 6, "body": {"value_a": 1, "batch_hint": 25, "records": [{"version": 3, "number": 9, "orbin": "cd" * 16}]}})
        self.assertEqual(
            v6,
            name_bytes("SongResponse") + b"\x06" + b"\x00\x00\x00\x01" + b"\x00\x00\x00\x19" + b"\x00" * 4 + b"\x00" * 8
            + b"\x00\x00\x00\x01" + b"\x03" + b"\x00\x00\x00\x09" + b"\x00\x00\x00\x04" + b"\xcd" * 16,
        )
        # A version-2 record says it has an identifier but carries none.
        old = proto.encode_message({"class": "SongResponse", "version": 6, "body": {"records": [{"version": 2, "number": 9, "flags": 4, "orbin": "cd" * 16}]}})
        self.assertTrue(old.endswith(b"\x02\x00\x00\x00\x09\x00\x00\x00\x04"))

    def test_error_reply_and_doubles(self):
        err = proto.encode_message({"class": "ErrorResponse", "body": {"code": 3, "message": "no", "value": 0x0102030405060708}})
        self.assertEqual(err, name_bytes("ErrorResponse") + b"\x01\x03\x00\x02no\x01\x02\x03\x04\x05\x06\x07\x08")
        w = proto.Writer()
        w.double(1.0)
        self.assertEqual(bytes(w.out).hex(), "3ff0000000000000")


def every_message():
    """One message of every class, at every reply version."""
    sd4 = song(version=4, composer="C\u00e9", sha1="01" * 20, audio_sha1="02" * 20, extension="flac", orbin="03" * 16)
    msgs = [
        {"class": "SubmitAnalysisRequest", "header": header_with_key(), "body": {"client_long": -5, "songs": [song(analysis=ANALYSIS, fingerprint=FINGERPRINT)]}},
        {"class": "FPLookupRequest", "header": {"numbers": [1, 2, 3, 4]}, "body": {"songs": [song(fingerprint=FINGERPRINT), song(title="\U0001f600", fingerprint=FINGERPRINT)]}},
        {"class": "SHALookupRequest", "header": header_with_key(), "body": {"songs": [song(sha1="aa" * 20, audio_sha1="bb" * 20, extension="mp3")]}},
        {"class": "NameLookupRequest", "header": {}, "body": {"songs": [song(lyricist="L", orchestra="O", conductor="D", orbin="0f" * 16)]}},
        {"class": "OrbinLookupRequest", "header": {}, "body": {"orbins": ["11" * 16, "22" * 16]}},
        {"class": "GenreRequest", "header": {}, "body": {"names": ["Rock", "Jazz"]}},
        {"class": "ArtistRequest", "header": {}, "body": {"names": ["A"]}},
        {"class": "ArtistIDRequest", "header": {}, "body": {"numbers": [5, 6]}},
        {"class": "CDRequest", "body": {"disc": "a1b2\u00e9"}},
        {"class": "TagFeedbackRequest", "body": {"rows": [{"number": 12, "field": 3, "old": "x", "new": "y"}]}},
        {"class": "FeedbackRequest", "header": {}, "body": {"payload": {"kind": 2, "seeds": [{"number": 4}, {"number": 0, "analysis": ANALYSIS}], "item": {"number": 8}}}},
        {"class": "MetaDataRequest", "header": {}, "body": {"mode": 3, "songs": [dict(song(sha1="cc" * 20), number=77)]}},
        {"class": "UpdateRequest", "header": {}, "body": {}},
        {"class": "MusicSourceRequest", "header": {}, "body": {}},
    ]
    for v in range(1, 7):
        records = [{"version": 1, "flags": 3, "analysis": ANALYSIS}, {"version": 2, "number": 5, "flags": 0}, {"version": 3, "number": 6, "processed": True, "analysis": ANALYSIS, "orbin": "44" * 16, "fingerprint": FINGERPRINT_HEX}]
        msgs.append({"class": "SongResponse", "version": v, "body": {"value_a": 1, "batch_hint": 2, "unused": 3, "value_b": 4, "records": records}})
    for v in range(1, 5):
        artists = [{"number": 1, "value": 2, "profile": [0.5] * 35, "samples": 9, "related": [3, 4], "bound_value": 5, "name": "N", "text": "t", "identifier": "55" * 16}, {"number": 7, "value": 8, "profile": None}]
        msgs.append({"class": "ArtistResponse", "version": v, "body": {"server_data_version": 3, "batch_hint": 4, "artists": artists}})
    descriptions = [dict(sd4, version=v) for v in (1, 2, 3, 4)]
    msgs.append({"class": "CDResponse", "body": {"songs": descriptions}})
    msgs.append({"class": "GenreResponse", "body": {"batch_hint": 5, "server_data_version": 2, "genres": [[1, 2], [3, 4]]}})
    for v in (1, 2):
        msgs.append({"class": "OKResponse", "version": v, "body": {"value_int": 1, "value_long": 2}})
        alts = [{"version": 1, "album": "X", "track": 1, "year": 2000}, {"version": 2, "score": 80, "album": "", "track": 2, "year": 2001}]
        msgs.append({"class": "MetaDataResponse", "version": v, "body": {"value_long": 1, "entries": [None, {"alternatives": alts, "description": sd4, "value1": 1, "value2": 2}]}})
    msgs.append({"class": "UpdateResponse", "body": {"text": "new", "notes": [{"number": 1, "value": 2, "note": "a"}, {"number": 3, "value": 4, "note": "b"}]}})
    sources = [{"version": v, "id": v, "name": "S%d" % v, "text2": "two", "text3": "three", "flag": True} for v in (1, 2, 3)]
    msgs.append({"class": "MusicSourceResponse", "body": {"block1": [1.5] * 35, "block2": [-2.0] * 35, "sources": sources}})
    msgs.append({"class": "ErrorResponse", "body": {"code": 9, "message": "bad\nthing", "value": -1}})
    return msgs


class RoundTrip(unittest.TestCase):
    def test_every_class_decodes_to_what_was_encoded(self):
        seen = set()
        for msg in every_message():
            with self.subTest(cls=msg["class"], version=msg.get("version")):
                data = proto.encode_message(msg)
                r = proto.Reader(data)
                decoded = proto.decode_message(r)
                self.assertEqual(r.pos, len(data))
                self.assertEqual(decoded["class"], msg["class"])
                self.assertEqual(proto.encode_message(decoded), data)
                if msg["class"] in proto.REQUESTS:
                    self.assertIsNone(proto.check_request(decoded))
                seen.add(msg["class"])
        self.assertEqual(seen, set(proto.REQUESTS) | set(proto.REPLIES))

    def test_decoded_fields(self):
        data = proto.encode_message(every_message()[2])
        s = proto.decode_message(proto.Reader(data))["body"]["songs"][0]
        self.assertEqual((s["sha1"], s["audio_sha1"], s["extension"], s["bits"]), ("aa" * 20, "bb" * 20, "mp3", 0x70))
        data = proto.encode_message({"class": "SongResponse", "version": 3, "body": {"records": [{"version": 3, "number": 6, "flags": 0xF, "analysis": ANALYSIS, "orbin": "44" * 16, "fingerprint": FINGERPRINT_HEX}]}})
        rec = proto.decode_message(proto.Reader(data))["body"]["records"][0]
        self.assertEqual((rec["number"], rec["processed"], rec["analysis"], rec["orbin"], rec["fingerprint"]), (6, True, ANALYSIS, "44" * 16, FINGERPRINT_HEX))


class Strictness(unittest.TestCase):
    def mutate(self, msg, offset, value):
        data = bytearray(proto.encode_message(msg))
        data[offset] = value
        return bytes(data)

    def test_layout_faults(self):
        fp = {"class": "FPLookupRequest", "header": {}, "body": {"songs": [song(fingerprint=FINGERPRINT)]}}
        head = len(name_bytes("FPLookupRequest"))
        record = head + 1 + 6 + 8 + 4
        artist = {"class": "ArtistRequest", "header": {}, "body": {"names": []}}
        cases = {
            "request version": self.mutate(fp, head, 9),
            "header version": self.mutate(fp, head + 1, 1),
            "unknown header bit": self.mutate(fp, head + 2, 0x08),
            "key type 0 with key bit": self.mutate({"class": "UpdateRequest", "header": {"key_type": 1, "key": KEY_HEX}}, len(name_bytes("UpdateRequest")) + 7, 0),
            "song record version": self.mutate(fp, record, 3),
            "boolean 2": self.mutate(artist, len(name_bytes("ArtistRequest")) + 1, 2),
            "artist boolean true": self.mutate(artist, len(name_bytes("ArtistRequest")) + 1, 1),
            "negative count": self.mutate(fp, record - 4, 0xFF),
            "unknown class": name_bytes("FooRequest") + b"\x01",
            "other prefix": struct.pack(">H", 3) + b"abc",
        }
        for what, data in cases.items():
            with self.subTest(what), self.assertRaises(proto.ProtocolError):
                proto.decode_message(proto.Reader(data))
        with self.assertRaises(proto.Incomplete):
            data = proto.encode_message(fp)
            proto.decode_message(proto.Reader(data[:-1]))

    def test_bad_feedback_payload_keeps_the_layout(self):
        data = proto.encode_message({"class": "FeedbackRequest", "header": {}, "body": {"payload_hex": "0100000000ff"}})
        with self.assertRaises(proto.ProtocolError) as caught:
            proto.decode_message(proto.Reader(data))
        self.assertFalse(caught.exception.lost)

    def test_client_rules(self):
        cases = [
            ("SubmitAnalysisRequest", [song()]),
            ("SubmitAnalysisRequest", [song(analysis=ANALYSIS)] * 2),
            ("SubmitAnalysisRequest", [song(analysis=ANALYSIS, duration=9)]),
            ("FPLookupRequest", [song()]),
            ("FPLookupRequest", [song(fingerprint=FINGERPRINT, analysis=ANALYSIS)]),
            ("SHALookupRequest", [song()]),
            ("NameLookupRequest", [song(fingerprint=FINGERPRINT)]),
        ]
        for cls, songs in cases:
            with self.subTest(cls=cls):
                msg = proto.decode_message(proto.Reader(proto.encode_message({"class": cls, "header": {}, "body": {"songs": songs}})))
                self.assertIsNotNone(proto.check_request(msg))


class ServerProcess:
    def __init__(self, tmp, *extra, scenario=None):
        self.record = os.path.join(tmp, "record%d.jsonl" % len(os.listdir(tmp)))
        cmd = [sys.executable, os.path.join(HERE, "standin_server.py"), "--record", self.record, "--lifetime", "60"]
        if scenario is not None:
            path = self.record + ".scenario.json"
            with open(path, "w") as f:
                json.dump(scenario, f)
            cmd += ["--scenario", path]
        self.proc = subprocess.Popen(cmd + list(extra), stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        line = self.proc.stdout.readline() if ready else ""
        if not line.startswith("PORT "):
            self.proc.kill()
            raise AssertionError("server did not report its port: %r" % line)
        self.port = int(line.split()[1])

    def records(self):
        with open(self.record) as f:
            return [json.loads(line) for line in f]

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        return s

    def stop(self):
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(10)
        self.proc.stdout.close()
        return rc, time.monotonic() - start


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def exchange(sock, msg):
    sock.sendall(proto.encode_message(msg) if isinstance(msg, dict) else msg)
    head = recv_exact(sock, 4)
    if len(head) < 4:
        return None
    (n,) = struct.unpack(">i", head)
    body = recv_exact(sock, n)
    assert len(body) == n, "short reply"
    return proto.decode_message(proto.Reader(body))


def http_get(port, message, line_start="GET /proxy/index.jsp?", extra=""):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        query = "REQUEST=" + base64.b64encode(message).decode()
        s.sendall(("%s%s HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % (line_start, query, extra)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


class Server(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_scenario_over_both_transports(self):
        scenario = {
            "songs": [
                {"match": {"fingerprint": FINGERPRINT_HEX}, "record": {"number": 31, "orbin": "ab" * 16, "processed": True, "analysis": ANALYSIS}},
                {"match": {"audio_sha1": "bb" * 20}, "record": {"number": 32, "fingerprint": FINGERPRINT_HEX}},
            ],
            "song_response": {"version": 4, "batch_hint": 25},
        }
        server = ServerProcess(self.tmp.name, "--key", KEY_TEXT, "--expect-proxy-auth", "user:secret", scenario=scenario)
        with server.connect() as s:
            reply = exchange(s, {"class": "FPLookupRequest", "header": header_with_key(), "body": {"songs": [song(fingerprint=FINGERPRINT), song(fingerprint={"values": [0] * 280, "keys": [1, 2, 3, 4]})]}})
            self.assertEqual((reply["class"], reply["version"], reply["body"]["batch_hint"]), ("SongResponse", 4, 25))
            first, second = reply["body"]["records"]
            self.assertEqual((first["number"], first["orbin"], first["analysis"], first["flags"]), (31, "ab" * 16, ANALYSIS, 7))
            self.assertEqual((second["number"], second["flags"]), (0, 0))
            # A key sent with the nibbles swapped breaks the rule; the connection stays usable.
            swapped = dict(header_with_key(), key="1f" + "00" * 15)
            reply = exchange(s, {"class": "UpdateRequest", "header": swapped})
            self.assertEqual((reply["class"], reply["body"]["code"]), ("ErrorResponse", 1))
            reply = exchange(s, {"class": "FeedbackRequest", "header": header_with_key(), "body": {"payload": {"seeds": [], "item": {"number": 3}}}})
            self.assertEqual(reply["class"], "OKResponse")
            reply = exchange(s, {"class": "UpdateRequest", "header": {}})
            self.assertEqual(reply["body"]["message"], "protocol error: no client key")
        sha = proto.encode_message({"class": "SHALookupRequest", "header": header_with_key(), "body": {"songs": [song(sha1="aa" * 20, audio_sha1="bb" * 20)]}})
        auth = "Proxy-Authorization: Basic %s\r\n" % base64.b64encode(b"user:secret").decode()
        response = http_get(server.port, sha, "GET http://ident.example/proxy/index.jsp?LOG=1&", auth)
        self.assertTrue(response.startswith(b"HTTP/1.0 200 OK\r\n"))
        framed = base64.b64decode(response.split(b"\r\n\r\n", 1)[1])
        self.assertEqual(struct.unpack(">i", framed[:4])[0], len(framed) - 4)
        rec = proto.decode_message(proto.Reader(framed[4:]))["body"]["records"][0]
        self.assertEqual((rec["number"], rec["fingerprint"]), (32, FINGERPRINT_HEX))
        self.assertTrue(http_get(server.port, sha).startswith(b"HTTP/1.0 407"))
        rc, took = server.stop()
        self.assertEqual(rc, 0)
        records = server.records()
        self.assertEqual([r["class"] for r in records], ["FPLookupRequest", "UpdateRequest", "FeedbackRequest", "UpdateRequest", "SHALookupRequest", None])
        self.assertEqual([r["seq"] for r in records], [1, 2, 3, 4, 5, 6])
        self.assertEqual([r["connection"] for r in records], [1, 1, 1, 1, 2, 3])
        self.assertEqual(records[0]["header"]["key"], KEY_HEX)
        self.assertEqual(records[0]["body"]["songs"][0]["fingerprint"]["keys"], FINGERPRINT["keys"])
        self.assertIn("client key", records[1]["protocol_error"])
        self.assertEqual(records[4]["http"]["form"], "absolute")
        self.assertEqual(records[4]["http"]["target_host"], "ident.example")
        self.assertTrue(records[4]["http"]["log"])
        self.assertEqual(records[4]["http"]["proxy_auth"], {"user": "user", "ok": True})
        with open(server.record) as f:
            self.assertNotIn("secret", f.read())

    def test_every_request_gets_its_reply_class(self):
        with open(os.path.join(HERE, "scenarios", "every_reply.json")) as f:
            scenario = json.load(f)
        server = ServerProcess(self.tmp.name, scenario=scenario)
        requests = [m for m in every_message() if m["class"] in proto.REQUESTS]
        overrides = {"CDRequest": {"disc": "a1b2c3d4"}, "ArtistRequest": {"names": ["Artist", "Nobody"]}, "ArtistIDRequest": {"numbers": [73]}}
        replies = {}
        with server.connect() as s:
            for msg in requests:
                msg = dict(msg, body=overrides.get(msg["class"], msg["body"]))
                reply = exchange(s, msg)
                with self.subTest(cls=msg["class"]):
                    self.assertEqual(reply["class"], proto.REQUESTS[msg["class"]][2])
                replies[msg["class"]] = reply["body"]
        server.stop()
        self.assertEqual(len(replies), len(proto.REQUESTS))
        submitted = replies["SubmitAnalysisRequest"]["records"][0]
        self.assertEqual((submitted["number"], submitted["flags"], submitted["orbin"]), (506, 4, "d5" * 16))
        self.assertEqual([r["number"] for r in replies["FPLookupRequest"]["records"]], [503, 503])
        self.assertEqual(replies["SHALookupRequest"]["records"][0]["number"], 501)
        self.assertEqual([r["number"] for r in replies["OrbinLookupRequest"]["records"]], [505, 0])
        self.assertEqual(replies["GenreRequest"]["genres"], [[11, 12], [21, 22]])
        self.assertEqual([a["number"] for a in replies["ArtistRequest"]["artists"]], [71, 0])
        self.assertEqual(replies["ArtistIDRequest"]["artists"][0]["name"], "Related One")
        self.assertEqual([d["title"] for d in replies["CDRequest"]["songs"]], ["First", "Second"])
        self.assertEqual(replies["MetaDataRequest"]["entries"][0]["alternatives"][0]["score"], 90)
        self.assertEqual(len(replies["UpdateRequest"]["notes"]), 2)
        self.assertEqual([m["name"] for m in replies["MusicSourceRequest"]["sources"]], ["Radio", "Store"])
        self.assertTrue(all(r["protocol_error"] is None for r in server.records()))

    def test_faults_and_stop_during_a_stall(self):
        faults = ["wrong-version@1", "short-frame@2", "negative-length@3", "close@4", "error-v2@5", "stall@6"]
        server = ServerProcess(self.tmp.name, "--stall-seconds", "30", *sum((["--fault", f] for f in faults), []))
        update = {"class": "UpdateRequest", "header": {}}
        with server.connect() as s:
            s.sendall(proto.encode_message(update))
            (n,) = struct.unpack(">i", recv_exact(s, 4))
            body = recv_exact(s, n)
            self.assertEqual(body[len(name_bytes("UpdateResponse"))], 99)
            with self.assertRaises(proto.ProtocolError):
                proto.decode_message(proto.Reader(body))
            s.sendall(proto.encode_message(update))
            (n,) = struct.unpack(">i", recv_exact(s, 4))
            self.assertLess(len(recv_exact(s, n)), n)
        with server.connect() as s:
            s.sendall(proto.encode_message(update))
            self.assertEqual(recv_exact(s, 8)[:4], b"\xff\xff\xff\xff")
        with server.connect() as s:
            self.assertIsNone(exchange(s, update))
        with server.connect() as s:
            s.sendall(proto.encode_message(update))
            (n,) = struct.unpack(">i", recv_exact(s, 4))
            self.assertEqual(recv_exact(s, n)[len(name_bytes("ErrorResponse"))], 2)
        # The sixth request stalls; a stop must not wait for it.
        stalled = server.connect()
        stalled.sendall(proto.encode_message(update))
        time.sleep(0.5)
        rc, took = server.stop()
        stalled.close()
        self.assertEqual(rc, 0)
        self.assertLess(took, 5)
        self.assertEqual([r["fault"] for r in server.records()], [f.split("@")[0] for f in faults])

    def test_a_late_reply_comes_whole_after_the_stall_and_the_connection_stays(self):
        server = ServerProcess(self.tmp.name, "--stall-seconds", "1", "--fault", "late@1")
        update = {"class": "UpdateRequest", "header": {}}
        with server.connect() as s:
            s.sendall(proto.encode_message(update))
            ready, _, _ = select.select([s], [], [], 0.2)
            self.assertEqual(ready, [])
            (n,) = struct.unpack(">i", recv_exact(s, 4))
            self.assertEqual(proto.decode_message(proto.Reader(recv_exact(s, n)))["class"], "UpdateResponse")
            self.assertEqual(exchange(s, update)["class"], "UpdateResponse")
        server.stop()
        self.assertEqual([r["fault"] for r in server.records()], ["late", None])

    def test_http_requests_off_the_form_are_refused(self):
        server = ServerProcess(self.tmp.name)
        update = proto.encode_message({"class": "UpdateRequest", "header": {}})
        cases = [
            ("GET /proxy/index.jsp?REQUEST=%s HTTP/1.1\r\nHost: h\r\n\r\n", b"HTTP/1.0 400"),
            ("GET /proxy/index.jsp?REQUEST=%s HTTP/1.0\r\nHost: h\r\nAccept: */*\r\n\r\n", b"HTTP/1.0 400"),
            ("GET /proxy/index.jsp?REQUEST=%s HTTP/1.0\r\n\r\n", b"HTTP/1.0 400"),
            ("GET /proxy/index.jsp?REQUEST=%s= HTTP/1.0\r\nHost: h\r\n\r\n", b"HTTP/1.0 400"),
            ("GET /other?REQUEST=%s HTTP/1.0\r\nHost: h\r\n\r\n", b"HTTP/1.0 404"),
        ]
        for form, status in cases:
            with self.subTest(form=form), server.connect() as s:
                s.sendall((form % base64.b64encode(update).decode()).encode())
                self.assertTrue(recv_exact(s, 12).startswith(status))
        # Bytes after the message inside the payload: an error reply, like any protocol error.
        response = http_get(server.port, update + b"\x00")
        framed = base64.b64decode(response.split(b"\r\n\r\n", 1)[1])
        self.assertEqual(proto.decode_message(proto.Reader(framed[4:]))["class"], "ErrorResponse")
        server.stop()
        self.assertEqual(len([r for r in server.records() if r["protocol_error"]]), len(cases) + 1)

    def test_protocol_errors_answer_and_close(self):
        server = ServerProcess(self.tmp.name, "--request-seconds", "0.5")
        with server.connect() as s:
            reply = exchange(s, name_bytes("FPLookupRequest") + b"\x09")
            self.assertEqual((reply["class"], reply["body"]["code"]), ("ErrorResponse", 1))
            self.assertEqual(s.recv(1), b"")
        with server.connect() as s:
            reply = exchange(s, name_bytes("UpdateRequest") + b"\x04\x02")
            self.assertIn("incomplete", reply["body"]["message"])
        rc, _ = server.stop()
        self.assertEqual(rc, 0)
        errors = [r["protocol_error"] for r in server.records()]
        self.assertIn("version 9", errors[0])
        self.assertIn("incomplete", errors[1])



class ScriptedReplies(unittest.TestCase):
    """Raw reply bytes per request class and the catalog endpoint."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_raw_replies_are_sent_in_order_and_the_last_repeats(self):
        first = name_bytes("GenreResponse") + bytes([1]) + struct.pack(">iii", 0, 0, 0x7FFFFFFF)
        second = name_bytes("GenreResponse") + bytes([1]) + struct.pack(">iii", 0, 0, 0)
        server = ServerProcess(self.tmp.name, scenario={"raw_replies": {"GenreRequest": [first.hex(), second.hex()]}})
        request = proto.encode_message({"class": "GenreRequest", "header": {}, "body": {"names": ["Rock"]}})
        with server.connect() as s:
            for want in (first, second, second):
                s.sendall(request)
                (n,) = struct.unpack(">i", recv_exact(s, 4))
                self.assertEqual(recv_exact(s, n), want)
            # Other classes are still encoded from the scenario.
            reply = exchange(s, {"class": "UpdateRequest", "header": {}})
            self.assertEqual(reply["class"], "UpdateResponse")
        server.stop()
        self.assertEqual([r["reply"] for r in server.records()], ["GenreResponse"] * 3 + ["UpdateResponse"])

    def test_catalog_requests_are_recorded_and_answered_by_key(self):
        scenario = {"catalog": {"artists": {"body": "<r/>"}, "songs#c 1": {"status": 503, "body": "busy"}}}
        server = ServerProcess(self.tmp.name, scenario=scenario)

        def get(target):
            with socket.create_connection(("127.0.0.1", server.port), timeout=10) as s:
                s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: probe\r\n\r\n" % target).encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        return data
                    data += chunk

        self.assertEqual(get("/qmt.jsp?cvr=20&cid=1&index=artists&q=a%20AND%20b&withid").split(b"\r\n\r\n", 1), [b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 4", b"<r/>"])
        self.assertTrue(get("/qmt.jsp?cvr=20&cid=1&index=songs&id=c%201").startswith(b"HTTP/1.0 503 "))
        self.assertTrue(get("/qmt.jsp?cvr=20&cid=1&index=albums&q=x").startswith(b"HTTP/1.0 404 "))
        server.stop()
        records = server.records()
        self.assertEqual([r["class"] for r in records], ["catalog"] * 3)
        self.assertEqual(records[0]["catalog"]["params"], [["cvr", "20"], ["cid", "1"], ["index", "artists"], ["q", "a AND b"], ["withid", ""]])
        self.assertEqual((records[0]["catalog"]["headers"], records[0]["catalog"]["user_agent"]), (["Host", "User-Agent"], "probe"))
        self.assertEqual([r["reply"] for r in records], ["artists", "songs#c 1", None])

if __name__ == "__main__":
    unittest.main()
