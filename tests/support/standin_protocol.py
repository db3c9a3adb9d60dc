"""Encoder and decoder of the identification service's messages, written for
the stand-in server independently of the engine's own classes, so that one
misreading of the wire format cannot hide in both.

A message is a dict: {"class": short name, "version": int, "flag": bool (only
the artist requests), "header": dict (requests that carry one), "body": dict}.
Decoding is strict: it accepts exactly what a correct writer produces and
raises ProtocolError for anything else.
"""

import struct

PREFIX = "music.cpp.server."

# class -> (version, carries the client header, reply class)
REQUESTS = {
    "SubmitAnalysisRequest": (10, True, "SongResponse"),
    "FPLookupRequest": (10, True, "SongResponse"),
    "SHALookupRequest": (10, True, "SongResponse"),
    "NameLookupRequest": (10, True, "SongResponse"),
    "OrbinLookupRequest": (1, True, "SongResponse"),
    "GenreRequest": (1, True, "GenreResponse"),
    "ArtistRequest": (4, True, "ArtistResponse"),
    "ArtistIDRequest": (4, True, "ArtistResponse"),
    "CDRequest": (1, False, "CDResponse"),
    "TagFeedbackRequest": (1, False, "OKResponse"),
    # The direct framing always waits for a reply, so feedback gets an OK.
    "FeedbackRequest": (1, True, "OKResponse"),
    "MetaDataRequest": (4, True, "MetaDataResponse"),
    "UpdateRequest": (4, True, "UpdateResponse"),
    "MusicSourceRequest": (7, True, "MusicSourceResponse"),
}

# class -> versions a client reads
REPLIES = {
    "SongResponse": range(1, 7),
    "GenreResponse": range(1, 2),
    "ArtistResponse": range(1, 5),
    "CDResponse": range(1, 2),
    "OKResponse": range(1, 3),
    "MetaDataResponse": range(1, 3),
    "UpdateResponse": range(1, 2),
    "MusicSourceResponse": range(5, 6),
    "ErrorResponse": range(1, 2),
}

ANALYSIS_VALUES = 35
FINGERPRINT_VALUES = 7 * 40
FINGERPRINT_KEYS = 4
DIGEST_BYTES = 20
ORBIN_BYTES = 16
# No request of a real client comes near this; it keeps a hostile count from
# making the server loop.
MAX_COUNT = 100000


class ProtocolError(Exception):
    """A message that no correct peer sends. lost: the byte layout can no
    longer be followed, so a stream connection must be closed."""

    def __init__(self, text, lost=False):
        super().__init__(text)
        self.lost = lost


class Incomplete(Exception):
    """The bytes ended (or stopped coming) inside a message."""


# ---------------------------------------------------------------- text


def encode_utf(text):
    """Modified UTF-8 behind a 16-bit byte count; characters above U+FFFF go
    as their surrogate pair, two 3-byte forms."""
    out = bytearray()
    for ch in text:
        cp = ord(ch)
        if cp == 0:
            raise ValueError("a text cannot hold U+0000")
        units = [cp] if cp <= 0xFFFF else [0xD800 + ((cp - 0x10000) >> 10), 0xDC00 + ((cp - 0x10000) & 0x3FF)]
        for u in units:
            if u < 0x80:
                out.append(u)
            elif u < 0x800:
                out += bytes((0xC0 | (u >> 6), 0x80 | (u & 0x3F)))
            else:
                out += bytes((0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F), 0x80 | (u & 0x3F)))
    if len(out) > 0xFFFF:
        raise ValueError("text longer than 65535 bytes")
    return struct.pack(">H", len(out)) + bytes(out)


