#include "platform/append_file.h"

#include <windows.h>

#include "platform/error_text.h"

namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

bool AppendFileOpen(const char* path, FileHandle* file, uint64_t* size, std::string* error) {
  // Readers may hold the file open, and may even rename or delete it.
  const HANDLE handle = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER length = {};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &length)) {
    *error = LastErrorText();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return false;
  }
  *file = reinterpret_cast<FileHandle>(handle);
  *size = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool AppendFileWrite(FileHandle file, const char* data, size_t size, std::string* error) {
  while (size > 0) {
    // WriteFile counts in 32 bits, so a longer text goes in pieces of at most 1 GiB: 2.5 GiB as 1,
    // 1 and 0.5.
    const DWORD piece = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(Native(file), data, piece, &written, nullptr) || written == 0) {
      *error = LastErrorText();
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool FileRenameOver(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}
