// The operator's window, as the service sees it: where log lines, alerts,
// close requests and news of the lease table go. Each front end implements
// it (the Windows dialog, the Linux console host), and so do the tests.
#pragma once

#include <cstdint>

// A window of the operator's window tree (the service window, the dialog or
// one of its controls), or null. The service passes it through unchanged.
using WindowHandle = void*;

// Shows one log line in the log pane above window; dropped when there is none.
void WindowLogLine(WindowHandle window, const char* line);
// Shows the log lines the calling thread logged since its last flush, where
// a front end holds them to write several at once. The service thread
// flushes before it waits for the next batch of requests (and at least
// every few milliseconds while they keep coming), and before a probe waits.
void WindowFlushLog();
// Shows a modal alert owned by window (null: no owner); returns the button.
int WindowAlert(WindowHandle owner, const char* text, const char* caption,
                unsigned style);
// Shows the same alert without waiting for it to be closed: the service
// thread tells of a failure that it goes on despite.
void WindowAlertLater(WindowHandle owner, const char* text, const char* caption,
                      unsigned style);
// Queues a close request for window; it is handled after the current step.
void WindowPostClose(WindowHandle window);
// Tells the lease list above window that the lease table changed.
void WindowRefreshLeaseList(WindowHandle window);
// Waits up to milliseconds on the window's own thread while it goes on
// serving what other threads send it, so that a thread which waits for the
// service to be free never stops the window.
void WindowWaitServingMessages(uint32_t milliseconds);
