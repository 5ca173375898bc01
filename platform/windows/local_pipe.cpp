// Windows side of the local pipe: a named pipe in byte mode with
// overlapped I/O. Each connection keeps one read in flight into a buffer
// of its own and at most one write from a copy of the bytes it took, so
// that a call only looks at how they went; the wait is on their events.
// The listener keeps two instances waiting for a client (an overlapped
// ConnectNamedPipe each) and makes the next when one connects, so that a
// client that opens right after another finds one; a client that finds
// every instance taken waits for the next, a bounded time.
#include "platform/local_pipe.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

const char kServicePipeName[] = "\\\\.\\pipe\\pelmora";

namespace {

// SYSTEM and the Administrators group, all access; no one else, and no
// entry inherited.
const char kPipeAccess[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)";
constexpr DWORD kPipeBuffer = 64 * 1024;
// A read takes as much as the pipe's buffer holds: under Wine each read is
// a round trip to its server, and a window takes a lease list of
// megabytes several times a second from a busy service.
constexpr int kReadRoom = kPipeBuffer;
constexpr int kMostWritten = 64 * 1024;
// Instances that wait for clients at once: one for the next client, one to
// spare while the first is taken and its successor made.
constexpr int kWaitingInstances = 2;
// How long a client waits for an instance while every one is taken.
constexpr DWORD kBusyWaitMs = 2000;

std::string SystemText(DWORD code) {
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                 text, sizeof text, nullptr);
  std::string reason = text;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason.empty() ? "error " + std::to_string(code) : reason;
}

HANDLE ManualEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

}  // namespace

struct LocalPipe {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool server = false;
  bool failed = false;
  OVERLAPPED reading = {};
  bool readInFlight = false;
  char readRoom[kReadRoom];
  int readStart = 0, readEnd = 0;  // what arrived and is not yet taken
  OVERLAPPED writing = {};
  bool writeInFlight = false;
  std::vector<char> written;
};

// An instance a client may take.
struct WaitingInstance {
  HANDLE handle = INVALID_HANDLE_VALUE;
  OVERLAPPED connecting = {};
  bool connected = false;  // it has its client
};

struct LocalPipeListener {
  std::string name;
  PSECURITY_DESCRIPTOR access = nullptr;
  WaitingInstance waiting[kWaitingInstances];
};

struct LocalPipeWaker {
  HANDLE event;
};

namespace {

void StartRead(LocalPipe* pipe) {
  if (pipe->failed || pipe->readInFlight || pipe->readStart < pipe->readEnd) return;
  ResetEvent(pipe->reading.hEvent);
  pipe->readStart = pipe->readEnd = 0;
  if (ReadFile(pipe->handle, pipe->readRoom, kReadRoom, nullptr, &pipe->reading) ||
      GetLastError() == ERROR_IO_PENDING)
    pipe->readInFlight = true;
  else
    pipe->failed = true;
}

// Takes the outcome of the read in flight once it is done.
void LookAtRead(LocalPipe* pipe) {
  if (!pipe->readInFlight) return;
  DWORD got = 0;
  if (GetOverlappedResult(pipe->handle, &pipe->reading, &got, FALSE)) {
    pipe->readInFlight = false;
    pipe->readEnd = static_cast<int>(got);
  } else if (GetLastError() == ERROR_MORE_DATA) {
    pipe->readInFlight = false;
    pipe->readEnd = static_cast<int>(got);
  } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
    pipe->readInFlight = false;
    pipe->failed = true;
  }
}

// Takes the outcome of the write in flight once it is done.
void LookAtWrite(LocalPipe* pipe) {
  if (!pipe->writeInFlight) return;
  DWORD sent = 0;
  if (GetOverlappedResult(pipe->handle, &pipe->writing, &sent, FALSE)) {
    pipe->writeInFlight = false;
  } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
    pipe->writeInFlight = false;
    pipe->failed = true;
  }
}

LocalPipe* WrapPipe(HANDLE handle, bool server) {
  LocalPipe* pipe = new LocalPipe;
  pipe->handle = handle;
  pipe->server = server;
  pipe->reading.hEvent = ManualEvent();
  pipe->writing.hEvent = ManualEvent();
  StartRead(pipe);
  return pipe;
}

