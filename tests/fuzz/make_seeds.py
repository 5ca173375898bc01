#!/usr/bin/env python3
"""Writes a few well-formed requests as the fuzzer's starting corpus."""
import os
import struct
import sys

COOKIE = bytes([99, 130, 83, 99])


def request(mac_last, options, cookie=True, op=1, hlen=6):
    header = struct.pack("!BBBBIHHIIII", op, 1, hlen, 0, 0x1234, 0, 0, 0, 0, 0, 0)
    chaddr = bytes([2, 0, 0, 0, 0, mac_last]) + bytes(10)
    body = header + chaddr + bytes(64) + bytes(128)
    if not cookie:
        return body
    return body + COOKIE + bytes(options) + bytes([255])


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "discover": request(5, [53, 1, 1, 50, 4, 10, 9, 0, 12]),
        "request": request(5, [53, 1, 3, 50, 4, 10, 9, 0, 10, 54, 4, 10, 9, 0, 1]),
        "renew": request(5, [53, 1, 3]),
        "decline": request(5, [53, 1, 4, 50, 4, 10, 9, 0, 10]),
        "release": request(5, [53, 1, 7]),
        "static": request(1, [53, 1, 1]),
        "bootp": request(6, [], cookie=False),
        "reply": request(7, [53, 1, 2], op=2),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