def decode_utf_bytes(data):
    units = []
    i = 0
    while i < len(data):
        b = data[i]
        if 0x01 <= b <= 0x7F:
            units.append(b)
            i += 1
            continue
        if 0xC0 <= b <= 0xDF:
            size = 2
        elif 0xE0 <= b <= 0xEF:
            size = 3
        else:
            raise ProtocolError("bad text: byte 0x%02X cannot start a character" % b)
        if i + size > len(data):
            raise ProtocolError("bad text: a character runs past its byte count")
        tail = data[i + 1 : i + size]
        if any(c & 0xC0 != 0x80 for c in tail):
            raise ProtocolError("bad text: continuation byte expected")
        if size == 2:
            u = (b & 0x1F) << 6 | (tail[0] & 0x3F)
            if u < 0x80:
                raise ProtocolError("bad text: over-long form")
        else:
            u = (b & 0x0F) << 12 | (tail[0] & 0x3F) << 6 | (tail[1] & 0x3F)
            if u < 0x800:
                raise ProtocolError("bad text: over-long form")
        units.append(u)
        i += size
    chars = []
    k = 0
    while k < len(units):
        u = units[k]
        if 0xD800 <= u <= 0xDBFF and k + 1 < len(units) and 0xDC00 <= units[k + 1] <= 0xDFFF:
            chars.append(chr(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00)))
            k += 2
        else:
            # A lone low surrogate is how a file name byte that is not UTF-8 travels.
            chars.append(chr(u))
            k += 1
    return "".join(chars)


def key_bytes(text):
    """The 16 key bytes of a 32-digit service key: the first digit of each
    pair is the LOW nibble."""
    if len(text) != 32 or any(c not in "0123456789abcdefABCDEF" for c in text):
        raise ValueError("a key is 32 hexadecimal digits")
    return bytes(int(text[2 * i], 16) | int(text[2 * i + 1], 16) << 4 for i in range(16))


# ---------------------------------------------------------------- streams


class Writer:
    def __init__(self):
        self.out = bytearray()

    def byte(self, v):
        self.out += struct.pack(">B", v & 0xFF)

    def boolean(self, v):
        self.out.append(1 if v else 0)

    def short(self, v):
        self.out += struct.pack(">h", v)

    def int(self, v):
        self.out += struct.pack(">i", v)

    def long(self, v):
        self.out += struct.pack(">q", v)

    def double(self, v):
        self.out += struct.pack(">d", v)

    def utf(self, text):
        self.out += encode_utf(text)

    def raw(self, data, size):
        data = bytes(data)
        if len(data) != size:
            raise ValueError("expected %d bytes, got %d" % (size, len(data)))
        self.out += data


class Reader:
    """Reads from a byte string, or from a source that hands more bytes on
    demand (more() returns b"" or raises Incomplete at the end)."""

    def __init__(self, data=b"", more=None):
        self.buf = bytearray(data)
        self.pos = 0
        self.more = more

    def remaining(self):
        return None if self.more else len(self.buf) - self.pos

    def take(self, n):
        while len(self.buf) - self.pos < n:
            chunk = self.more() if self.more else b""
            if not chunk:
                raise Incomplete("message ends %d bytes early" % (n - (len(self.buf) - self.pos)))
            self.buf += chunk
        data = bytes(self.buf[self.pos : self.pos + n])
        self.pos += n
        return data

    def byte(self):
        return self.take(1)[0]

    def boolean(self):
        b = self.byte()
        if b > 1:
            raise ProtocolError("boolean byte 0x%02X is neither 0 nor 1" % b)
        return b == 1

    def short(self):
        return struct.unpack(">h", self.take(2))[0]

    def int(self):
        return struct.unpack(">i", self.take(4))[0]

    def long(self):
        return struct.unpack(">q", self.take(8))[0]

    def double(self):
        return struct.unpack(">d", self.take(8))[0]

    def utf(self):
        (n,) = struct.unpack(">H", self.take(2))
        return decode_utf_bytes(self.take(n))

    def count(self, what, item_bytes):
        n = self.int()
        left = self.remaining()
        if n < 0 or n > MAX_COUNT or (left is not None and n * item_bytes > left):
            raise ProtocolError("%s count %d is impossible" % (what, n), lost=True)
        return n

    def version(self, what, allowed):
        v = self.byte()
        if v not in allowed:
            raise ProtocolError("%s version %d" % (what, v), lost=True)
        return v


