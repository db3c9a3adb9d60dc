#!/usr/bin/env python3
"""Reference for the MP3 audio-frame digest, written apart from the C++ code.

Prints "<whole hex> <audio hex> <frames>", one line for each file named on the
command line. The whole file is read at once; the 8192-byte reads and the one reused
read array are simulated over it.
"""
import hashlib
import sys

CHUNK = 8192

KBPS = {
    "mpeg1": [None, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, None],
    "mpeg2": [None, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, None],
}
HZ = {"mpeg1": [44100, 48000, 32000, None], "mpeg2": [22050, 24000, 16000, None]}


def header_kind(h):
    """'mpeg1', 'mpeg2' or None for four header bytes."""
    if len(h) < 4 or h[0] != 0xFF or h[1] < 0xE0:
        return None
    kind = {0x18: "mpeg1", 0x10: "mpeg2"}.get(h[1] & 0x18)
    if kind is None or (h[1] & 0x06) != 0x02:
        return None
    if KBPS[kind][h[2] >> 4] is None or HZ[kind][(h[2] >> 2) & 3] is None:
        return None
    if (h[3] & 3) == 2:
        return None
    return kind


def frame_bytes(h):
    kind = header_kind(h)
    bits_per_second = KBPS[kind][h[2] >> 4] * 1000
    # 1152 samples per frame for both versions, on purpose.
    return (bits_per_second * 144) // HZ[kind][(h[2] >> 2) & 3] + ((h[2] >> 1) & 1)


def digests(data):
    audio = hashlib.sha1()
    area = bytearray(CHUNK)  # the read array; a short read overwrites only its front
    carry, in_frame, frames = 0, False, 0
    holder = bytearray(4)

    def found_at(p, n):
        return p >= 0 and p + 3 < n and header_kind(area[p:p + 4]) is not None

    for start in range(0, len(data), CHUNK):
        piece = data[start:start + CHUNK]
        n = len(piece)
        area[:n] = piece

        if carry < 0:
            keep = -carry
            holder[keep:] = area[:4 - keep]
            if header_kind(holder):
                frames += 1
                audio.update(bytes(holder[:keep]))
                carry += frame_bytes(holder)
                audio.update(bytes(area[:carry]))
                in_frame = True
        if in_frame and carry > 0:
            audio.update(bytes(area[:carry]))
        if carry >= n:
            continue

        p = carry
        while p < n:
            if not found_at(p, n):
                in_frame = False
                p += 1
                continue
            frames += 1
            holder[:] = area[p:p + 4]
            end = p + frame_bytes(holder)
            in_frame = True
            if end <= n - 3:
                audio.update(bytes(area[p:end]))
                p = end
                continue
            carry = end - n
            if carry >= 0:
                audio.update(bytes(area[p:n]))
            else:
                holder[:-carry] = area[end:n]
            break
    return hashlib.sha1(data).hexdigest(), audio.hexdigest(), frames


def main():
    for name in sys.argv[1:]:
        with open(name, "rb") as f:
            whole, audio, frames = digests(f.read())
        print(whole, audio, frames)


if __name__ == "__main__":
    main()