// A new instance for the next client, its connect in flight. The first
// one must be the first of its name: a program that made the pipe before
// the service would otherwise hear its windows.
bool WaitForClient(LocalPipeListener* listener, WaitingInstance* instance, bool first) {
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, listener->access, FALSE};
  instance->handle = CreateNamedPipeA(
      listener->name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
  if (instance->handle == INVALID_HANDLE_VALUE) return false;
  ResetEvent(instance->connecting.hEvent);
  instance->connected = false;
  if (ConnectNamedPipe(instance->handle, &instance->connecting)) {
    instance->connected = true;
  } else if (GetLastError() == ERROR_PIPE_CONNECTED) {
    instance->connected = true;  // the client came between the create and the connect
    SetEvent(instance->connecting.hEvent);
  } else if (GetLastError() != ERROR_IO_PENDING) {
    CloseHandle(instance->handle);
    instance->handle = INVALID_HANDLE_VALUE;
    return false;
  }
  return true;
}

// Whether the instance has its client; one whose client left before it
// was taken is spent and made again.
bool HasClient(LocalPipeListener* listener, WaitingInstance* instance) {
  if (instance->handle == INVALID_HANDLE_VALUE && !WaitForClient(listener, instance, false))
    return false;
  if (instance->connected) return true;
  DWORD unused = 0;
  if (GetOverlappedResult(instance->handle, &instance->connecting, &unused, FALSE)) return true;
  if (GetLastError() != ERROR_IO_INCOMPLETE) {
    CloseHandle(instance->handle);
    instance->handle = INVALID_HANDLE_VALUE;
    WaitForClient(listener, instance, false);
  }
  return false;
}

}  // namespace

LocalPipeListener* LocalPipeListen(const char* name, std::string* error) {
  LocalPipeListener* listener = new LocalPipeListener;
  listener->name = name;
  for (WaitingInstance& instance : listener->waiting) instance.connecting.hEvent = ManualEvent();
  bool made = ConvertStringSecurityDescriptorToSecurityDescriptorA(
      kPipeAccess, SDDL_REVISION_1, &listener->access, nullptr);
  for (int i = 0; made && i < kWaitingInstances; ++i)
    made = WaitForClient(listener, &listener->waiting[i], i == 0);
  if (!made) {
    *error = SystemText(GetLastError());
    LocalPipeListenerClose(listener);
    return nullptr;
  }
  return listener;
}

LocalPipe* LocalPipeAccept(LocalPipeListener* listener) {
  for (WaitingInstance& instance : listener->waiting) {
    if (!HasClient(listener, &instance)) continue;
    LocalPipe* pipe = WrapPipe(instance.handle, true);
    instance.handle = INVALID_HANDLE_VALUE;
    WaitForClient(listener, &instance, false);
    return pipe;
  }
  return nullptr;
}

void LocalPipeListenerClose(LocalPipeListener* listener) {
  if (listener == nullptr) return;
  for (WaitingInstance& instance : listener->waiting) {
    if (instance.handle != INVALID_HANDLE_VALUE) {
      CancelIoEx(instance.handle, &instance.connecting);
      DWORD unused = 0;
      GetOverlappedResult(instance.handle, &instance.connecting, &unused, TRUE);
      CloseHandle(instance.handle);
    }
    CloseHandle(instance.connecting.hEvent);
  }
  if (listener->access != nullptr) LocalFree(listener->access);
  delete listener;
}

std::string LocalPipeAccess(LocalPipeListener* listener) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  const DWORD result = GetSecurityInfo(listener->waiting[0].handle, SE_KERNEL_OBJECT,
                                       DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                       nullptr, &descriptor);
  if (result != ERROR_SUCCESS) return SystemText(result);
  char* text = nullptr;
  std::string access;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    access = text;
    LocalFree(text);
  } else {
    access = SystemText(GetLastError());
  }
  LocalFree(descriptor);
  return access;
}

LocalPipe* LocalPipeConnect(const char* name, std::string* error) {
  const DWORD began = GetTickCount();
  for (;;) {
    // Identification only: the service may learn who connects, never act
    // as this user.
    const HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
                                          SECURITY_IDENTIFICATION,
                                      nullptr);
    if (handle != INVALID_HANDLE_VALUE) return WrapPipe(handle, false);
    const DWORD failure = GetLastError();
    const DWORD waited = GetTickCount() - began;
    // Every instance taken by clients that came at once: the listener
    // makes the next as it takes each, and the waiters race for it.
    if (failure != ERROR_PIPE_BUSY || waited >= kBusyWaitMs) {
      *error = SystemText(failure);
      return nullptr;
    }
    WaitNamedPipeA(name, kBusyWaitMs - waited);
  }
}

