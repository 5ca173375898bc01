// The one seam between Pelmora's portable service and the operating system.
// Everything that differs between Windows and Linux is declared here and
// implemented once per platform under platform/windows and platform/linux.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// ---- Sockets -------------------------------------------------------------

// A socket handle as the service keeps it; kInvalidSocket when none.
using SocketHandle = intptr_t;
constexpr SocketHandle kInvalidSocket = -1;

// Error codes the service tests for, in the platform's own numbering.
extern const int kErrorAccessDenied;    // raw socket refused (WSAEACCES, EPERM)
extern const int kErrorConnReset;       // ICMP port unreachable on receive
extern const int kErrorMessageTooLong;  // datagram longer than the buffer

// Starts and ends the sockets library (Winsock); no-ops on Linux.
bool SocketsStart();
void SocketsStop();

// The calling thread's last socket error, and setting it back.
int LastSocketError();
void SetLastSocketError(int code);
// The system's text for the calling thread's last error, cut at its first
// line end, in a buffer of the calling thread (at most 511 characters).
const char* LastErrorText();

// Where a received datagram came from, by which interface it arrived and
// to which address it was sent.
struct PacketOrigin {
  uint32_t address;    // source address, network byte order
  uint16_t port;       // source port, host order
  int interfaceIndex;  // the arriving interface; 0 when unknown
  // The datagram's destination, network byte order (a broadcast address
  // for a broadcast); 0 when unknown.
  uint32_t destination;
};

// An IPv4 UDP socket; kInvalidSocket on failure (LastSocketError tells why).
SocketHandle UdpSocketOpen();
// Allows sends to 255.255.255.255.
bool SocketEnableBroadcast(SocketHandle socket);
// Makes each receive tell the interface the datagram arrived by and the
// address it was sent to.
bool SocketEnablePacketInfo(SocketHandle socket);
// Asks for a receive buffer of bytes; the system may cap it (Linux at
// net.core.rmem_max).
bool SocketSetReceiveBuffer(SocketHandle socket, int bytes);
// Binds to a network-order address and a host-order port.
bool SocketBind(SocketHandle socket, uint32_t address, uint16_t port);
// Receives one datagram of at most size bytes. Returns its length, or -1 on
// failure; a datagram longer than size fails with kErrorMessageTooLong.
// origin may be null.
int SocketReceive(SocketHandle socket, void* buffer, int size,
                  PacketOrigin* origin);
// Sends to a network-order address and host-order port; when via names an
// interface, the datagram leaves by that interface (a broadcast reply goes
// back out where its request came in). Returns the bytes sent or -1.
int SocketSendTo(SocketHandle socket, const void* data, int length,
                 uint32_t address, uint16_t port, const PacketOrigin* via);
// One slot of a batch receive: the buffer it fills and what arrived in it.
struct ReceivedDatagram {
  void* buffer;
  int size;             // the buffer's room
  int length;           // the bytes received into it
  bool tooLong;         // the datagram did not fit and is lost (kErrorMessageTooLong)
  PacketOrigin origin;  // as SocketReceive tells it
};
// Waits for one datagram, then takes those already queued behind it, at
// most count, into the slots in their order of arrival. Returns how many
// slots were filled (at least one), or -1 when the socket fails before the
// first (LastSocketError tells why). Linux takes them in one system call;
// Windows takes one datagram a call.
int SocketReceiveBatch(SocketHandle socket, ReceivedDatagram* slots, int count);
// As SocketReceiveBatch, but takes only what is already queued and returns
// 0 when nothing is, without waiting. Windows, where a look is as dear as
// a wait, always returns 0.
int SocketReceiveQueued(SocketHandle socket, ReceivedDatagram* slots, int count);
// The most datagrams one batch call passes to the system.
constexpr int kMostBatched = 64;

// One datagram of a batch send, and how its send went.
struct OutgoingDatagram {
  const void* data;
  int length;
  uint32_t address;         // network byte order
  uint16_t port;            // host order
  const PacketOrigin* via;  // as for SocketSendTo; may be null
  int sent;                 // after the send: the bytes sent, or -1
  int error;                // after the send: the error code when sent is -1
};
// Sends the datagrams in their order, each as SocketSendTo would, and
// fills in how each went; one that fails does not stop the others. Linux
// sends them in one system call while none fails; Windows one a call.
void SocketSendBatch(SocketHandle socket, OutgoingDatagram* datagrams, int count);

// Waits until the socket is readable: 1, 0 on time-out, -1 on failure.
int SocketWaitReadable(SocketHandle socket, uint32_t milliseconds);
// Closes the socket; a receive blocked on it in another thread fails.
void SocketClose(SocketHandle socket);
// Makes a receive blocked on the socket in another thread fail, and every
// later one; the thread then closes the socket with SocketClose once it has
// left. On Linux the socket stays open until then: a descriptor closed
// under a thread that still uses it could be taken by the next one opened.
// On Windows, where only a close ends a blocked receive, it is closed at
// once and that SocketClose has nothing left to do.
void SocketStopReceiving(SocketHandle socket);

