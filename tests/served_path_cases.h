// The path tricks that a client's name may play on a server that sends
// files from a folder, one table for TFTP and HTTP alike: each name, and
// what it gets, by TFTP's error codes (0: the file's bytes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ServedPathCase {
  std::string name;
  std::string bytes;  // what is served; empty when refused
  uint16_t code;
  std::string reason;
};

extern const char kServedSecret[];

// A served folder with a secret file beside it, in base:
//   base/secret.txt, base/root/boot.0, base/root/sub/inner.bin
void MakeServedFolder(const std::filesystem::path& base);

// The tricks that the text of a name plays, on every platform.
std::vector<ServedPathCase> NameTrickCases(const std::filesystem::path& base);

#if defined(__linux__)
// The tricks that only the opened file tells, made in the folder: links
// that lead out, and files that are not regular.
std::vector<ServedPathCase> LinkTrickCases(const std::filesystem::path& base);
#endif
