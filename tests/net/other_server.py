"""Another DHCP server on the machine's link, for the proxy mode's firmware
cases (test_firmware_proxy.py and tests/gui/test_firmware_proxy.py):
dnsmasq, giving the addresses of its pool and no boot options, and a plain
DHCP client (busybox udhcpc), each in a host of its own linked to the
machine's host, whose bridge joins them to the machine and to Pelmora.

    beside = OtherServer(lab, machine_host, "10.50.0.2/24", subnet)
    machine = BootingMachine(lab, machine_host, [uplink] + beside.ports, mac)
    beside.start_plain_client(lab)
    ...
    beside.check(test, mac, address, proxy_sniffer, proxy_address, files)
"""

import dataclasses

import dhcp_servers
from labcase import Sniffer, Udhcpc


class OtherServer:

    def __init__(self, lab, machine_host, cidr, subnet):
        """`cidr` is dnsmasq's address, `subnet` (a dhcp_servers.Subnet) its
        pool and options; the subnet's interface and address are passed
        over."""
        self.address = cidr.split("/")[0]
        self.subnet = subnet
        host, plain = lab.host("dhcp"), lab.host("plain")
        own_if, server_port = lab.link(host, machine_host, cidr)
        self.plain_if, plain_port = lab.link(plain, machine_host)
        self.ports = [server_port, plain_port]
        self.sniffer = Sniffer(host, own_if)
        self.server = dhcp_servers.Dnsmasq()
        self.server.start(lab, host, [dataclasses.replace(subnet, iface=own_if,
                                                          address=self.address)])
        self.plain_host = plain

    def start_plain_client(self, lab):
        """udhcpc on the plain host, once the machine's bridge joins its
        link to the others."""
        self.plain = Udhcpc(lab, self.plain_host, self.plain_if)
        return self.plain

    def check(self, test, mac, address, proxy_sniffer, proxy_address, files):
        """Checks that the machine `mac` was given `address` by this server,
        from its pool; that the plain client was too, from its pool; that
        this server's replies named no boot file, and that the proxy, whose
        replies `proxy_sniffer` saw, told the machine `files` from its own
        address, gave no address to anyone and sent the plain client
        nothing."""
        test.assertIn((mac.lower(), address), self.server.leases())
        test.assertTrue(self.subnet.in_pool(address), address)
        plain = self.plain.bound(timeout=30)
        test.assertTrue(self.subnet.in_pool(plain["ip"]), plain)
        test.assertEqual(plain["serverid"], self.address)
        mine = [p for p in self.sniffer.packets() if p["src"].startswith(self.address + ":")]
        test.assertTrue(mine)
        test.assertEqual({p["file"] for p in mine}, {""})
        proxied = [p for p in proxy_sniffer.packets() if p["op"] == 2
                   and p["src"].split(":")[0] == proxy_address]
        test.assertTrue(proxied)
        test.assertEqual({(p["chaddr"], p["yiaddr"], p["siaddr"]) for p in proxied},
                         {(mac.lower(), "0.0.0.0", proxy_address)})
        test.assertEqual({p["file"] for p in proxied}, set(files))
