// Where a TFTP transfer takes its bytes from: the open file, or in tests a
// stand-in that can shrink or vanish at will.
#pragma once

#include <cstdint>

#include "platform/file_access.h"

class TftpSource {
 public:
  virtual ~TftpSource() = default;
  // Reads up to size bytes at offset: the bytes read, fewer only at the
  // end, or -1 on failure.
  virtual int ReadAt(uint64_t offset, uint8_t* buffer, int size) = 0;
  // How the file stands now; false when that cannot be told.
  virtual bool State(OpenFileState* state) = 0;
};

// An open file as a source; it closes the file when it goes.
class OpenFileSource : public TftpSource {
 public:
  explicit OpenFileSource(FileHandle file) : file_(file) {}
  ~OpenFileSource() override { FileClose(file_); }
  OpenFileSource(const OpenFileSource&) = delete;
  OpenFileSource& operator=(const OpenFileSource&) = delete;

  int ReadAt(uint64_t offset, uint8_t* buffer, int size) override {
    return FileReadAt(file_, offset, buffer, size);
  }
  bool State(OpenFileState* state) override { return FileStateOf(file_, state); }

 private:
  FileHandle file_;
};
