// What pelmora.exe is asked to do by its argument, and the one line with
// which each service command tells how it went.
#pragma once

#include <string>

#include "platform/windows/service_control.h"

enum class ProgramCommand {
  kDialog,     // no argument
  kInstall,    // /install
  kUninstall,  // /uninstall
  kService,    // /service: started by the service control manager
  kHelp,       // /?, /help, -h, --help
  kVersion,    // /version, --version
  kUsage,      // anything else
};

// The command of the arguments past the program name (blanks around them
// ignored, letter case too).
ProgramCommand ParseProgramCommand(const char* arguments);

// The service's names, as the service control manager and the event log
// know it.
extern const char kServiceName[];         // "Pelmora"
extern const char kServiceDisplayName[];  // "Pelmora DHCP and BOOTP server"

// How long /uninstall waits for the service to stop.
constexpr unsigned kUninstallStopWaitMs = 5000;

// The line that tells how /install or /uninstall went.
std::string ServiceCommandLine(ProgramCommand command, ServiceControlResult result,
                               bool wasRunning, const std::string& error);
// The program's exit code for it: 0 when done, else 1.
int ServiceCommandExitCode(ServiceControlResult result);

// The commands, one a line: what /? prints (exit code 0).
std::string HelpText();
// What an unknown argument is answered with (exit code 2): its line and
// the help.
std::string UsageText(const char* arguments);

// The line of a /service that the service control manager did not start
// (exit code 1).
extern const char kServiceOutsideManager[];