def hexs(data):
    return None if data is None else bytes(data).hex()


def unhex(text, size):
    data = bytes.fromhex(text)
    if len(data) != size:
        raise ValueError("expected %d bytes of hex, got %d" % (size, len(data)))
    return data


# ---------------------------------------------------------------- records


def write_fingerprint(w, fp):
    """fp: {"values": [280], "keys": [4]} or a hex text of the 564 bytes."""
    if isinstance(fp, str):
        w.raw(unhex(fp, FINGERPRINT_VALUES * 2 + FINGERPRINT_KEYS), FINGERPRINT_VALUES * 2 + FINGERPRINT_KEYS)
        return
    if len(fp["values"]) != FINGERPRINT_VALUES or len(fp["keys"]) != FINGERPRINT_KEYS:
        raise ValueError("a fingerprint has 280 values and 4 keys")
    for v in fp["values"]:
        w.short(v)
    for k in fp["keys"]:
        w.byte(k)


def read_fingerprint(r):
    start = r.pos
    values = [r.short() for _ in range(FINGERPRINT_VALUES)]
    keys = list(r.take(FINGERPRINT_KEYS))
    return {"values": values, "keys": keys, "hex": bytes(r.buf[start : r.pos]).hex()}


def write_shorts(w, values, n):
    if len(values) != n:
        raise ValueError("expected %d values" % n)
    for v in values:
        w.short(v)


_NAME_BITS = (("composer", 0), ("conductor", 1), ("lyricist", 2), ("orchestra", 3))


def write_song_fields(w, s, with_extras=True):
    """The ServerSongRecord layout from the year on (also the version-4
    SongDescription)."""
    bits = 0
    for name, bit in _NAME_BITS:
        if s.get(name) is not None:
            bits |= 1 << bit
    for name, bit in (("sha1", 4), ("audio_sha1", 5), ("extension", 6), ("orbin", 7)):
        if s.get(name) is not None:
            bits |= 1 << bit
    w.short(s.get("year", 0))
    w.byte(bits)
    for name, bit in _NAME_BITS:
        if bits & 1 << bit:
            w.utf(s[name])
    if bits & 0x10:
        w.raw(unhex(s["sha1"], DIGEST_BYTES), DIGEST_BYTES)
    if bits & 0x20:
        w.raw(unhex(s["audio_sha1"], DIGEST_BYTES), DIGEST_BYTES)
    if bits & 0x40:
        w.utf(s["extension"])
    if bits & 0x80:
        w.raw(unhex(s["orbin"], ORBIN_BYTES), ORBIN_BYTES)
    w.short(s.get("track", 0))
    for name in ("title", "artist", "album", "genre"):
        w.utf(s.get(name, ""))
    w.int(s.get("duration", 0))


def read_song_fields(r, s):
    s["year"] = r.short()
    bits = s["bits"] = r.byte()
    for name, bit in _NAME_BITS:
        s[name] = r.utf() if bits & 1 << bit else None
    s["sha1"] = hexs(r.take(DIGEST_BYTES)) if bits & 0x10 else None
    s["audio_sha1"] = hexs(r.take(DIGEST_BYTES)) if bits & 0x20 else None
    s["extension"] = r.utf() if bits & 0x40 else None
    s["orbin"] = hexs(r.take(ORBIN_BYTES)) if bits & 0x80 else None
    s["track"] = r.short()
    for name in ("title", "artist", "album", "genre"):
        s[name] = r.utf()
    s["duration"] = r.int()


def write_server_song(w, s):
    w.byte(4)
    write_song_fields(w, s)
    fp = s.get("fingerprint")
    w.boolean(fp is not None)
    if fp is not None:
        w.byte(1)
        write_fingerprint(w, fp)
    an = s.get("analysis")
    w.boolean(an is not None)
    if an is not None:
        write_shorts(w, an, ANALYSIS_VALUES)


