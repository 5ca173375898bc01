#!/usr/bin/env python3
"""Writes the fuzzer's starting corpus: requests of the clients of the lease
table that receive_fuzzer.cpp builds before every input.

That table: pool 10.9.0.10 to 10.9.0.49; the entry at pool offset n belongs
to 02:00:00:00:01:<n>; its state by offset is kLayout there (offsets 2, 12,
21, 30 and 38 free; 1 acknowledged, 3 a stale offer, 4 a fresh offer). Fixed
addresses: 02:00:00:00:00:01 -> 10.9.0.15 (held by another client),
02:00:00:00:00:0A -> 10.9.0.77 (a lower-case name in the ini file) and
02:00:00:00:01:00 -> 10.9.0.99 (a client that holds a lease too).
Datagrams of one input are joined by NEXT_DATAGRAM.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net"))
from bootp_packets import build, ip  # noqa: E402

NEXT_DATAGRAM = b"PELMORA:NEXT"
# Pieces that answer the echo sent (its index, then 0 an echo reply, 1
# unreachable, 2 time exceeded) or move the clock (by ten times the byte
# in milliseconds, or by an echo's limit for 0).
ANSWER = b"PELMORA:ANSWER"
TICK = b"PELMORA:TICK"
THIS_SERVER = "10.9.0.1"
OTHER_SERVER = "10.9.0.250"


def pool_address(offset):
    return "10.9.0.%d" % (10 + offset)


def holder(offset):
    """The hardware address of the client whose entry is at offset."""
    return bytes([2, 0, 0, 0, 1, offset])


def newcomer(n):
    """A client that holds no entry."""
    return bytes([2, 0, 0, 0, 2, n])


def fixed(last):
    return bytes([2, 0, 0, 0, 0, last])


def message(mac, kind=None, requested=None, server=None, **fields):
    options = []
    if kind is not None:
        options.append((53, bytes([kind])))
    if requested is not None:
        options.append((50, ip(requested)))
    if server is not None:
        options.append((54, ip(server)))
    return build(chaddr=mac, options=options, **fields)


DISCOVER, REQUEST, DECLINE, RELEASE, INFORM = 1, 3, 4, 7, 8

SEEDS = {
    # The lowest free address, then a free one asked for.
    "discover": message(newcomer(1), DISCOVER),
    "discover-requested": message(newcomer(1), DISCOVER, requested=pool_address(38)),
    # Offset 4 holds a fresh offer.
    "request": message(holder(4), REQUEST, requested=pool_address(4), server=THIS_SERVER),
    "request-other-server": message(holder(4), REQUEST, server=OTHER_SERVER),
    # Offset 1 holds an acknowledged lease.
    "renew": message(holder(1), REQUEST, ciaddr=pool_address(1)),
    "release": message(holder(1), RELEASE, ciaddr=pool_address(1)),
    "inform": message(holder(1), INFORM, ciaddr=pool_address(1)),
    # Offset 5 holds an offer on 10.9.0.15, since fixed for another client:
    # a nak, and the client starts over.
    "request-on-fixed": NEXT_DATAGRAM.join(
        [message(holder(5), REQUEST, requested=pool_address(5)),
         message(holder(5), DISCOVER)]),
    # Offset 3 holds a stale offer.
    "decline": message(holder(3), DECLINE, requested=pool_address(3)),
    "bootp": message(newcomer(2), cookie=b"", end=False),
    "static": message(fixed(1), DISCOVER),
    "static-request": message(fixed(0x0A), REQUEST),
    # Three bytes that start every holder's address.
    "short-hlen": message(bytes([2, 0, 0]), DISCOVER, hlen=3),
    "short-hlen-request": message(bytes([2, 0, 0]), REQUEST, hlen=3),
    # Asks for another client's acknowledged lease, then for its offer.
    "held-acknowledged": message(newcomer(3), DISCOVER, requested=pool_address(1)),
    "held-offer": message(newcomer(3), DISCOVER, requested=pool_address(4)),
    "reply": message(newcomer(4), 2, op=2),
    # Five newcomers take the free addresses, the sixth and seventh get the
    # silent stale offer and released lease, the eighth the oldest
    # acknowledged lease.
    "fill-and-reuse": NEXT_DATAGRAM.join(
        message(newcomer(10 + n), DISCOVER) for n in range(6)),
    "fill-and-reclaim": NEXT_DATAGRAM.join(
        message(newcomer(10 + n), DISCOVER) for n in range(8)),
    "offer-then-request": NEXT_DATAGRAM.join(
        [message(newcomer(5), DISCOVER), message(newcomer(5), REQUEST)]),
    # A free address asked for waits for its probes: answered, it is not
    # given; silent, it is. The client asks again meanwhile, another client
    # asks for the same address, and a renewal is answered at once.
    "parked-answered": NEXT_DATAGRAM.join(
        [message(newcomer(6), DISCOVER, requested=pool_address(38)),
         ANSWER + b"\x00\x00", TICK + b"\x00"]),
    "parked-silent": NEXT_DATAGRAM.join(
        [message(newcomer(6), DISCOVER, requested=pool_address(38)),
         message(newcomer(6), DISCOVER, requested=pool_address(38)),
         message(newcomer(7), DISCOVER, requested=pool_address(38)),
         message(holder(1), REQUEST, ciaddr=pool_address(1)),
         TICK + b"\x00", TICK + b"\x00", message(newcomer(6), REQUEST)]),
    # A full table: the reuse candidates are probed together, answered
    # one by one in between the requests.
    "full-interleaved": NEXT_DATAGRAM.join(
        [message(newcomer(10 + n), DISCOVER) for n in range(6)] +
        [ANSWER + b"\x01\x01", TICK + b"\x32", ANSWER + b"\x00\x02",
         message(newcomer(20), DISCOVER), TICK + b"\x00"]),
}


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
