// Calendar seconds as a local date and time, "YYYY-MM-DD hh:mm:ss", the
// form of the console host's time stamps and of the expiry that --leases
// prints.
#pragma once

#include <cstdint>
#include <string>

std::string LocalDateTime(int64_t seconds);
