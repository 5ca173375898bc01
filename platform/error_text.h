// The system's text for what went wrong last, for the alerts and the log.
#pragma once

// The system's text for the calling thread's last error, cut at its first
// line end, in a buffer of the calling thread (at most 511 characters).
const char* LastErrorText();
