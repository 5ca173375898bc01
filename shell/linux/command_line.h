// The console host's command line. The options are one table (in
// command_line.cpp) from which the parser and the usage text both come, so
// an option is added by adding its row.
#pragma once

#include <string>
#include <vector>

enum class ConsoleAction {
  kServe,       // run the service
  kCheck,       // print the settings and their warnings, exit 0 or 1
  kHelp,        // print the usage to standard output, exit 0
  kVersion,     // print the version, exit 0
  kLeases,      // print the lease file's leases, exit 0 or 1
  kUsageError,  // print error and the usage to standard error, exit 2
};

struct CommandLine {
  ConsoleAction action = ConsoleAction::kServe;
  std::string iniPath;  // empty: pelmora.ini beside the program file
  std::vector<std::string> interfaces;  // in place of the setting Interfaces
  std::string leaseFile;  // in place of the setting LeaseFile; empty: the setting's
  std::string error;    // what was wrong, for kUsageError
};

// Reads the arguments after the program name (argv[1] to argv[argc - 1]).
// A wrong argument makes the whole line a usage error, whatever else it
// asks for: a mistyped line never starts a server.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The usage text, one line per option, ending with a line end.
std::string UsageText();