def read_server_song(r):
    r.version("song record", (4,))
    s = {}
    read_song_fields(r, s)
    s["fingerprint"] = None
    if r.boolean():
        r.version("fingerprint record", (1,))
        s["fingerprint"] = read_fingerprint(r)
    s["analysis"] = [r.short() for _ in range(ANALYSIS_VALUES)] if r.boolean() else None
    return s


def song_record_flags(rec):
    if "flags" in rec:
        return rec["flags"]
    flags = 0
    if rec.get("processed"):
        flags |= 1
    if rec.get("analysis") is not None:
        flags |= 2
    if rec.get("orbin") is not None:
        flags |= 4
    if rec.get("fingerprint") is not None:
        flags |= 8
    return flags


def write_song_response_record(w, rec):
    v = rec.get("version", 3)
    flags = song_record_flags(rec)
    w.byte(v)
    if v >= 2:
        w.int(rec.get("number", 0))
    w.int(flags)
    if flags & 2:
        write_shorts(w, rec["analysis"], ANALYSIS_VALUES)
    # Older records carry no identifier or fingerprint whatever the flags say.
    if v == 3 and flags & 4:
        w.raw(unhex(rec["orbin"], ORBIN_BYTES), ORBIN_BYTES)
    if v == 3 and flags & 8:
        write_fingerprint(w, rec["fingerprint"])


def read_song_response_record(r):
    v = r.version("song answer record", (1, 2, 3))
    rec = {"version": v, "number": r.int() if v >= 2 else 0}
    flags = rec["flags"] = r.int()
    rec["processed"] = bool(flags & 1)
    rec["analysis"] = [r.short() for _ in range(ANALYSIS_VALUES)] if flags & 2 else None
    rec["orbin"] = hexs(r.take(ORBIN_BYTES)) if v == 3 and flags & 4 else None
    fp = read_fingerprint(r) if v == 3 and flags & 8 else None
    rec["fingerprint"] = fp["hex"] if fp else None
    return rec


def write_song_description(w, d):
    v = d.get("version", 4)
    w.byte(v)
    if v >= 3:
        write_song_fields(w, d)
    else:
        if v == 2:
            w.short(d.get("track", 0))
        for name in ("title", "artist", "album", "genre"):
            w.utf(d.get(name, ""))
        w.int(d.get("duration", 0))
    w.boolean(False)
    w.boolean(False)


def read_song_description(r):
    v = r.version("song description", (1, 2, 3, 4))
    d = {"version": v}
    if v >= 3:
        read_song_fields(r, d)
    else:
        d["track"] = r.short() if v == 2 else 0
        for name in ("title", "artist", "album", "genre"):
            d[name] = r.utf()
        d["duration"] = r.int()
    if r.boolean():
        r.take(FINGERPRINT_VALUES * 2 + FINGERPRINT_KEYS)
    if r.boolean():
        r.take(ANALYSIS_VALUES * 2)
    return d


def write_alternative(w, a):
    v = a.get("version", 2)
    w.byte(v)
    if v == 2:
        w.int(a.get("score", 0))
    w.utf(a.get("album", ""))
    w.short(a.get("track", 0))
    w.short(a.get("year", 0))


def read_alternative(r):
    v = r.version("album alternative", (1, 2))
    return {"version": v, "score": r.int() if v == 2 else 0, "album": r.utf(), "track": r.short(), "year": r.short()}


def write_music_source(w, m):
    v = m.get("version", 3)
    w.byte(v)
    if v == 3:
        w.boolean(m.get("flag", False))
    if v >= 2:
        w.utf(m.get("text3", ""))
        w.utf(m.get("text2", ""))
    w.int(m.get("id", 0))
    w.utf(m.get("name", ""))


def read_music_source(r):
    v = r.version("music source", (1, 2, 3))
    m = {"version": v, "flag": r.boolean() if v == 3 else False}
    m["text3"], m["text2"] = (r.utf(), r.utf()) if v >= 2 else ("", "")
    m["id"] = r.int()
    m["name"] = r.utf()
    return m