// A raw IPv4 ICMP socket (needs administrator rights or CAP_NET_RAW);
// kInvalidSocket on failure, LastSocketError kErrorAccessDenied when refused.
SocketHandle RawIcmpSocketOpen();
// Sets the IP time-to-live of what the socket sends.
bool SocketSetTtl(SocketHandle socket, int ttl);

// The host-order port of a UDP service ("bootps", "bootpc") from the
// system's services list, or defaultPort when it has none. Each call looks
// it up anew.
uint16_t ServicePort(const char* name, uint16_t defaultPort);
// The path of the system's services list, whose stamp tells when a port
// looked up may have changed.
std::string ServicesFilePath();

// ---- This host ----------------------------------------------------------

// The host name, as gethostname gives it; false when it cannot be taken.
bool HostName(char* out, uint32_t size);

// This host's IPv4 addresses (network byte order) in the platform's order:
// the resolver's list for the host name on Windows, the interfaces' addresses
// (loopback left out) on Linux. Returns how many were stored, at most max.
// Each call asks the system anew.
int HostAddresses(uint32_t* out, int max);

// One network interface of this host, as the operator may name it.
struct InterfaceAddress {
  uint32_t address;  // network byte order
  uint32_t mask;     // network byte order
};
struct HostInterface {
  int index;  // as PacketOrigin::interfaceIndex tells it
  // The names an operator may write for it, the one to show first: its
  // name on Linux; its friendly name, then its adapter name, on Windows.
  std::vector<std::string> names;
  std::vector<InterfaceAddress> addresses;  // its IPv4 addresses
};
// The host's interfaces, loopback and those without an address included, in
// the system's order. Each call asks the system anew.
std::vector<HostInterface> HostInterfaces();

// A number that moves whenever the system announces that the host's
// addresses or its name may have changed (netlink and the hostname file on
// Linux, the address change notification on Windows). Where the system
// cannot announce, it moves at every call (Linux); on Windows it also
// moves every second, as Wine never announces.
uint64_t HostStamp();

// A number that moves whenever the system may have changed a heard file
// (see FileStamp) or the host's addresses or name: at each announcement
// heard, at least once a second, and at every call where the host's
// changes cannot be heard (on Windows, at every call).
uint64_t ChangeCount();

// How often the stamp of a store, file or address list may be looked at
// (milliseconds): where a look is a system call of its own it is 0 (every
// batch of requests), under Wine, where each is a round trip to Wine's
// server, a few milliseconds.
extern const uint32_t kLookPeriodMs;

// Whether the service's replies are best sent by a thread of their own.
// Where every socket call is a round trip to another process (Wine's
// server), the send then overlaps the next receive; where the replies of a
// batch leave in one system call (Linux), a hand-over to another thread
// would cost more than the send itself.
extern const bool kRepliesFromOwnThread;

// A millisecond tick count that only moves forward (wraps after 49 days).
uint32_t TickCount();
// The calendar time in seconds since 1970, as the lease table keeps it.
int32_t CalendarSeconds();
// The local calendar time of a time in seconds since 1970.
bool LocalTimeOf(int32_t seconds, struct tm* out);
void SleepMs(uint32_t milliseconds);
uint32_t CurrentThreadId();

// A lock and a condition to wait on, for a queue between two threads. On
// Windows these are the system's slim lock and condition variable, which
// under Wine wait and wake without a round trip to Wine's server (the C++
// library's condition variable costs two for every wake).
class ThreadCondition {
 public:
  ThreadCondition();
  ~ThreadCondition();
  ThreadCondition(const ThreadCondition&) = delete;
  ThreadCondition& operator=(const ThreadCondition&) = delete;

