// Linux side of the seam: the text of errno.
#include "platform/error_text.h"

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <cstring>

const char* LastErrorText() {
  const int error = errno;
  thread_local char text[512];
  char scratch[512];
  std::snprintf(text, sizeof text, "%s", strerror_r(error, scratch, sizeof scratch));
  text[std::strcspn(text, "\r\n")] = '\0';
  return text;
}
