// A private-profile (ini) file reader (each read reads the file anew) and writer with the Windows rules:
// section and value names compared without regard to case, a value's text
// runs to the end of its line without surrounding blanks, a line whose first
// character that is not a blank is ';' or '#' is a comment, a write replaces
// the line in place (keeping the name as the file spells it), appends to the
// section, or adds the section at the end. The texts come as the file
// writes them; ProfileUnquoted gives what the Windows reader makes of one.
#pragma once

#include <string>
#include <vector>

#include "platform/stores.h"

// True when the file has the name in the section; value gets its text.
bool ProfileFind(const char* path, const char* section, const char* name,
                 std::string* value);

// The names of the section's values, as the file spells them, in its order.
std::vector<std::string> ProfileNames(const char* path, const char* section);

// The section's names and their texts, in the file's order.
std::vector<IniText> ProfileSection(const char* path, const char* section);

// Whether the file is there but cannot be read, which the readers above
// take for an empty file: refused (no permission for it or for a folder on
// the way), or no regular file. error then tells why, in the system's
// words ("Is a directory"), or "Not a regular file" for a pipe or a device.
bool ProfileUnreadable(const char* path, std::string* error);

// A text as the Windows reader returns it: one that begins and ends with
// the same quote, double or single, without that pair; any other text,
// a lone quote or a pair that does not match among them, as written.
std::string ProfileUnquoted(const std::string& text);

// Sets each name=text in the section, in order, in one rewrite of the file,
// which is created when missing. The new text goes into a temporary file in
// the same folder, is flushed to disk and then renamed over the old one, so
// that a reader sees the old text or the new and a crash leaves one of them.
// A symbolic link is followed and kept, and the file keeps its mode and
// owner. False, with the file untouched, when it exists but cannot be read,
// may not be written (no write permission bits, or none for this process),
// or the new text cannot be put in its place.
bool ProfileWriteAll(const char* path, const char* section,
                     const std::vector<IniText>& values);
