#include "base/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

void CopyText(char* out, uint32_t size, const char* source) {
  if (size == 0) return;
  uint32_t n = 0;
  // Comparing n + 1 keeps one byte free for the closing zero.
  while (n + 1 < size && source[n] != '\0') {
    out[n] = source[n];
    ++n;
  }
  out[n] = '\0';
}

void CopyEscapedText(char* out, uint32_t size, const char* source) {
  if (size == 0) return;
  uint32_t n = 0;
  for (; *source != '\0'; ++source) {
    const unsigned char byte = static_cast<unsigned char>(*source);
    // Room for the longest piece, such as \x1F, and its zero; the unset bytes are zero, so a
    // doubled backslash is ended too.
    char piece[5] = {static_cast<char>(byte), '\0'};
    if (byte < 0x20 || byte == 0x7F)
      std::snprintf(piece, sizeof piece, "\\x%02X", byte);
    else if (byte == '\\')
      piece[1] = '\\';
    const uint32_t length = static_cast<uint32_t>(std::strlen(piece));
    // An escape goes in whole or not at all: with size 4, "a" and a line feed give just "a", since
    // 1 + 4 + 1 exceeds 4.
    if (n + length + 1 > size) break;
    std::memcpy(out + n, piece, length);
    n += length;
  }
  out[n] = '\0';
}

std::string EscapedCut(const std::string& text, uint32_t most) {
  // The cut comes before the escaping, so most counts characters of the source, not of the result.
  std::string cut = text.substr(0, most);
  cut.resize(std::strlen(cut.c_str()));  // as CopyText, up to a zero byte
  std::string escaped(EscapedTextSize(most), '\0');
  CopyEscapedText(&escaped[0], static_cast<uint32_t>(escaped.size()), cut.c_str());
  escaped.resize(std::strlen(escaped.c_str()));
  return escaped;
}

int32_t ParseLeadingInt(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = (*text++ == '-');
  int64_t value = 0;
  const int64_t limit = negative ? INT64_C(2147483648) : INT64_C(2147483647);
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text++ - '0');
    // Clamping at each digit keeps value far from overflowing however long the text is;
    // "-2147483649" gives -2147483648.
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool ParseHexText(const char* text, uint32_t* number, bool* fits) {
  if (text[0] != '0' || text[1] != 'x') return false;
  const char* p = text + 2;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  // A second prefix is skipped only when a hex digit follows: "0x0x10" gives 16, while "0x0x"
  // stops at its x and gives 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
      std::isxdigit(static_cast<unsigned char>(p[2])))
    p += 2;
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t value = 0;
  bool small = true;
  for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
    const int digit = std::isdigit(static_cast<unsigned char>(*p))
                          ? *p - '0'
                          : std::tolower(static_cast<unsigned char>(*p)) - 'a' + 10;
    // The mask bounds value, but small stays false once a ninth significant digit has passed 32
    // bits: "0x100000000" gives number 0 and fits false.
    value = (value << 4 | static_cast<uint64_t>(digit)) & 0xFFFFFFFFFFull;
    if (value > UINT32_MAX) small = false;
  }
  const uint32_t low = static_cast<uint32_t>(value);
  *number = negative ? 0u - low : low;
  *fits = small;
  return true;
}

AddressText FormatAddress(uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  AddressText result;
  char* out = result.text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *out++ = '.';
    if (b[i] >= 100) *out++ = static_cast<char>('0' + b[i] / 100);
    // Tests the whole byte, not its tens digit, so that 105 keeps its middle zero.
    if (b[i] >= 10) *out++ = static_cast<char>('0' + b[i] / 10 % 10);
    *out++ = static_cast<char>('0' + b[i] % 10);
  }
  *out = '\0';
  return result;
}

// inet_addr also takes the shorter forms a, a.b and a.b.c and octal or hex
// parts; the operator's texts are plain dotted quads, which is all this
// reads. An empty text is 0.0.0.0; anything else is not an address.
uint32_t ParseAddress(const char* text) {
  if (*text == '\0') return 0;
  unsigned char bytes[4];
  for (int part = 0; part < 4; ++part) {
    if (!std::isdigit(static_cast<unsigned char>(*text))) return kNoAddress;
    unsigned value = 0;
    while (std::isdigit(static_cast<unsigned char>(*text))) {
      value = value * 10 + static_cast<unsigned>(*text++ - '0');
      if (value > 255) return kNoAddress;
    }
    bytes[part] = static_cast<unsigned char>(value);
    if (part < 3 && *text++ != '.') return kNoAddress;
  }
  if (*text != '\0' && !std::isspace(static_cast<unsigned char>(*text)))
    return kNoAddress;
  uint32_t address;
  std::memcpy(&address, bytes, 4);
  return address;
}

bool ParseDottedQuad(const char* text, uint32_t* address) {
  const char* start = text + std::strspn(text, " \t");
  const char* end = start + std::strlen(start);
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  const std::string quad(start, end);
  if (quad.empty() || quad.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  *address = ParseAddress(quad.c_str());
  return *address != kNoAddress || quad == "255.255.255.255";
}

uint32_t NetToHost(uint32_t address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  // Built by shifts from the bytes in memory, so the result does not depend on the host's byte
  // order.
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
         (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

uint32_t HostToNet(uint32_t address) {
  const unsigned char b[4] = {
      static_cast<unsigned char>(address >> 24),
      static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8),
      static_cast<unsigned char>(address)};
  uint32_t result;
  std::memcpy(&result, b, 4);
  return result;
}

bool IsSubnetEdge(uint32_t address, uint32_t member, uint32_t mask) {
  const uint32_t hostBits = ~NetToHost(mask);
  // Masks of 31 or 32 bits leave no separate network and broadcast addresses, so nothing counts as
  // an edge.
  if (hostBits <= 1) return false;
  const uint32_t network = NetToHost(member) & ~hostBits;
  const uint32_t host = NetToHost(address);
  return host == network || host == (network | hostBits);
}

std::string FormattedLine(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 1023 characters.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return line;
}
