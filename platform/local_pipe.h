// A local stream between the service and its window, none of whose calls
// waits but a connect to a full listener: on Windows a named pipe
// (\\.\pipe\NAME) that only SYSTEM and the Administrators group may open
// and no remote client reaches, driven by overlapped I/O; on Linux a
// unix-domain stream socket at a path, mode 0600. One thread drives a
// listener and its pipes: it waits for any of them with LocalPipeWait,
// then tries what it wants of each.
#pragma once

#include <cstdint>
#include <string>

// The pipe's name on Windows; on Linux a path is given in its place.
extern const char kServicePipeName[];  // "\\.\pipe\pelmora"

struct LocalPipeListener;  // where clients connect
struct LocalPipe;          // one connection, either end
struct LocalPipeWaker;     // ends a LocalPipeWait from another thread

// Opens the listener; null, with the system's reason in *error, when it
// cannot (on Linux also when another process listens at the path; a path
// left by one that ended is taken over). It holds at least two clients
// that connect before it takes any, so that one that connects right after
// another never finds it full.
LocalPipeListener* LocalPipeListen(const char* name, std::string* error);
// A client that has connected, or null when none waits now.
LocalPipe* LocalPipeAccept(LocalPipeListener* listener);
// Closes it; connections taken from it stay open.
void LocalPipeListenerClose(LocalPipeListener* listener);
// How the listener's access is set: on Windows the descriptor of the pipe
// as the system reports it (its DACL in SDDL), on Linux the socket file's
// mode in octal ("0600").
std::string LocalPipeAccess(LocalPipeListener* listener);

// Connects to a listener; null, with the reason in *error, when none
// listens or it refuses this user. While clients that came at once have
// taken all the listener holds for them (on Windows its waiting
// instances, on Linux its backlog), it tries again until the listener
// takes some, for up to 2 s: the only call here that may wait.
LocalPipe* LocalPipeConnect(const char* name, std::string* error);
// The process that listens at the other end of a pipe that connected, as
// the system tells it: any local program may have made a pipe of that
// name first. 0 when the system cannot tell.
uint32_t LocalPipeServerProcess(LocalPipe* pipe);

// Takes what has arrived, at most size bytes: the count (more than 0), 0
// when nothing has, -1 once the other end has gone or the pipe failed.
int LocalPipeRead(LocalPipe* pipe, void* buffer, int size);
// Takes what the pipe can take now, at most size bytes: the count (0 when
// it is full), -1 once the other end has gone or the pipe failed. On
// Windows the bytes taken are copied and written while the caller goes on.
int LocalPipeWrite(LocalPipe* pipe, const void* data, int size);
// Whether every byte taken has been handed to the system (on Windows, no
// write of it in flight).
bool LocalPipeFlushed(LocalPipe* pipe);
// Closes it at once; what was taken and not yet flushed is lost. On
// Windows a listener's pipe also throws away what its client has not read
// yet, and the client's next write or read finds the pipe broken; on
// Linux the other end still reads what was sent to it.
void LocalPipeClose(LocalPipe* pipe);

LocalPipeWaker* LocalPipeWakerOpen();
void LocalPipeWakerClose(LocalPipeWaker* waker);
// Makes the waker's next (or current) LocalPipeWait return; any thread.
void LocalPipeWake(LocalPipeWaker* waker);

// Waits until a client may be waiting on listener (may be null), one of
// the count pipes has something to read or has gone, one whose writes[i]
// is set can take more, the waker is woken, or milliseconds pass. It may
// also return early; the caller then tries each and finds nothing.
void LocalPipeWait(LocalPipeWaker* waker, LocalPipeListener* listener,
                   LocalPipe* const* pipes, const bool* writes, int count,
                   uint32_t milliseconds);
