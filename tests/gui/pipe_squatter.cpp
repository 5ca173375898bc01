// A plain program that makes \\.\pipe\pelmora before any service does, for
// gui.service_window (test_service_window.py): it serves the pipe as the
// service would, with a hello and a line of its own for any window that
// trusts it, and prints what happens (a line each, flushed at once):
//
//   pipe_squatter SECONDS
//       "listening as process ID" once the pipe is made, then the pipe's
//       own lines ("Pipe client 1 connected", "Pipe client 1 left"); it
//       ends after SECONDS. Exit code 1 when the pipe cannot be made.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "operator_pipe/pipe_server.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  PipeServer pipe;
  PipeServerConfig config;
  config.log = [](uint32_t, const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
  };
  std::string error;
  if (!pipe.Start(std::move(config), &error)) {
    std::printf("no pipe: %s\n", error.c_str());
    return 1;
  }
  pipe.PublishLine("A line of the program that made the pipe first");
  std::printf("listening as process %lu\n", GetCurrentProcessId());
  std::fflush(stdout);
  SleepMs(static_cast<uint32_t>(seconds) * 1000);
  pipe.Stop();
  return 0;
}
