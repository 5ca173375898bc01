// A private-profile (ini) file reader and writer with the Windows rules:
// section and value names compared without regard to case, a value's text
// runs to the end of its line without surrounding blanks, a write replaces
// the line in place (keeping the name as the file spells it), appends to the
// section, or adds the section at the end.
#pragma once

#include <string>
#include <vector>

// True when the file has the name in the section; value gets its text.
bool ProfileFind(const char* path, const char* section, const char* name,
                 std::string* value);

// The names of the section's values, as the file spells them, in its order.
std::vector<std::string> ProfileNames(const char* path, const char* section);

// Sets name=value in the section, creating the file when it is missing.
// The file is replaced whole, so a reader sees the old text or the new.
bool ProfileWrite(const char* path, const char* section, const char* name,
                  const char* value);
