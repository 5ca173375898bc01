#include "core/service_stop.h"

#include "core/tftp_start.h"
#include "platform/platform.h"
#include "service/lease_journal.h"
#include "service/service_loop.h"

bool StopDhcpService(PelmoraCore& core, uint32_t threadWaitMs) {
  StopTftpService(core);  // its thread uses sockets until it has ended
  CloseService(&core.service);
  const bool running = core.service.started;
  const uint32_t start = TickCount();
  while (running && !core.service.stopped && TickCount() - start < threadWaitMs) SleepMs(10);
  CloseLeaseJournal(core.window);
  return !running || core.service.stopped;
}
