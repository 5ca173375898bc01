#!/usr/bin/env python3
"""Writes the TFTP fuzzer's starting corpus: read requests with and without
options, refused ones, and requests followed by the acknowledgements of a
whole transfer (tftp_request_fuzzer.cpp: datagrams joined by NEXT_DATAGRAM;
the file's size is the name's length * 37 % 3000)."""
import os
import struct
import sys

NEXT_DATAGRAM = b"PELMORA:NEXT"


def request(opcode, *fields):
    return struct.pack("!H", opcode) + b"".join(f.encode() + b"\0" for f in fields)


def ack(block):
    return struct.pack("!HH", 4, block)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    name = "pxe/boot.0"  # 10 bytes: a file of 370 bytes
    seeds = {
        "plain": request(1, name, "octet"),
        "netascii": request(1, name, "netascii"),
        "options": request(1, name, "octet", "blksize", "1432", "tsize", "0", "timeout", "3",
                           "windowsize", "4"),
        "write": request(2, name, "octet"),
        "dots": request(1, "../etc/passwd", "octet"),
        "device": request(1, "sub\\CON.txt", "octet"),
        "absolute": request(1, "/srv/tftp/pxe/boot.0", "octet"),
        "twice": request(1, name, "octet", "blksize", "512", "BLKSIZE", "8"),
        "whole": NEXT_DATAGRAM.join([request(1, name, "octet")] +
                                    [ack(b) for b in range(1, 2)]),
        "small blocks": NEXT_DATAGRAM.join(
            [request(1, name, "octet", "blksize", "8")] + [ack(b) for b in range(0, 48)]),
        "window": NEXT_DATAGRAM.join(
            [request(1, name, "octet", "blksize", "64", "windowsize", "3")] +
            [ack(b) for b in (0, 3, 2, 6, 7, 6)]),
        "client error": NEXT_DATAGRAM.join(
            [request(1, name, "octet", "tsize", "0"), struct.pack("!HH", 5, 8) + b"no\0"]),
    }
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed.replace(" ", "-")), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
