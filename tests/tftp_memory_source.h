// A TFTP source held in memory, for tests: its bytes can shrink, its reads
// fail, and it can be marked removed, at any moment.
#pragma once

#include <cstring>
#include <string>

#include "tftp/tftp_source.h"

struct MemorySource : TftpSource {
  explicit MemorySource(std::string text) : bytes(std::move(text)) {}

  int ReadAt(uint64_t offset, uint8_t* buffer, int size) override {
    ++reads;
    if (failing) return -1;
    if (offset >= bytes.size()) return 0;
    const size_t length = std::min(static_cast<size_t>(size), bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, length);
    return static_cast<int>(length);
  }
  bool State(OpenFileState* state) override {
    state->size = bytes.size();
    state->removed = removed;
    return true;
  }

  std::string bytes;
  bool removed = false;
  bool failing = false;
  int reads = 0;
};
