// pelmora: the DHCP service on Linux, without the dialog. It reads
// pelmora.ini beside the program file, prints the log to standard output and
// alerts to standard error, prints the lease list on SIGUSR1, and stops on
// SIGINT or SIGTERM. A close request during start ends it with status 1.
#include <signal.h>

#include <cstdio>
#include <mutex>

#include "config/settings_store.h"
#include "leases/lease_table.h"
#include "platform/linux/console_window.h"
#include "service/event_log.h"
#include "service/service_lock.h"
#include "service/service_loop.h"
#include "shell/lease_list.h"
#include "shell/service_start.h"

namespace {

ConsoleWindow Console;

void PrintLeaseList() {
  std::vector<LeaseEntry> leases;
  {
    ServiceLockHold hold(true);
    leases = LeaseListSnapshot();
  }
  std::printf("%-16s%-16s%-19s%s\n", LeaseListColumns[0].title,
              LeaseListColumns[1].title, LeaseListColumns[2].title,
              LeaseListColumns[3].title);
  for (const LeaseEntry& lease : leases) {
    const LeaseListRow row = FormatLeaseRow(lease);
    std::printf("%-16s%-16s%-19s%s\n", row.cells[0], row.cells[1], row.cells[2],
                row.cells[3]);
  }
  std::fflush(stdout);
}

// Closes the service and gives its thread a moment to leave its loop.
int Stop(int status) {
  CloseService(&Service);
  for (int i = 0; i < 100 && !Service.stopped; ++i) SleepMs(10);
  return status;
}

}  // namespace

int main() {
  LogThreshold = 10;
  ResolveIniPath("pelmora.ini", IniPath);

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

  const struct timespec tick = {0, 100 * 1000 * 1000};
  for (;;) {
    if (Console.closeRequested) return Stop(1);
    const int signal = sigtimedwait(&signals, nullptr, &tick);
    if (signal == SIGUSR1) PrintLeaseList();
    if (signal == SIGINT || signal == SIGTERM) return Stop(0);
  }
}
