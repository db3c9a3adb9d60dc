#!/usr/bin/env python3
"""Stand-in track metadata service for the tests.

Listens on 127.0.0.1 only and answers "POST /wzt/1/track" requests. Each
request (head and body, exactly as received) is written to
RECORD_DIR/request-N (N counts from 1) before the reply is sent. The reply
is the bytes of --reply-file sent verbatim, so a test scripts any status,
an empty body, a reply without a blank line or a malformed track element;
then the connection is closed. A request for another path gets a 404.

It prints "PORT <n>" and writes the number to --port-file once it listens.
SIGTERM stops it; --lifetime bounds its run in seconds.
"""

import argparse
import os
import signal
import socket
import sys
import time


def read_request(conn, deadline):
    data = b""
    while b"\r\n\r\n" not in data:
        if time.monotonic() > deadline or len(data) > 1 << 20:
            return data
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                length = int(value.strip())
            except ValueError:
                length = 0
    while len(body) < length and time.monotonic() <= deadline:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--reply-file", required=True)
    parser.add_argument("--lifetime", type=float, default=60)
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(16)
    port = server.getsockname()[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.rename(args.port_file + ".tmp", args.port_file)
    print("PORT %d" % port, flush=True)

    end = time.monotonic() + args.lifetime
    count = 0
    while time.monotonic() < end:
        server.settimeout(max(0.1, end - time.monotonic()))
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        with conn:
            conn.settimeout(5)
            try:
                request = read_request(conn, time.monotonic() + 5)
            except OSError:
                continue
            count += 1
            with open(os.path.join(args.record_dir, "request-%d" % count), "wb") as f:
                f.write(request)
            if request.startswith(b"POST /wzt/1/track "):
                with open(args.reply_file, "rb") as f:
                    reply = f.read()
            else:
                reply = b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"
            try:
                conn.sendall(reply)
            except OSError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
