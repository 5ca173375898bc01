// The one seam between Pelmora's portable service and the operating system.
// Everything that differs between Windows and Linux is declared here and
// implemented once per platform under platform/windows and platform/linux.
#pragma once

#include <cstdint>

// ---- Sockets -------------------------------------------------------------

// A socket handle as the service keeps it; kInvalidSocket when none.
using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Error codes the service tests for, in the platform's own numbering.
extern const int kErrorAccessDenied;   // raw socket refused (WSAEACCES, EPERM/EACCES)
extern const int kErrorConnReset;      // ICMP port unreachable reported on receive
extern const int kErrorMessageTooLong; // datagram longer than the buffer

// Starts and ends the sockets library (Winsock); no-ops on Linux.
bool SocketsStart();
void SocketsStop();

// The calling thread's last socket error, and setting it back.
int LastSocketError();
void SetLastSocketError(int code);

// ---- This host ----------------------------------------------------------

// The host name, as gethostname gives it; false when it cannot be taken.
bool HostName(char* out, uint32_t size);

// This host's IPv4 addresses (network byte order) in the platform's order:
// the resolver's list for the host name on Windows, the interfaces' addresses
// (loopback left out) on Linux. Returns how many were stored, at most max.
int HostAddresses(uint32_t* out, int max);

// A millisecond tick count that only moves forward (wraps after 49 days).
uint32_t TickCount();
void SleepMs(uint32_t milliseconds);
uint32_t CurrentThreadId();

// ---- Files --------------------------------------------------------------

// The character that separates a path's folders.
extern const char kPathSeparator;

// Opens a file for reading (other readers allowed) and tells its size.
// False when it cannot be opened; the file is closed again either way.
bool ReadableFileSize(const char* path, uint64_t* size);

// The full path of the running program file; false when it cannot be had.
bool ProgramFilePath(char* out, uint32_t size);

// ---- Settings stores ----------------------------------------------------

// Private-profile (ini) access. IniReadString returns the number of
// characters read into out (0 for a missing file, section or name, and for
// an empty text); the text is cut to size - 1 characters.
uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size);
bool IniWriteString(const char* path, const char* section, const char* name,
                    const char* value);

// The second store below the ini file: the registry's HKEY_LOCAL_MACHINE on
// Windows, a file in the private-profile format on Linux. A read copies at
// most size bytes of the value into field and leaves field untouched when
// the value is missing or longer than size. A write creates the key when it
// is missing. type is 1 for a text, 4 for a 32-bit number.
bool SecondStoreRead(const char* keyPath, const char* name, void* field,
                     uint32_t size, int type);
bool SecondStoreWrite(const char* keyPath, const char* name, const void* value,
                      uint32_t size, int type);

// ---- The operator's window ----------------------------------------------

// A window of the operator's window tree (the service window, the dialog or
// one of its controls), or null. The service passes it through unchanged.
using WindowHandle = void*;

// Shows one log line in the log pane above window; dropped when there is none.
void WindowLogLine(WindowHandle window, const char* line);
// Shows a modal alert owned by window (null: no owner); returns the button.
int WindowAlert(WindowHandle owner, const char* text, const char* caption,
                unsigned style);
// Queues a close request for window; it is handled after the current step.
void WindowPostClose(WindowHandle window);
// Sets the text of a settings field of the dialog above window.
void WindowSetFieldText(WindowHandle window, int control, const char* text);
// Rebuilds the lease list above window from the lease table.
void WindowRefreshLeaseList(WindowHandle window);
