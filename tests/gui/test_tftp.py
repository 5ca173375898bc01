"""pelmora.exe's TFTP server under Wine: TftpRoot names a folder (by its
Windows path, Z: and the Linux path), tftp-hpa's tftp in the client host
gets a file byte for byte, and the table of path tricks is refused with
its errors and its log lines in the dialog, a secret beside the root never
leaving.  Wine makes no junction, but a Unix symbolic link inside the root
stands for one: the final path of the opened file tells where it leads.
"""

import hashlib
import importlib.util
import os
import time
import unittest

import guilab
from guilab import GuiCase
import test_crafted as crafted

# The network suite of the same name holds the requests and the client.
_spec = importlib.util.spec_from_file_location(
    "net_test_tftp", os.path.join(guilab.HERE, "..", "net", "test_tftp.py"))
tftp = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tftp)

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

SERVER = guilab.SERVER_ADDRESS
SECRET = b"the secret beside the root, under Wine"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class TftpUnderWineTest(GuiCase):
    client_address = "10.70.0.2/24"

    def setUp(self):
        super().setUp()
        self.folder = self.lab.path("tftp")
        self.root = os.path.join(self.folder, "root")
        os.makedirs(os.path.join(self.root, "sub"))
        with open(os.path.join(self.folder, "secret.txt"), "wb") as f:
            f.write(SECRET)
        self.content = tftp.file_bytes(tftp.MIB + 3)
        with open(os.path.join(self.root, "boot.0"), "wb") as f:
            f.write(self.content)
        with open(os.path.join(self.root, "sub", "inner.txt"), "wb") as f:
            f.write(b"inner\n")
        os.symlink("../secret.txt", os.path.join(self.root, "out"))
        os.symlink("..", os.path.join(self.root, "up"))
        os.symlink("sub/inner.txt", os.path.join(self.root, "inside"))
        # Into a sibling whose name begins with the root's.
        os.makedirs(self.root + "-private")
        with open(os.path.join(self.root + "-private", "key"), "wb") as f:
            f.write(SECRET)
        os.symlink("../root-private/key", os.path.join(self.root, "sibling"))
        ini = guilab.ini_values(boot_file="boot.0")
        ini["TftpRoot"] = windows_path(self.root)
        self.start_program(ini=ini)
        self.wait_started()
        self.driver.wait_log("Starting TFTP thread: serving %s on port 69, at most 64 transfers "
                             "at once" % windows_path(self.root))

    def socket(self):
        def make():
            s = crafted.socket.socket(crafted.socket.AF_INET, crafted.socket.SOCK_DGRAM)
            s.bind(("0.0.0.0", 0))
            return s
        return crafted.in_namespace(self.client, make)

    def test_a_real_client_gets_the_file_whole(self):
        out = self.lab.path("got.bin")
        self.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "boot.0", out],
                        timeout=120)
        with open(out, "rb") as f:
            self.assertEqual(hashlib.sha256(f.read()).hexdigest(),
                             hashlib.sha256(self.content).hexdigest())
        sock = self.socket()
        got, oack, _ = tftp.fetch(sock, "boot.0", server=SERVER,
                                  options=("blksize", "1432", "tsize", "0"))
        sock.close()
        self.assertEqual(oack, {"blksize": "1432", "tsize": str(len(self.content))})
        self.assertEqual(got, self.content)
        # A block that one datagram cannot carry over the 1500-byte link is
        # answered with the largest that it can.
        sock = self.socket()
        got, oack, _ = tftp.fetch(sock, "boot.0", server=SERVER, options=("blksize", "8192"))
        sock.close()
        self.assertEqual(oack, {"blksize": "1468"})
        self.assertEqual(got, self.content)
        # The end is logged once the last acknowledgement is in.
        self.driver.wait_log('TFTP sent "boot.0" to 10.70.0.2:')

    def test_each_path_trick_is_refused(self):
        secret = windows_path(os.path.join(self.folder, "secret.txt"))
        cases = [
            ("../secret.txt", 2, '".." in the name'),
            ("..\\secret.txt", 2, '".." in the name'),
            (secret, 2, "an absolute name outside the root"),
            ("C:\\windows\\win.ini", 2, "an absolute name outside the root"),
            ("/etc/passwd", 2, "an absolute name outside the root"),
            ("out", 2, "a link that leads out of the root"),
            ("up\\secret.txt", 2, "a link that leads out of the root"),
            ("sibling", 2, "a link that leads out of the root"),
            ("sub", 2, "not a regular file"),
            ("CON", 2, "a Windows device name"),
            ("nul.txt", 2, "a Windows device name"),
            ("sub\\COM1", 2, "a Windows device name"),
            ("LPT1", 2, "a Windows device name"),
            ("boot.0:stream", 2, 'a stream name (":")'),
            ("boot.0::$DATA", 2, 'a stream name (":")'),
            ("", 2, "an empty name"),
            ("a" * 256, 2, "a name of more than 255 bytes"),
            ("missing.bin", 1, "no such file"),
        ]
        sock = self.socket()
        port = sock.getsockname()[1]
        for name, code, reason in cases:
            sock.sendto(tftp.request(1, name, "octet"), (SERVER, 69))
            data, _ = tftp.receive(sock)
            with self.subTest(name=name):
                self.assertEqual(data, tftp.error(code, reason))
                self.assertNotIn(SECRET[:16], data or b"")
        # Served: a link that stays inside, the root's own path with '\'.
        for name in ("inside", windows_path(self.root) + "\\sub\\inner.txt", "SUB/INNER.TXT"):
            got, _, received = tftp.fetch(sock, name, server=SERVER)
            with self.subTest(name=name):
                self.assertEqual(got, b"inner\n")
        sock.close()
        self.driver.wait_log('TFTP sent "SUB/INNER.TXT" to 10.70.0.2:%d' % port)
        lines = self.driver.log_lines()
        for name, code, reason in cases:
            shown = name.replace("\\", "\\\\")[:255]
            line = 'TFTP request from 10.70.0.2:%d for "%s" refused with error %d: %s' % (
                port, shown, code, reason)
            with self.subTest(name=name):
                self.assertIn(line, lines)

    def test_what_follows_a_refusal_or_an_end_is_dropped(self):
        # tftp-hpa answers the error it gets: the answer leaves no line.
        out = self.lab.path("refused.bin")
        self.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "missing.bin", out],
                        check=False)
        # A duplicate of the last acknowledgement and an answer to the
        # server's port and the ended transfer's: no answer, not even the
        # port unreachable a closed port would bring.
        sock = self.socket()
        sock.sendto(tftp.request(1, "sub/inner.txt", "octet"), (SERVER, 69))
        data, port = tftp.receive(sock)
        self.assertEqual(data, b"\0\3\0\1inner\n")
        sock.sendto(tftp.ack(1), (SERVER, port))
        self.driver.wait_log('TFTP sent "sub/inner.txt" to 10.70.0.2:%d' % sock.getsockname()[1])
        sock.sendto(tftp.ack(1), (SERVER, 69))
        sock.connect((SERVER, port))
        for datagram in (tftp.ack(1), tftp.error(0, "answer")):
            with self.subTest(datagram=datagram):
                self.assertIsNone(tftp.answer_on_connected(sock, datagram))
        sock.close()
        # A rate only for a transfer of 10 ms or more: a tiny file takes
        # less (a few tries, for a busy machine), the 1 MiB more.
        for _ in range(5):
            self.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "sub/inner.txt", out])
            self.driver.wait_log('TFTP sent "sub/inner.txt"')
            if tftp.has_unrated_end(self.driver.log_lines()):
                break
        self.client.run(["tftp", SERVER, "-m", "binary", "-c", "get", "boot.0", out], timeout=120)
        self.driver.wait_log('TFTP sent "boot.0"')
        time.sleep(1.0)  # anything more would be logged by now
        lines = [line for line in self.driver.log_lines() if line.startswith("TFTP ")]
        refused = [line for line in lines if "refused" in line]
        self.assertEqual(len(refused), 1, refused)
        self.assertRegex(refused[0], r'^TFTP request from 10\.70\.0\.2:\d+ for "missing\.bin" '
                                     r'refused with error 1: no such file$')
        tftp.check_rates(self, lines)


if __name__ == "__main__":
    unittest.main()
