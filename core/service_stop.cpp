#include "core/service_stop.h"

#include "core/http_start.h"
#include "core/proxy_start.h"
#include "core/tftp_start.h"
#include "service/lease_journal.h"
#include "service/service_loop.h"

bool StopDhcpService(PelmoraCore& core, uint32_t threadWaitMs) {
  StopTftpService(core);  // its thread uses sockets until it has ended
  StopHttpService(core);
  StopPxeBootServer(core);
  CloseService(&core.service);
  const bool threadEnded = JoinServiceThread(&core.service, threadWaitMs);
  // Rows that no reply waited for (a release, a decline) are written now;
  // a thread still inside a request holds the table, and its rows are lost.
  if (threadEnded) core.state.journal.Commit(core.window, core.window);
  core.state.journal.Close(core.window);
  return threadEnded;
}
