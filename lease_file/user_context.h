// The user_context column: a JSON object that holds what Pelmora keeps of a
// lease beyond Kea's own columns, {"pelmora-allocated":<seconds>}, the time
// the address was offered to its client.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The object for allocatedAt; empty when it is 0 (nothing to keep).
std::string FormatUserContext(int64_t allocatedAt);

// Reads an unescaped user_context: empty, or a JSON object whose other
// members are passed over; allocatedAt is its "pelmora-allocated" member
// (the last one, when it comes twice), 0 without one. False for a text that
// is not one JSON object, or whose "pelmora-allocated" is not a whole
// number from 0 to 2^63 - 1. Nesting deeper than 32 levels is refused.
bool ReadUserContext(std::string_view text, int64_t* allocatedAt);
