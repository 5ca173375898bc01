// Stamps of files whose changes inotify announces; used by StampOfFile.
#pragma once

#include "platform/files.h"

// The stamp of the file at path, heard rather than looked up: false when
// the file cannot be heard here (its folder missing or reached through a
// symbolic link, the file a link itself, a file system whose changes may
// come from elsewhere), and the caller then stats it.
bool HeardStampOfFile(const char* path, FileStamp* stamp);