def write_feedback_payload(p):
    w = Writer()
    w.byte(1)
    w.byte(p.get("kind", 0))
    w.int(len(p["seeds"]))
    for item in p["seeds"] + [p["item"]]:
        w.int(item.get("number", 0))
        if item.get("number", 0) == 0:
            write_shorts(w, item["analysis"], ANALYSIS_VALUES)
    return bytes(w.out)


def read_feedback_payload(data):
    # The payload has its own length, so a bad one leaves the message layout intact.
    try:
        return _read_feedback_payload(data)
    except Incomplete as e:
        raise ProtocolError("feedback payload: %s" % e)
    except ProtocolError as e:
        raise ProtocolError("feedback payload: %s" % e)


def _read_feedback_payload(data):
    r = Reader(data)
    r.version("feedback payload", (1,))
    p = {"kind": r.byte()}
    n = r.count("seed", 4)
    items = []
    for _ in range(n + 1):
        number = r.int()
        items.append({"number": number, "analysis": [r.short() for _ in range(ANALYSIS_VALUES)] if number == 0 else None})
    if r.pos != len(data):
        raise ProtocolError("it has %d bytes after its last item" % (len(data) - r.pos))
    p["seeds"], p["item"] = items[:-1], items[-1]
    return p


# ---------------------------------------------------------------- header


def write_header(w, h):
    numbers = h.get("numbers")
    app = h.get("app_name")
    key_type = h.get("key_type", 0)
    bits = (1 if numbers is not None else 0) | (2 if app is not None else 0) | (4 if key_type else 0)
    w.byte(h.get("version", 2))
    w.byte(h.get("bits", bits))
    w.int(h.get("client_value", 0))
    if bits & 1:
        for n in numbers:
            w.int(n)
    if bits & 2:
        w.utf(app)
    if bits & 4:
        w.byte(key_type)
        w.raw(unhex(h["key"], 16), 16)


def read_header(r):
    h = {"version": r.version("client header", (2,))}
    bits = h["bits"] = r.byte()
    if bits & ~7:
        raise ProtocolError("client header presence bits 0x%02X" % bits, lost=True)
    h["client_value"] = r.int()
    h["numbers"] = [r.int() for _ in range(4)] if bits & 1 else None
    h["app_name"] = r.utf() if bits & 2 else None
    h["key_type"], h["key"] = 0, None
    if bits & 4:
        h["key_type"] = r.byte()
        h["key"] = hexs(r.take(16))
        if h["key_type"] == 0:
            raise ProtocolError("client header announces a key of type 0")
    return h


# ---------------------------------------------------------------- bodies

SONG_RECORD_MIN = 1 + 2 + 1 + 2 + 2 * 4 + 8 + 2 + 4 + 2


