// A file that text is appended to, for a log: opened for appending, made
// when missing, shared with readers (an operator's viewer), and renamed
// aside when it is rotated. Mechanism only: what is written and when the
// file is rotated is the caller's. Closed with FileClose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_access.h"

// Opens path for appending, creating it when missing; *size is its size.
// False, with the system's text of why in error, when it cannot be opened.
// Opening a FIFO waits for its reader, as writing to it waits for room:
// the caller does either on a thread that may wait.
bool AppendFileOpen(const char* path, FileHandle* file, uint64_t* size, std::string* error);

// Appends every byte, however the system splits the write; false when it
// fails (error holds why).
bool AppendFileWrite(FileHandle file, const char* data, size_t size, std::string* error);

// Renames from to `to`, replacing what is there; false (nothing renamed)
// when from is missing or the rename is refused.
bool FileRenameOver(const char* from, const char* to);
