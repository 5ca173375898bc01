#include "base/served_path.h"

#include <strings.h>

#include <cctype>


namespace {

std::string Slashed(const std::string& text) {
  std::string slashed = text;
  for (char& c : slashed)
    if (c == '\\') c = '/';
  return slashed;
}

bool IsAbsolute(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  return name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  return kFileNamesIgnoreCase ? strncasecmp(a.data(), b.data(), a.size()) == 0 : a == b;
}

// The root as names are compared with it: slashes, no slash at its end.
std::string RootForm(const std::string& root) {
  std::string form = Slashed(root);
  while (form.size() > 1 && form.back() == '/') form.pop_back();
  return form;
}

// What of an absolute name lies below the root, or false when it is not
// inside it.
bool BelowRoot(const std::string& root, const std::string& name, std::string* relative) {
  const std::string form = RootForm(root);
  if (form.empty() || name.size() <= form.size()) return false;
  if (!SameText(name.substr(0, form.size()), form)) return false;
  if (form.back() != '/' && name[form.size()] != '/') return false;
  *relative = name.substr(form.size());
  return true;
}

// The digit of a COM or LPT port's name: 0 to 9, and the superscripts 1
// to 3 (U+00B9, U+00B2, U+00B3), which Windows takes as well, in UTF-8 or
// as the single byte of Windows-1252 and Latin-1.
bool IsPortDigit(const std::string& digit) {
  if (digit.size() == 1 && std::isdigit(static_cast<unsigned char>(digit[0]))) return true;
  static const char* const kSuperscripts[] = {"\xB9", "\xB2", "\xB3",
                                              "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  for (const char* superscript : kSuperscripts)
    if (digit == superscript) return true;
  return false;
}

// Windows opens these names as devices in any folder, with any extension.
bool IsDeviceName(std::string part) {
  const size_t dot = part.find('.');
  if (dot != std::string::npos) part.erase(dot);
  while (!part.empty() && part.back() == ' ') part.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (strcasecmp(part.c_str(), device) == 0) return true;
  return part.size() > 3 &&
         (strncasecmp(part.c_str(), "COM", 3) == 0 || strncasecmp(part.c_str(), "LPT", 3) == 0) &&
         IsPortDigit(part.substr(3));
}

bool HasDeviceName(const std::string& relative) {
  size_t start = 0;
  for (;;) {
    const size_t slash = relative.find('/', start);
    if (IsDeviceName(relative.substr(start, slash - start))) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

ServedNameChoice Refuse(const char* reason) {
  ServedNameChoice choice;
  choice.refused = true;
  choice.reason = reason;
  return choice;
}

const char* OpenRefusal(BeneathOpen result) {
  switch (result) {
    case BeneathOpen::kMissing: return "no such file";
    case BeneathOpen::kOutside: return "a link that leads out of the root";
    case BeneathOpen::kNotRegular: return "not a regular file";
    case BeneathOpen::kDenied: return "the system refuses to read it";
    default: return "the file cannot be opened";
  }
}

}  // namespace

ServedNameChoice ChooseServedName(const std::string& root, const std::string& name) {
  if (name.empty()) return Refuse("an empty name");
  if (name.size() > kLongestServedName) return Refuse("a name of more than 255 bytes");
  if (name.find('\0') != std::string::npos) return Refuse("a zero byte in the name");
  if (name.find("..") != std::string::npos) return Refuse("\"..\" in the name");
  const std::string slashed = Slashed(name);
  std::string relative = slashed;
  if (IsAbsolute(slashed) && !BelowRoot(root, slashed, &relative))
    return Refuse("an absolute name outside the root");
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  if (relative.find(':') != std::string::npos) return Refuse("a stream name (\":\")");
  if (HasDeviceName(relative)) return Refuse("a Windows device name");
  ServedNameChoice choice;
  choice.relative = relative;
  return choice;
}

ServedFile OpenServedFile(const std::string& root, const std::string& name) {
  ServedFile served;
  const ServedNameChoice choice = ChooseServedName(root, name);
  if (choice.refused) {
    served.found = BeneathOpen::kFailed;
    served.refusedByName = true;
    served.reason = choice.reason;
    return served;
  }
  served.found = OpenFileBeneath(root.c_str(), choice.relative.c_str(), &served.file, &served.size);
  if (served.found == BeneathOpen::kOpened) return served;
  served.file = kInvalidFile;
  served.reason = OpenRefusal(served.found);
  return served;
}
