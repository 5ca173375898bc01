#include "shell/linux/local_time.h"

#include <time.h>

std::string LocalDateTime(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm local = {};
  char text[32] = "";
  if (localtime_r(&time, &local) != nullptr)
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}
