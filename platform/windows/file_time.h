// The system's file times in the unit of FileStamp::modified.
#pragma once

#include <windows.h>

#include <cstdint>

int64_t NanosecondsSince1970(const FILETIME& time);
