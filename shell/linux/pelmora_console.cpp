// pelmora: the DHCP service on Linux, without the dialog. It reads
// pelmora.ini beside the program file, or the file that --ini names, prints the log to standard output and
// alerts to standard error, prints the lease list on SIGUSR1 as soon as no
// request holds the service, and stops on SIGINT or SIGTERM at once, also
// in the middle of a request. A close request during start ends it with
// status 1; a wrong command line ends it with status 2 before anything is
// opened.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/event_log.h"
#include "base/text.h"
#include "config/settings_store.h"
#include "leases/lease_table.h"
#include "service/service_lock.h"
#include "service/service_loop.h"
#include "pelmora_version.h"
#include "shell/lease_list.h"
#include "shell/linux/command_line.h"
#include "shell/linux/console_window.h"
#include "shell/service_start.h"

namespace {

ConsoleWindow Console;

// How long the main loop waits for a signal: while a lease list is asked
// for and the service is busy, it looks again soon.
const struct timespec kSignalWait = {0, 100 * 1000 * 1000};
const struct timespec kLeaseListRetry = {0, 5 * 1000 * 1000};

void AppendLeaseRow(std::string& list, const char* allocated, const char* ip,
                    const char* mac, const char* renew) {
  char line[128];
  std::snprintf(line, sizeof line, "%s%-16s%-16s%-19s%s", list.empty() ? "" : "\n",
                allocated, ip, mac, renew);
  list += line;
}

// A request may hold the service for seconds while it probes; the list is
// not waited for then, so that a stop request is still taken at once.
// False when the service is busy. The list goes out in one write, whole
// among the log lines.
bool PrintLeaseListIfFree() {
  if (!TryLockService()) return false;
  const std::vector<LeaseEntry> leases = LeaseListSnapshot();
  UnlockService();
  std::string list;
  AppendLeaseRow(list, LeaseListColumns[0].title, LeaseListColumns[1].title,
                 LeaseListColumns[2].title, LeaseListColumns[3].title);
  for (const LeaseEntry& lease : leases) {
    const LeaseListRow row = FormatLeaseRow(lease);
    AppendLeaseRow(list, row.cells[0], row.cells[1], row.cells[2], row.cells[3]);
  }
  ConsoleWriteLine(list.c_str());
  return true;
}

// Closes the service and gives its thread a second to leave its loop. A
// thread still inside a request (a probe) is not waited for longer: the
// process ends without the destructors of the tables that thread still uses.
int Stop(int status) {
  CloseService(&Service);
  const uint32_t start = TickCount();
  while (!Service.stopped && TickCount() - start < 1000) SleepMs(10);
  if (!Service.stopped) {
    ConsoleWriteHeldLines();
    std::_Exit(status);
  }
  return status;
}

int Serve(const CommandLine& line) {
  LogThreshold = 10;
  if (line.iniPath.empty())
    ResolveIniPath("pelmora.ini", IniPath);
  else
    CopyText(IniPath, sizeof IniPath, line.iniPath.c_str());

  // A reader of the output that goes away (pelmora | head) costs the lines
  // that follow, not the service.
  signal(SIGPIPE, SIG_IGN);

  // The signals are taken by the main loop alone, the service thread
  // inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  LeaseLogWindow = Console.handle();
  StartDhcpService(Console.handle());

  bool leaseListAsked = false;
  for (;;) {
    if (Console.closeRequested) return Stop(1);
    if (leaseListAsked && PrintLeaseListIfFree()) leaseListAsked = false;
    const int signal =
        sigtimedwait(&signals, nullptr, leaseListAsked ? &kLeaseListRetry : &kSignalWait);
    if (signal == SIGUSR1) leaseListAsked = true;
    if (signal == SIGINT || signal == SIGTERM) return Stop(0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.action) {
    case ConsoleAction::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case ConsoleAction::kVersion:
      std::printf("pelmora %s\n", PELMORA_VERSION);
      return 0;
    case ConsoleAction::kUsageError:
      std::fprintf(stderr, "pelmora: %s\n\n%s", line.error.c_str(), UsageText().c_str());
      return 2;
    case ConsoleAction::kServe:
      break;
  }
  return Serve(line);
}
