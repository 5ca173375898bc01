"""The manual page pelmora(8) that the build writes from the README
(scripts/man-page): groff (and man -l) render it without a single
warning, it has the sections a manual page of a system service has, and
it names every option that the console host takes, as the host's own
usage lists them (the usage comes from the option table,
command_line.cpp).

PELMORA_MAN_PAGE names the page, PELMORA_BIN the console host. Without
groff the suite prints "MAN UNAVAILABLE" and is skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PAGE = os.environ.get("PELMORA_MAN_PAGE", "")
GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                         "man-page")
BINARY = os.environ.get("PELMORA_BIN", "")
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "SETTINGS", "SIGNALS",
            "EXIT STATUS", "FILES", "ENVIRONMENT", "SEE ALSO"]
# An option's line in the usage: "  -h, --help", "  --ini PATH".
USAGE_OPTION = re.compile(r"^  ((?:-\w, )?--[\w-]+)(?: ([A-Z]+))?")


def setUpModule():
    for tool in ("groff", "man"):
        if shutil.which(tool) is None:
            print("MAN UNAVAILABLE: %s is not installed" % tool, file=sys.stderr, flush=True)
            raise unittest.SkipTest("%s is not installed" % tool)


def render(page=PAGE):
    return subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-P", "-cbou", page],
                          capture_output=True, text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))


class ManPageTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.assertTrue(os.path.exists(PAGE), "PELMORA_MAN_PAGE: %r" % PAGE)

    def test_groff_renders_it_without_a_warning(self):
        result = render()
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        headings = [line for line in result.stdout.splitlines() if re.match(r"^[A-Z]", line)]
        self.assertEqual(headings[1:-1], SECTIONS)
        # As an administrator reads it: man -l, groff's every warning on.
        shown = subprocess.run(["man", "--warnings=all", "-l", PAGE], capture_output=True,
                               text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        self.assertIn("pelmora - the Pelmora DHCP and BOOTP server", shown.stdout)

    def test_it_names_every_option_of_the_console_host(self):
        usage = subprocess.run([BINARY, "--help"], capture_output=True, text=True, check=True)
        options = [m.groups() for m in map(USAGE_OPTION.match, usage.stdout.splitlines()) if m]
        self.assertIn(("-h, --help", None), options)
        text = render().stdout
        listed = text[text.index("\nOPTIONS\n"):text.index("\nSETTINGS\n")]
        tags = [line.strip() for line in listed.splitlines() if re.match(r"^ {7}-", line)]
        self.assertCountEqual(tags, [" ".join(filter(None, option)) for option in options])


class GeneratorTest(unittest.TestCase):
    """scripts/man-page on a README of the test's own."""

    # What roff would take for its own: a line that begins with a dot or a
    # quote, a backslash, a character beyond ASCII, a code line longer
    # than the page.
    TRICKY = ["'Quoted' first, in a paragraph",
              "| Cell | What |", "|---|---|",
              "| .0 and .255 | `C:\\Pelmora\\pelmora.ini` is caf\u00e9's |",
              "- .hidden item",
              "    . a code line, %s" % ("long " * 20)]

    def generate(self, readme_lines):
        with tempfile.TemporaryDirectory() as folder:
            readme, page = os.path.join(folder, "README.md"), os.path.join(folder, "pelmora.8")
            with open(readme, "w", encoding="utf-8") as f:
                f.write("\n".join(readme_lines) + "\n")
            result = subprocess.run([sys.executable, GENERATOR, readme, "9.9", page],
                                    capture_output=True, text=True)
            return result, render(page) if result.returncode == 0 else None

    def marked(self, sections, body):
        lines = []
        for name in sections:
            lines += ["<!-- man: %s -->" % name, *body, "<!-- /man -->", ""]
        return lines

    def test_text_that_roff_would_read_as_its_own_is_printed_as_written(self):
        result, rendered = self.generate(self.marked(SECTIONS[2:-1], self.TRICKY))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual((rendered.returncode, rendered.stderr), (0, ""))
        for text in ("'Quoted' first", ".0 and .255", "C:\\Pelmora\\pelmora.ini",
                     "caf\u00e9's", ".hidden item", ". a code line"):
            self.assertIn(text, rendered.stdout)

    def test_a_section_without_its_markers_fails_the_build(self):
        result, _ = self.generate(self.marked(SECTIONS[2:-2], ["Text."]))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("the README marks no ENVIRONMENT", result.stderr)


if __name__ == "__main__":
    unittest.main()
