"""pelmora.exe's HTTP server under Wine: TftpRoot (by its Windows path)
served over HttpPort; curl in the client host gets a file byte for byte,
a range of it and its head over one connection, and a path trick is
refused with its status and its log line in the dialog, the secret
beside the root never leaving.
"""

import hashlib
import os
import subprocess
import unittest

import guilab
from guilab import GuiCase

setUpModule = guilab.set_up_module
tearDownModule = guilab.tear_down_module

SERVER = guilab.SERVER_ADDRESS
PORT = 8080
SECRET = b"the secret beside the root, under Wine"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class HttpUnderWineTest(GuiCase):
    client_address = "10.70.0.2/24"

    def setUp(self):
        super().setUp()
        self.folder = self.lab.path("http")
        self.root = os.path.join(self.folder, "root")
        os.makedirs(self.root)
        with open(os.path.join(self.folder, "secret.txt"), "wb") as f:
            f.write(SECRET)
        self.content = hashlib.sha256(b"boot").digest() * (3 * 1024 * 1024 // 32 + 5)
        with open(os.path.join(self.root, "boot.efi"), "wb") as f:
            f.write(self.content)
        ini = guilab.ini_values()
        ini["TftpRoot"] = windows_path(self.root)
        ini["HttpPort"] = str(PORT)
        self.start_program(ini=ini)
        self.wait_started()
        self.driver.wait_log("Starting HTTP thread: serving %s on port %d, at most 64 "
                             "connections at once" % (windows_path(self.root), PORT))

    def curl(self, *args):
        done = subprocess.run(["ip", "netns", "exec", self.client.ns, "curl", "-s",
                               "--noproxy", "*"] + list(args),
                              capture_output=True, timeout=120, check=False)
        return done.returncode, done.stdout, done.stderr

    def test_curl_gets_the_file_its_range_and_its_head(self):
        url = "http://%s:%d/boot.efi" % (SERVER, PORT)
        status, out, _ = self.curl("-f", url)
        self.assertEqual(status, 0)
        self.assertEqual(hashlib.sha256(out).digest(), hashlib.sha256(self.content).digest())
        # The head comes over the connection that the range came by: it
        # needs no connect of its own.
        status, out, _ = self.curl("-f", "-r", "1000-1999", url, "--next", "-I", "-w",
                                   "connects %{num_connects}", url)
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith(self.content[1000:2000]))
        self.assertIn(b"Content-Length: %d\r\n" % len(self.content), out)
        self.assertTrue(out.endswith(b"connects 0"), out[-40:])
        self.driver.wait_log('HTTP sent "boot.efi" to 10.70.0.2:')

    def test_a_path_trick_is_refused_with_its_line(self):
        status, out, _ = self.curl("--path-as-is", "-w", "\n%{http_code}",
                                   "http://%s:%d/../secret.txt" % (SERVER, PORT))
        self.assertEqual(out.rsplit(b"\n", 1)[1], b"403")
        self.assertNotIn(SECRET, out)
        self.driver.wait_log('HTTP request from 10.70.0.2:')
        self.driver.wait_log('for "../secret.txt" refused with 403: ".." in the name')


if __name__ == "__main__":
    unittest.main()