  void Lock();
  void Unlock();
  // Called with the lock held: releases it while waiting to be woken, and
  // holds it again on return (which may also come without a wake).
  void Wait();
  void WakeAll();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Files --------------------------------------------------------------

// The character that separates a path's folders.
extern const char kPathSeparator;

// The size of a regular file, from its metadata alone: the file is not
// opened, so a pipe or a device never blocks the caller. False for anything
// that is not a regular file.
bool RegularFileSize(const char* path, uint64_t* size);

// What a file looked like, to tell whether it may have changed since: a
// file replaced whole has a new identity (Linux), an edit in place a new
// time or size. A missing file has a stamp too (exists false). Where the
// system announces every change of the file (inotify on Linux, for a file
// on a local file system reached without links), the stamp is heard: it
// also counts the changes announced, so that it moves with each.
struct FileStamp {
  bool exists = false;
  uint64_t size = 0;
  int64_t modified = 0;   // nanoseconds since 1970 (in 100 ns steps on Windows)
  uint64_t identity = 0;  // inode and device on Linux; 0 on Windows
  bool heard = false;
  uint64_t changes = 0;   // of a heard stamp
  bool operator==(const FileStamp& other) const {
    return exists == other.exists && size == other.size &&
           modified == other.modified && identity == other.identity &&
           heard == other.heard && changes == other.changes;
  }
};
// The stamp of the file at path, from its metadata alone (it is not opened).
FileStamp StampOfFile(const char* path);
// The calendar time as a file's time would be now, in the same unit.
int64_t FileClockNow();
// The coarsest step in which the platform's file times move, in the same
// unit: two seconds on Linux (FAT), three on Windows (FAT, and a clock
// that a file server may set apart).
extern const int64_t kFileTimeStep;

// True when something exists at path (readable or not).
bool FileExists(const char* path);

// The full path of the running program file; false when it cannot be had.
bool ProgramFilePath(char* out, uint32_t size);

// ---- Settings stores ----------------------------------------------------

// Private-profile (ini) access. IniReadString returns the number of
// characters read into out (0 for a missing file, section or name, and for
// an empty text); a text that a pair of the same quotes (double or single)
// encloses is read without them, as the Windows functions read it, and the
// text is then cut to size - 1 characters. Names keep their quotes.
uint32_t IniReadString(const char* path, const char* section, const char* name,
                       char* out, uint32_t size);
// One value of a batch write into the ini file: its name and its text.
struct IniText {
  std::string name;
  std::string text;
};
// Writes the texts into one section, in order: each replaces the line of its
// name or is added to the section, which is added to the file when missing.
// False when the file could not be read or written: Linux rewrites the file
// once and then leaves it untouched; Windows writes value by value, as its
// private-profile writer does, and stops at the first that fails.
bool IniWriteStrings(const char* path, const char* section,
                     const std::vector<IniText>& values);
// Whether an ini file is at path that the reads above cannot read, and so
// take for an empty one: false when it can be read or nothing is there;
// true, with the system's text of why in error, when it is refused (no
// permission for it or for a folder on the way, on Windows also a lock
// that another program holds) or is a folder, a pipe or a device.
bool IniFileUnreadable(const char* path, std::string* error);
// The names that a section of the ini file holds, as the file spells them,
// in its order; none for a missing file or section.
std::vector<std::string> IniReadNames(const char* path, const char* section);
// The section's names with their texts (each cut as IniReadString cuts it
// for a buffer of 1024), in the file's order.
std::vector<IniText> IniReadSection(const char* path, const char* section);

// The second store below the ini file: the registry's HKEY_LOCAL_MACHINE on
// Windows, a file in the private-profile format on Linux. A text is read as
// it is stored, quotes and all. A read leaves its output untouched and
// returns false when the value is missing or longer than the output. On
// Windows a read takes the value's raw bytes whatever its registry type,
// so a shorter value fills the first bytes only.
// A number: on Linux the text read as atoi would, held at 32 bits.
bool SecondStoreReadNumber(const char* keyPath, const char* name, int32_t* number);
// A text of at most size bytes with its terminating zero (on Windows, what
// the value holds: a text stored without a zero is not terminated).
bool SecondStoreReadText(const char* keyPath, const char* name, char* out,
                         uint32_t size);
// A value that the second store holds as a text: a REG_SZ value on Windows
// (cut to end with a zero within size bytes), any value of the Linux store
// file. False for a missing value, a value of another type (a REG_DWORD)
// and a text longer than out.
bool SecondStoreReadStoredText(const char* keyPath, const char* name, char* out,
                               uint32_t size);
// Whether the second store holds keyPath but cannot be read, which its
// reads take for missing values: on Linux the store file, as
// IniFileUnreadable tells; on Windows a key that exists but may not be
// opened for reading. error as for IniFileUnreadable.
bool SecondStoreUnreadable(const char* keyPath, std::string* error);
// One value of a batch write into the second store: a 32-bit number
// (REG_DWORD) or a text (REG_SZ), by name.
struct StoreValue {
  std::string name;
  bool isNumber;
  int32_t number;
  std::string text;
  static StoreValue Number(std::string name, int32_t number) {
    return {std::move(name), true, number, std::string()};
  }
  static StoreValue Text(std::string name, std::string text) {
    return {std::move(name), false, 0, std::move(text)};
  }
};
// Writes the values under keyPath, in order, creating the key when it is
// missing; false when one could not be written (on Linux the store file is
// then untouched).
bool SecondStoreWriteValues(const char* keyPath,
                            const std::vector<StoreValue>& values);
// Where the second store keeps keyPath, as the operator would look for it:
// the registry key's full name on Windows, the store file's path on Linux.
std::string SecondStoreLocation(const char* keyPath);
// The names of the values under keyPath; none when the key is missing.
std::vector<std::string> SecondStoreNames(const char* keyPath);
// The stamp of what the second store holds under keyPath: the store file's
// on Linux; on Windows the key's last write time (as modified) and its
// number of values (as size), exists false when the key is missing.
FileStamp SecondStoreStamp(const char* keyPath);
