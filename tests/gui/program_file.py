"""What a Windows program file says of itself, read from its PE headers
with Debian's python3-pefile: its subsystem, its manifest and its version
information."""

import pefile

SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3
RT_MANIFEST = 24


class ProgramFile:
    def __init__(self, path):
        self.pe = pefile.PE(path)

    def subsystem(self):
        """The optional header's Subsystem field."""
        return self.pe.OPTIONAL_HEADER.Subsystem

    def resources(self, kind):
        """{(name id, language id): bytes} of the resources of a type."""
        found = {}
        for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if entry.id != kind:
                continue
            for name in entry.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    found[(name.id, language.id)] = self.pe.get_data(data.OffsetToData,
                                                                     data.Size)
        return found

    def version_strings(self):
        """The StringFileInfo values of the version information, as text."""
        values = {}
        for info in getattr(self.pe, "FileInfo", [[]])[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    values.update({k.decode(): v.decode() for k, v in table.entries.items()})
        return values

    def fixed_version(self):
        """The fixed file and product versions: two (a, b, c, d) tuples."""
        fixed = self.pe.VS_FIXEDFILEINFO[0]

        def parts(ms, ls):
            return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        return (parts(fixed.FileVersionMS, fixed.FileVersionLS),
                parts(fixed.ProductVersionMS, fixed.ProductVersionLS))