def _write_request_body(w, cls, b):
    if cls in ("SubmitAnalysisRequest", "FPLookupRequest", "SHALookupRequest", "NameLookupRequest"):
        w.long(b.get("client_long", 0))
        w.int(len(b["songs"]))
        for s in b["songs"]:
            write_server_song(w, s)
    elif cls == "OrbinLookupRequest":
        w.int(len(b["orbins"]))
        for o in b["orbins"]:
            w.raw(unhex(o, ORBIN_BYTES), ORBIN_BYTES)
    elif cls in ("GenreRequest", "ArtistRequest"):
        w.int(len(b["names"]))
        for n in b["names"]:
            w.utf(n)
    elif cls == "ArtistIDRequest":
        w.int(len(b["numbers"]))
        for n in b["numbers"]:
            w.int(n)
    elif cls == "CDRequest":
        w.utf(b["disc"])
    elif cls == "TagFeedbackRequest":
        w.int(len(b["rows"]))
        for row in b["rows"]:
            w.byte(1)
            w.int(row["number"])
            w.int(row["field"])
            w.utf(row["old"])
            w.utf(row["new"])
    elif cls == "FeedbackRequest":
        payload = write_feedback_payload(b["payload"]) if "payload" in b else unhex(b["payload_hex"], len(b["payload_hex"]) // 2)
        w.int(len(payload))
        w.out += payload
    elif cls == "MetaDataRequest":
        w.int(b.get("mode", 0))
        w.int(len(b["songs"]))
        for s in b["songs"]:
            w.int(s.get("number", 0))
            write_server_song(w, dict(s, fingerprint=None, analysis=None))


def _read_request_body(r, cls):
    b = {}
    if cls in ("SubmitAnalysisRequest", "FPLookupRequest", "SHALookupRequest", "NameLookupRequest"):
        b["client_long"] = r.long()
        n = r.count("song", SONG_RECORD_MIN)
        b["songs"] = [read_server_song(r) for _ in range(n)]
    elif cls == "OrbinLookupRequest":
        n = r.count("identifier", ORBIN_BYTES)
        b["orbins"] = [hexs(r.take(ORBIN_BYTES)) for _ in range(n)]
    elif cls in ("GenreRequest", "ArtistRequest"):
        n = r.count("name", 2)
        b["names"] = [r.utf() for _ in range(n)]
    elif cls == "ArtistIDRequest":
        n = r.count("artist number", 4)
        b["numbers"] = [r.int() for _ in range(n)]
    elif cls == "CDRequest":
        b["disc"] = r.utf()
    elif cls == "TagFeedbackRequest":
        n = r.count("row", 1 + 4 + 4 + 2 + 2)
        rows = []
        for _ in range(n):
            if r.byte() != 1:
                raise ProtocolError("tag feedback row does not start with byte 1", lost=True)
            rows.append({"number": r.int(), "field": r.int(), "old": r.utf(), "new": r.utf()})
        b["rows"] = rows
    elif cls == "FeedbackRequest":
        n = r.count("payload byte", 1)
        data = r.take(n)
        b["payload_hex"] = data.hex()
        b["payload"] = read_feedback_payload(data)
    elif cls == "MetaDataRequest":
        b["mode"] = r.int()
        n = r.count("song", 4 + SONG_RECORD_MIN)
        songs = []
        for _ in range(n):
            number = r.int()
            s = read_server_song(r)
            s["number"] = number
            songs.append(s)
        b["songs"] = songs
    return b


def _write_reply_body(w, cls, v, b):
    if cls == "SongResponse":
        if v >= 5:
            w.int(b.get("value_a", 0))
        if v >= 4:
            w.int(b.get("batch_hint", 0))
            w.int(b.get("unused", 0))
        # Value B from version 2 on, like the fields before it.
        if v >= 2:
            w.long(b.get("value_b", 0))
        w.int(len(b["records"]))
        for rec in b["records"]:
            write_song_response_record(w, rec)
    elif cls == "GenreResponse":
        w.int(b.get("batch_hint", 0))
        w.int(b.get("server_data_version", 0))
        w.int(len(b["genres"]))
        for a, bb in b["genres"]:
            w.int(a)
            w.int(bb)
    elif cls == "ArtistResponse":
        if v >= 3:
            w.int(b.get("server_data_version", 0))
        if v >= 2:
            w.int(b.get("batch_hint", 0))
            w.int(b.get("unused", 0))
        w.int(len(b["artists"]))
        for a in b["artists"]:
            w.int(a.get("number", 0))
            w.int(a.get("value", 0))
            profile = a.get("profile")
            w.boolean(profile is not None)
            if profile is not None:
                if len(profile) != ANALYSIS_VALUES:
                    raise ValueError("a profile has 35 values")
                for x in profile:
                    w.double(x)
                w.int(a.get("samples", 0))
            if v >= 3:
                related = a.get("related", [])
                w.int(len(related))
                for n in related:
                    w.int(n)
                w.int(a.get("bound_value", 0))
                w.utf(a.get("name", ""))
                w.utf(a.get("text", ""))
            if v >= 4:
                ident = a.get("identifier")
                w.boolean(ident is not None)
                if ident is not None:
                    w.raw(unhex(ident, ORBIN_BYTES), ORBIN_BYTES)
    elif cls == "CDResponse":
        w.int(len(b["songs"]))
        for d in b["songs"]:
            write_song_description(w, d)
    elif cls == "OKResponse":
        if v == 2:
            w.int(b.get("value_int", 0))
        w.long(b.get("value_long", 0))
    elif cls == "MetaDataResponse":
        w.long(b.get("value_long", 0))
        w.int(len(b["entries"]))
        for e in b["entries"]:
            w.boolean(e is not None)
            if e is None:
                continue
            if v == 2:
                alts = e.get("alternatives", [])
                w.byte(len(alts))
                for a in alts:
                    write_alternative(w, a)
            write_song_description(w, e["description"])
            w.int(e.get("value1", 0))
            w.int(e.get("value2", 0))
    elif cls == "UpdateResponse":
        w.utf(b.get("text", ""))
        w.int(len(b["notes"]))
        for note in b["notes"]:
            w.int(note.get("number", 0))
            w.long(note.get("value", 0))
            w.utf(note.get("note", ""))
    elif cls == "MusicSourceResponse":
        w.byte(b.get("marker", 1))
        for block in ("block1", "block2"):
            values = b.get(block, [0.0] * ANALYSIS_VALUES)
            if len(values) != ANALYSIS_VALUES:
                raise ValueError("a block has 35 doubles")
            for x in values:
                w.double(x)
        w.int(len(b["sources"]))
        for m in b["sources"]:
            write_music_source(w, m)
    elif cls == "ErrorResponse":
        w.byte(b.get("code", 0))
        w.utf(b.get("message", ""))
        w.long(b.get("value", 0))


def _read_reply_body(r, cls, v):
    b = {}
    if cls == "SongResponse":
        b["value_a"] = r.int() if v >= 5 else 0
        b["batch_hint"], b["unused"] = (r.int(), r.int()) if v >= 4 else (0, 0)
        b["value_b"] = r.long() if v >= 2 else 0
        n = r.count("song answer", 5)
        b["records"] = [read_song_response_record(r) for _ in range(n)]
    elif cls == "GenreResponse":
        b["batch_hint"] = r.int()
        b["server_data_version"] = r.int()
        n = r.count("genre", 8)
        b["genres"] = [[r.int(), r.int()] for _ in range(n)]
    elif cls == "ArtistResponse":
        b["server_data_version"] = r.int() if v >= 3 else 0
        b["batch_hint"], b["unused"] = (r.int(), r.int()) if v >= 2 else (0, 0)
        n = r.count("artist", 9)
        artists = []
        for _ in range(n):
            a = {"number": r.int(), "value": r.int(), "profile": None}
            if r.boolean():
                a["profile"] = [r.double() for _ in range(ANALYSIS_VALUES)]
                a["samples"] = r.int()
            if v >= 3:
                k = r.count("related artist", 4)
                a["related"] = [r.int() for _ in range(k)]
                a["bound_value"] = r.int()
                a["name"] = r.utf()
                a["text"] = r.utf()
            if v >= 4:
                a["identifier"] = hexs(r.take(ORBIN_BYTES)) if r.boolean() else None
            artists.append(a)
        b["artists"] = artists
    elif cls == "CDResponse":
        n = r.count("song description", 8)
        b["songs"] = [read_song_description(r) for _ in range(n)]
    elif cls == "OKResponse":
        if v == 2:
            b["value_int"] = r.int()
        b["value_long"] = r.long()
    elif cls == "MetaDataResponse":
        b["value_long"] = r.long()
        n = r.count("metadata entry", 1)
        entries = []
        for _ in range(n):
            if not r.boolean():
                entries.append(None)
                continue
            e = {}
            if v == 2:
                k = r.byte()
                e["alternatives"] = [read_alternative(r) for _ in range(k)]
            e["description"] = read_song_description(r)
            e["value1"], e["value2"] = r.int(), r.int()
            entries.append(e)
        b["entries"] = entries
    elif cls == "UpdateResponse":
        b["text"] = r.utf()
        n = r.count("note", 14)
        b["notes"] = [{"number": r.int(), "value": r.long(), "note": r.utf()} for _ in range(n)]
    elif cls == "MusicSourceResponse":
        b["marker"] = r.byte()
        if b["marker"] != 1:
            raise ProtocolError("music source reply marker %d" % b["marker"], lost=True)
        b["block1"] = [r.double() for _ in range(ANALYSIS_VALUES)]
        b["block2"] = [r.double() for _ in range(ANALYSIS_VALUES)]
        n = r.count("music source", 7)
        b["sources"] = [read_music_source(r) for _ in range(n)]
    elif cls == "ErrorResponse":
        b["code"] = r.byte()
        b["message"] = r.utf()
        b["value"] = r.long()
    return b


# ---------------------------------------------------------------- messages


def encode_message(msg):
    cls = msg["class"]
    w = Writer()
    w.utf(PREFIX + cls)
    if cls in REQUESTS:
        version, has_header, _ = REQUESTS[cls]
        w.byte(msg.get("version", version))
        if cls in ("ArtistRequest", "ArtistIDRequest"):
            w.boolean(msg.get("flag", cls == "ArtistIDRequest"))
        if has_header:
            write_header(w, msg.get("header", {}))
        _write_request_body(w, cls, msg.get("body", {}))
    elif cls in REPLIES:
        v = msg.get("version", max(REPLIES[cls]))
        w.byte(v)
        _write_reply_body(w, cls, v, msg.get("body", {}))
    else:
        raise ValueError("unknown message class " + cls)
    return bytes(w.out)


def decode_message(r):
    """Decodes one request or reply from the reader; raises ProtocolError
    (or Incomplete) for anything a correct peer would not send."""
    name = r.utf()
    if not name.startswith(PREFIX):
        raise ProtocolError("class name %r" % name, lost=True)
    cls = name[len(PREFIX) :]
    msg = {"class": cls}
    if cls in REQUESTS:
        version, has_header, _ = REQUESTS[cls]
        msg["version"] = r.version(cls, (version,))
        if cls in ("ArtistRequest", "ArtistIDRequest"):
            msg["flag"] = r.boolean()
            if msg["flag"] != (cls == "ArtistIDRequest"):
                raise ProtocolError("%s carries the boolean %s" % (cls, str(msg["flag"]).lower()))
        if has_header:
            msg["header"] = read_header(r)
        msg["body"] = _read_request_body(r, cls)
    elif cls in REPLIES:
        msg["version"] = r.version(cls, REPLIES[cls])
        msg["body"] = _read_reply_body(r, cls, msg["version"])
    else:
        raise ProtocolError("unknown message class %r" % name, lost=True)
    return msg


def check_request(msg):
    """The rules a correct client follows beyond the byte layout; returns the
    first broken one or None."""
    cls = msg["class"]
    songs = msg["body"].get("songs", [])
    for i, s in enumerate(songs):
        where = "%s song %d" % (cls, i)
        if cls == "SubmitAnalysisRequest" and s["analysis"] is None:
            return where + ": a submission carries the analysis"
        if cls in ("NameLookupRequest", "SHALookupRequest", "MetaDataRequest", "FPLookupRequest") and s["analysis"] is not None:
            return where + ": carries analysis values"
        if cls in ("NameLookupRequest", "SHALookupRequest", "MetaDataRequest") and s["fingerprint"] is not None:
            return where + ": carries a fingerprint"
        if cls == "FPLookupRequest" and s["fingerprint"] is None:
            return where + ": carries no fingerprint"
        if cls == "SHALookupRequest" and s["sha1"] is None:
            return where + ": carries no whole-file digest"
    if cls == "SubmitAnalysisRequest" and len(songs) != 1:
        return "SubmitAnalysisRequest with %d songs" % len(songs)
    if cls == "SubmitAnalysisRequest" and songs[0]["duration"] < 10:
        return "SubmitAnalysisRequest for a song of %d s" % songs[0]["duration"]
    return None