uint32_t LocalPipeServerProcess(LocalPipe* pipe) {
  ULONG process = 0;
  return GetNamedPipeServerProcessId(pipe->handle, &process) ? process : 0;
}

int LocalPipeRead(LocalPipe* pipe, void* buffer, int size) {
  LookAtRead(pipe);
  if (pipe->readStart < pipe->readEnd) {
    const int taken = std::min(size, pipe->readEnd - pipe->readStart);
    std::memcpy(buffer, pipe->readRoom + pipe->readStart, static_cast<size_t>(taken));
    pipe->readStart += taken;
    StartRead(pipe);
    return taken;
  }
  if (pipe->readInFlight) return 0;
  StartRead(pipe);
  return pipe->failed ? -1 : 0;
}

int LocalPipeWrite(LocalPipe* pipe, const void* data, int size) {
  LookAtWrite(pipe);
  if (pipe->failed) return -1;
  if (pipe->writeInFlight || size <= 0) return 0;
  const int taken = std::min(size, kMostWritten);
  pipe->written.assign(static_cast<const char*>(data), static_cast<const char*>(data) + taken);
  ResetEvent(pipe->writing.hEvent);
  if (WriteFile(pipe->handle, pipe->written.data(), static_cast<DWORD>(taken), nullptr,
                &pipe->writing) ||
      GetLastError() == ERROR_IO_PENDING) {
    pipe->writeInFlight = true;
    return taken;
  }
  pipe->failed = true;
  return -1;
}

bool LocalPipeFlushed(LocalPipe* pipe) {
  LookAtWrite(pipe);
  return !pipe->writeInFlight;
}

void LocalPipeClose(LocalPipe* pipe) {
  if (pipe == nullptr) return;
  // The buffers must outlive the I/O that fills or drains them.
  CancelIoEx(pipe->handle, nullptr);
  DWORD unused = 0;
  if (pipe->readInFlight) GetOverlappedResult(pipe->handle, &pipe->reading, &unused, TRUE);
  if (pipe->writeInFlight) GetOverlappedResult(pipe->handle, &pipe->writing, &unused, TRUE);
  if (pipe->server) DisconnectNamedPipe(pipe->handle);
  CloseHandle(pipe->handle);
  CloseHandle(pipe->reading.hEvent);
  CloseHandle(pipe->writing.hEvent);
  delete pipe;
}

LocalPipeWaker* LocalPipeWakerOpen() {
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event == nullptr ? nullptr : new LocalPipeWaker{event};
}

void LocalPipeWakerClose(LocalPipeWaker* waker) {
  if (waker == nullptr) return;
  CloseHandle(waker->event);
  delete waker;
}

void LocalPipeWake(LocalPipeWaker* waker) { SetEvent(waker->event); }

void LocalPipeWait(LocalPipeWaker* waker, LocalPipeListener* listener,
                   LocalPipe* const* pipes, const bool* writes, int count,
                   uint32_t milliseconds) {
  std::vector<HANDLE> events;
  events.push_back(waker->event);
  if (listener != nullptr)
    for (const WaitingInstance& instance : listener->waiting)
      if (instance.handle != INVALID_HANDLE_VALUE) events.push_back(instance.connecting.hEvent);
  for (int i = 0; i < count; ++i) {
    LocalPipe* pipe = pipes[i];
    // An I/O that is done, bytes already here, or a pipe that failed are
    // news at once, with no wait on their events.
    LookAtRead(pipe);
    LookAtWrite(pipe);
    if (pipe->failed || pipe->readStart < pipe->readEnd) return;
    if (pipe->readInFlight) events.push_back(pipe->reading.hEvent);
    if (writes[i] && pipe->writeInFlight) events.push_back(pipe->writing.hEvent);
    if (writes[i] && !pipe->writeInFlight) return;
  }
  if (events.size() > MAXIMUM_WAIT_OBJECTS) events.resize(MAXIMUM_WAIT_OBJECTS);
  WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE,
                         milliseconds == UINT32_MAX ? INFINITE : milliseconds);
}
