// Bounded text helpers shared by every part of the service: copies that
// always cut to fit, the escaping of clients' texts for the log, the number
// reading of the settings, dotted addresses and their subnets.
#pragma once

#include <cstdint>
#include <string>

// Copies at most size - 1 characters of source into out and terminates it.
void CopyText(char* out, uint32_t size, const char* source);

// Copies source into out as the log shows a text that came from a client:
// a byte below 0x20 or 0x7F as \xNN and a backslash as two, so that such a
// text can neither forge a line of its own nor pass for an escape. Cut to
// size - 1 characters, never inside an escape.
void CopyEscapedText(char* out, uint32_t size, const char* source);

// Room for the escaped form of a text of length characters and its end.
constexpr uint32_t EscapedTextSize(uint32_t length) { return 4 * length + 1; }

// The first most characters of text, escaped as CopyEscapedText escapes
// them: a text from a client or a store as a line quotes it.
std::string EscapedCut(const std::string& text, uint32_t most);

// A line made as printf makes it, cut at 1023 characters.
std::string FormattedLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads the decimal number a text begins with, as atoi does (leading blanks,
// an optional sign, digits up to the first other character), but without
// overflow: a number outside the signed 32-bit range is held at its end.
int32_t ParseLeadingInt(const char* text);

// A text "0x" and a hexadecimal number, read as scanning it with "0x%X"
// reads it: blanks, a sign and a second "0x" may come before the digits,
// and whatever follows them is ignored; a minus sign negates the number
// within 32 bits. False when no digit follows; fits is false when the
// digits make a number of more than 32 bits (number then holds its low 32).
bool ParseHexText(const char* text, uint32_t* number, bool* fits);

// A dotted IPv4 address, in a buffer of the caller's own.
struct AddressText {
  char text[16];
};

// The dotted form of a network-order address, as inet_ntoa writes it.
AddressText FormatAddress(uint32_t address);

// No address: what ParseAddress reads from a text that is not one, and
// what a lookup gives that finds none.
constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

// The network-order value of a dotted address as inet_addr reads it:
// 0 for an empty text, kNoAddress for a text that is not an address.
uint32_t ParseAddress(const char* text);

// Whether text is a dotted address and nothing else (four decimal numbers
// of 0 to 255 joined by dots, blanks around them allowed); its network-order
// value goes to address. False for every other text, the empty one too.
bool ParseDottedQuad(const char* text, uint32_t* address);

// Byte order of 32-bit addresses: network order to host order and back.
uint32_t NetToHost(uint32_t address);
uint32_t HostToNet(uint32_t address);

// True when address is the network or the broadcast address of the subnet
// that mask gives member (all network order). A subnet of one or two
// addresses (a mask of 31 or 32 bits) has neither.
bool IsSubnetEdge(uint32_t address, uint32_t member, uint32_t mask);
