"""Many DHCP clients at once, as fast as the server answers: one UDP socket
on the client's port (test_crafted's LinkClient) carries the exchanges of
thousands of hand-made clients, each sending its next packet as soon as
the reply it waits for is in, with a window of clients waiting at once.

    storm = Storm(link_client)
    acked = storm.dora(macs)                    # {mac: acknowledged address}
    renewed, unanswered = storm.renew(acked)    # {mac: (reply type, yiaddr)}
    offered, unanswered = storm.discover(new_macs)

Every client has an xid of its own, which its replies carry.  A client
whose reply does not come within RETRY_AFTER seconds sends its packet
again, `tries` times in all; then it counts as unanswered.
"""

import collections
import itertools
import select
import socket
import struct
import time

from bootp_packets import build, ip, mac_bytes, parse

DISCOVER, OFFER, REQUEST, ACK = 1, 2, 3, 5
BROADCAST_FLAG = 0x8000
SO_RCVBUFFORCE = 33     # Linux; past net.core.rmem_max, for root
WINDOW = 64             # clients waiting for a reply at once
RETRY_AFTER = 1.0       # seconds
KEEP = object()         # what a step returns for a reply it passes over

_xids = itertools.count(0x57000001)


class Storm:
    def __init__(self, client, window=WINDOW):
        self.sock = client.sock
        self.window = window
        # Room for every reply of a full window many times over, so that
        # none is lost on the client's side.
        self.sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)

    def _send(self, data):
        self.sock.sendto(data, ("255.255.255.255", 67))

    def _replies(self, timeout):
        """The replies queued now, after waiting up to `timeout` for one."""
        if not select.select([self.sock], [], [], timeout)[0]:
            return []
        found = []
        while True:
            try:
                data = self.sock.recv(2048, socket.MSG_DONTWAIT)
            except BlockingIOError:
                return found
            if len(data) >= 240 and data[0] == 2:
                found.append(data)

    def run(self, starts, step, tries=1, interrupt=None):
        """Runs every client of `starts`, a list of (xid, first packet).
        step(xid, reply) gives the client's next packet, None once it is
        done, or KEEP for a reply it passes over.  Once interrupt() returns
        true (asked after each reply), no packet goes out any more and the
        replies already on their way are taken for RETRY_AFTER seconds.
        Returns the xids of the clients that did not finish."""
        pending = collections.deque(starts)
        waiting = {}  # xid -> [packet, sent at, tries left]
        unfinished = []
        stopped = False
        while (pending and not stopped) or waiting:
            now = time.monotonic()
            while pending and not stopped and len(waiting) < self.window:
                xid, packet = pending.popleft()
                self._send(packet)
                waiting[xid] = [packet, now, tries - 1]
            for data in self._replies(0.05):
                xid = struct.unpack("!I", data[4:8])[0]
                entry = waiting.get(xid)
                if entry is None:
                    continue
                following = step(xid, parse(data))
                if following is KEEP:
                    continue
                if following is None or stopped:
                    del waiting[xid]
                    if following is not None:
                        unfinished.append(xid)
                else:
                    self._send(following)
                    entry[:] = [following, time.monotonic(), tries - 1]
                if interrupt and not stopped and interrupt():
                    stopped = True
            now = time.monotonic()
            for xid, entry in list(waiting.items()):
                if now - entry[1] < RETRY_AFTER:
                    continue
                if stopped or entry[2] <= 0:
                    del waiting[xid]
                    unfinished.append(xid)
                else:
                    self._send(entry[0])
                    entry[1], entry[2] = now, entry[2] - 1
        if stopped:
            unfinished += [xid for xid, _ in pending]
        return unfinished

    def dora(self, macs, interrupt_at=None, interrupt=None, tries=1):
        """Discover, offer, request (options 50 and 54), ack for each
        client.  With `interrupt_at`, interrupt() is called when that many
        acknowledgements are in, and no packet goes out after it.  Returns
        {mac: address} of the clients that received an acknowledgement."""
        clients = {next(_xids): mac for mac in macs}
        asked = set()
        acked = {}

        def step(xid, reply):
            mac = clients[xid]
            if reply.message_type == OFFER and xid not in asked:
                asked.add(xid)
                return build(xid=xid, chaddr=mac_bytes(mac), flags=BROADCAST_FLAG,
                             options=[(53, bytes([REQUEST])), (50, ip(reply.yiaddr)),
                                      (54, reply.option(54))])
            if reply.message_type == ACK and xid in asked:
                acked[mac] = reply.yiaddr
                return None
            return KEEP

        def stop():
            if interrupt_at is None or len(acked) < interrupt_at:
                return False
            interrupt()
            return True

        starts = [(xid, build(xid=xid, chaddr=mac_bytes(mac), flags=BROADCAST_FLAG,
                              options=[(53, bytes([DISCOVER]))]))
                  for xid, mac in clients.items()]
        self.run(starts, step, tries, stop)
        return acked

    def _first_replies(self, clients, make, tries):
        """Sends each client's packet, make(xid, mac, value) for each mac
        and value of `clients`, and takes its first reply: ({mac: (message
        type, yiaddr)}, [macs unanswered])."""
        by_xid = {next(_xids): (mac, value) for mac, value in clients.items()}
        answers = {}

        def step(xid, reply):
            answers[by_xid[xid][0]] = (reply.message_type, reply.yiaddr)
            return None

        starts = [(xid, make(xid, mac, value)) for xid, (mac, value) in by_xid.items()]
        unfinished = self.run(starts, step, tries)
        return answers, [by_xid[xid][0] for xid in unfinished]

    def renew(self, leases, tries=3):
        """A renewing request from each client of {mac: address}: ciaddr
        its address, neither option 50 nor 54."""
        return self._first_replies(
            leases, lambda xid, mac, address: build(xid=xid, chaddr=mac_bytes(mac),
                                                    ciaddr=address,
                                                    options=[(53, bytes([REQUEST]))]),
            tries)

    def discover(self, macs, tries=3):
        """A discover from each client."""
        return self._first_replies(
            dict.fromkeys(macs), lambda xid, mac, _: build(xid=xid, chaddr=mac_bytes(mac),
                                                           flags=BROADCAST_FLAG,
                                                           options=[(53, bytes([DISCOVER]))]),
            tries)
