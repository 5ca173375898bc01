#!/usr/bin/env python3
"""Writes the pipe fuzzer's starting corpus (pipe_reader_fuzzer.cpp): each
seed is one byte that picks the side read (its lowest bit: 0 the service's
messages, 1 a window's) and the size of the chunks (the rest of the byte,
plus one), then the stream: whole conversations, and streams broken at
their header or their body."""
import os
import struct
import sys

SERVICE, WINDOW = 0, 1


def message(kind, body=b""):
    return b"PM" + struct.pack("<HI", kind, len(body)) + body


def hello(version=1):
    return message(1, struct.pack("<I", version))


def lease_list(rows):
    body = struct.pack("<I", len(rows))
    for row in rows:
        body += b"".join(bytes([len(cell)]) + cell for cell in row)
    return message(6, body)


ROWS = [(b"12/22 13:34:29", b"10.77.0.101", b"C6:AB:39:0C:C1:AF", b"12/22 13:34:29"),
        (b"12/22 13:30:00", b"10.77.0.100", b"02:00:00:00:00:01", b"")]


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "service": (SERVICE, 7, hello() + message(3, b"Starting DHCP thread") +
                    message(4, struct.pack("<I", 16) + b"Can not allocate memory") +
                    message(5) + lease_list(ROWS) + message(2, b"the service stops")),
        "window": (WINDOW, 3, hello() + message(7) + message(7) + message(2, b"the window closes")),
        "other version": (WINDOW, 1, hello(2)),
        "oversized": (SERVICE, 0, message(3)[:4] + struct.pack("<I", 4097)),
        "half": (WINDOW, 2, hello() + message(7)[:5]),
        "garbage": (WINDOW, 0, b"GET / HTTP/1.1\r\n\r\n"),
        "longest cells": (SERVICE, 9, lease_list([(b"a" * 23, b"b" * 23, b"c" * 23, b"d" * 23)])),
        "cell too long": (SERVICE, 5, message(6, struct.pack("<I", 1) + b"\x18" + b"c" * 24 +
                                              b"\x00\x00\x00")),
        "empty list": (SERVICE, 0, lease_list([])),
    }
    for name, (side, chunk, stream) in seeds.items():
        with open(os.path.join(folder, name.replace(" ", "-")), "wb") as f:
            f.write(bytes([side | (chunk << 1)]) + stream)


if __name__ == "__main__":
    main(sys.argv[1])
