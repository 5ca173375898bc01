"""Prints every BOOTP/DHCP packet seen on one interface, one JSON object a
line, so that a test can check what went over a link independently of the
clients and servers involved.

    ip netns exec NS /usr/bin/python3 dhcpsniff.py IFACE

It prints {"listening": IFACE} once its socket is bound, then for each
packet: direction ("in" or "out" as the interface saw it), Ethernet
destination, IP source and destination with ports, op, message type
(0 for BOOTP), xid, chaddr, the file field up to its first NUL, ciaddr,
yiaddr, giaddr, server identifier and
requested address (null when absent), the list of option codes, the
client's architecture (the first type of option 93) and user class (option
77 as text), null when absent, and the flags field.
"""

import json
import socket
import struct
import sys

ETH_P_ALL = 0x0003  # outgoing frames reach only ETH_P_ALL sockets
ETH_P_IP = 0x0800
PACKET_OUTGOING = 4
COOKIE = b"\x63\x82\x53\x63"


def parse_options(data):
    options, i = {}, 0
    while i < len(data):
        code = data[i]
        if code == 0:
            i += 1
            continue
        if code == 255 or i + 1 >= len(data):
            break
        length = data[i + 1]
        options.setdefault(code, data[i + 2:i + 2 + length])
        i += 2 + length
    return options


def parse(frame):
    """The fields of a BOOTP packet in an Ethernet frame, or None."""
    if len(frame) < 14 + 20 or struct.unpack("!H", frame[12:14])[0] != ETH_P_IP:
        return None
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[9] != 17 or len(ip) < ihl + 8:
        return None
    sport, dport = struct.unpack("!HH", ip[ihl:ihl + 4])
    if not ({sport, dport} & {67, 68}):
        return None
    bootp = ip[ihl + 8:]
    if len(bootp) < 236:
        return None
    options = parse_options(bootp[240:]) if bootp[236:240] == COOKIE else {}

    def addr(raw):
        return socket.inet_ntoa(raw) if raw is not None and len(raw) >= 4 else None

    hlen = min(bootp[2], 16)
    return {
        "eth_dst": frame[0:6].hex(":"),
        "src": "%s:%d" % (socket.inet_ntoa(ip[12:16]), sport),
        "dst": "%s:%d" % (socket.inet_ntoa(ip[16:20]), dport),
        "op": bootp[0],
        "type": options[53][0] if 53 in options and options[53] else 0,
        "xid": bootp[4:8].hex(),
        "flags": struct.unpack("!H", bootp[10:12])[0],
        "ciaddr": socket.inet_ntoa(bootp[12:16]),
        "yiaddr": socket.inet_ntoa(bootp[16:20]),
        "siaddr": socket.inet_ntoa(bootp[20:24]),
        "giaddr": socket.inet_ntoa(bootp[24:28]),
        "chaddr": bootp[28:28 + hlen].hex(":"),
        "file": bootp[108:236].split(b"\0")[0].decode("latin-1"),
        "server_id": addr(options.get(54)),
        "requested": addr(options.get(50)),
        "options": sorted(options),
        "arch": struct.unpack("!H", options[93][:2])[0] if len(options.get(93, b"")) >= 2 else None,
        "user_class": options[77].decode("latin-1") if 77 in options else None,
        "length": len(bootp),
    }


def main():
    iface = sys.argv[1]
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    sock.bind((iface, ETH_P_ALL))
    print(json.dumps({"listening": iface}), flush=True)
    while True:
        frame, where = sock.recvfrom(65535)
        packet = parse(frame)
        if packet:
            packet["direction"] = "out" if where[2] == PACKET_OUTGOING else "in"
            print(json.dumps(packet), flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
