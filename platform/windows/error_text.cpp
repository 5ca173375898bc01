// Windows side of the seam: the system's text of the thread's last error.
#include "platform/error_text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// The error is read before the thread's buffer is touched: reaching a
// thread_local goes through TlsGetValue, which clears the last error.
const char* LastErrorText() {
  const DWORD error = GetLastError();
  thread_local char text[512];
  text[0] = '\0';
  char* message = nullptr;
  // Inserts are ignored: there are no arguments for a text that wants some.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0x400, reinterpret_cast<char*>(&message), 0, nullptr);
  if (length != 0 && message != nullptr) std::snprintf(text, sizeof text, "%s", message);
  if (message != nullptr) LocalFree(message);
  text[std::strcspn(text, "\r\n")] = '\0';
  return text;
}
