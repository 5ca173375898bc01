"""BOOTP/DHCP messages as bytes, for tests that craft requests by hand and
read the replies field by field.

    data = build(chaddr=mac_bytes("02:00:00:00:00:01"), options=[(53, b"\\x01")])
    reply = parse(received)      # raises MalformedReply when it does not parse
    reply.yiaddr, reply.option(54), reply.codes()

Standard library only.
"""

import socket
import struct

__all__ = ["COOKIE", "HEADER_SIZE", "OPTIONS_OFFSET", "RECORD_SIZE", "Reply",
           "MalformedReply", "build", "encode_options", "parse", "ip", "mac_bytes",
           "mac_text", "FIELDS"]

COOKIE = bytes([99, 130, 83, 99])
HEADER_SIZE = 236          # op .. file
OPTIONS_OFFSET = 240       # after the cookie
RECORD_SIZE = 1460         # the largest message the server takes or sends

# op, htype, hlen, hops, xid, secs, flags, ciaddr, yiaddr, siaddr, giaddr,
# chaddr, sname, file
_HEADER = struct.Struct("!BBBBIHH4s4s4s4s16s64s128s")
assert _HEADER.size == HEADER_SIZE

# (name, offset, width) of every fixed field, for reports of differences.
FIELDS = (("op", 0, 1), ("htype", 1, 1), ("hlen", 2, 1), ("hops", 3, 1),
          ("xid", 4, 4), ("secs", 8, 2), ("flags", 10, 2), ("ciaddr", 12, 4),
          ("yiaddr", 16, 4), ("siaddr", 20, 4), ("giaddr", 24, 4),
          ("chaddr", 28, 16), ("sname", 44, 64), ("file", 108, 128),
          ("cookie", 236, 4))


def ip(text):
    """Dotted text to its four bytes."""
    return socket.inet_aton(text)


def mac_bytes(text):
    return bytes.fromhex(text.replace(":", ""))


def mac_text(raw):
    """Upper-case hex pairs joined by colons, as the server logs them."""
    return ":".join("%02X" % b for b in raw)


def encode_options(options):
    """(code, value) pairs as code, length, value bytes; code 0 as a lone
    pad byte; value None writes the code alone."""
    out = bytearray()
    for code, value in options:
        out.append(code)
        if code == 0 or value is None:
            continue
        if len(value) > 255:
            raise ValueError("option %d: %d bytes" % (code, len(value)))
        out.append(len(value))
        out += value
    return bytes(out)


def build(op=1, htype=1, hlen=6, hops=0, xid=0, secs=0, flags=0,
          ciaddr="0.0.0.0", yiaddr="0.0.0.0", siaddr="0.0.0.0", giaddr="0.0.0.0",
          chaddr=b"", sname=b"", file=b"", cookie=COOKIE, options=(), end=True,
          size=None):
    """A message: the 236-byte header, then `cookie` (b"" for none), the
    options and, with `end`, the end option.  `size` pads with zeros or cuts
    to that many bytes."""
    for name, value, width in (("chaddr", chaddr, 16), ("sname", sname, 64),
                               ("file", file, 128)):
        if len(value) > width:
            raise ValueError("%s longer than %d bytes" % (name, width))
    data = _HEADER.pack(op, htype, hlen, hops, xid, secs, flags, ip(ciaddr),
                        ip(yiaddr), ip(siaddr), ip(giaddr), chaddr, sname, file)
    data += cookie
    if options or end:
        data += encode_options(options)
        if end:
            data += b"\xff"
    if size is not None:
        data = data[:size] + bytes(max(0, size - len(data)))
    return data


class MalformedReply(ValueError):
    pass


class Reply:
    """A received message, parsed strictly: options from offset 240 up to
    an end option, each lying wholly inside the data."""

    def __init__(self, data):
        self.data = bytes(data)
        if len(self.data) < OPTIONS_OFFSET:
            raise MalformedReply("%d bytes, shorter than a header and cookie"
                                 % len(self.data))
        (self.op, self.htype, self.hlen, self.hops, self.xid, self.secs,
         self.flags, ciaddr, yiaddr, siaddr, giaddr, self.chaddr, self.sname,
         self.file) = _HEADER.unpack_from(self.data)
        self.ciaddr, self.yiaddr = socket.inet_ntoa(ciaddr), socket.inet_ntoa(yiaddr)
        self.siaddr, self.giaddr = socket.inet_ntoa(siaddr), socket.inet_ntoa(giaddr)
        self.cookie = self.data[HEADER_SIZE:OPTIONS_OFFSET]
        self.options = []       # (offset, code, value) in order, pads left out
        self.end_offset = None  # where the end option is
        at = OPTIONS_OFFSET
        while at < len(self.data):
            code = self.data[at]
            if code == 0:
                at += 1
                continue
            if code == 255:
                self.end_offset = at
                break
            if at + 2 > len(self.data):
                raise MalformedReply("option %d at %d has no length byte" % (code, at))
            length = self.data[at + 1]
            if at + 2 + length > len(self.data):
                raise MalformedReply("option %d at %d: %d value bytes, %d left"
                                     % (code, at, length, len(self.data) - at - 2))
            self.options.append((at, code, self.data[at + 2:at + 2 + length]))
            at += 2 + length
        if self.end_offset is None:
            raise MalformedReply("no end option")

    def codes(self):
        return [code for _, code, _ in self.options]

    def option(self, code):
        """The value of the first option with `code`, or None."""
        for _, c, value in self.options:
            if c == code:
                return value
        return None

    def address_option(self, code):
        value = self.option(code)
        return socket.inet_ntoa(value[:4]) if value is not None and len(value) >= 4 else None

    @property
    def message_type(self):
        value = self.option(53)
        return value[0] if value else None

    def text(self, field):
        """sname or file up to its first zero byte."""
        raw = getattr(self, field)
        return raw.split(b"\0", 1)[0].decode("latin-1")


def parse(data):
    return Reply(data)
