// pelmora.exe /service: the program as the Pelmora service, without a
// window; its log lines and alerts go to pelmora.log beside the program,
// its alerts also to the Application event log.
#pragma once

// Runs until the service control manager stops the service; the program's
// exit code (1 when the control manager did not start it).
int RunAsService();
