#include "shell/program_command.h"

#include <cctype>
#include <cstring>

const char kServiceName[] = "Pelmora";
const char kServiceDisplayName[] = "Pelmora DHCP and BOOTP server";
const char kServiceOutsideManager[] =
    "pelmora.exe /service is started by the service control manager: "
    "net start Pelmora starts the service";

namespace {

// Null and all-blank text both give an empty word. For " /install " first is 1 and the last
// non-blank is at 8, so 8 characters are kept.
std::string Trimmed(const char* text) {
  std::string word = text != nullptr ? text : "";
  const size_t first = word.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return word.substr(first, word.find_last_not_of(" \t\r\n") - first + 1);
}

// Only a is lowered, so b must be given in lower case.
bool SameIgnoringCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

}  // namespace

ProgramCommand ParseProgramCommand(const char* arguments) {
  const std::string word = Trimmed(arguments);
  if (word.empty()) return ProgramCommand::kDialog;
  if (SameIgnoringCase(word, "/install")) return ProgramCommand::kInstall;
  if (SameIgnoringCase(word, "/uninstall")) return ProgramCommand::kUninstall;
  if (SameIgnoringCase(word, "/service")) return ProgramCommand::kService;
  for (const char* help : {"/?", "/help", "-h", "--help"})
    if (SameIgnoringCase(word, help)) return ProgramCommand::kHelp;
  for (const char* version : {"/version", "--version"})
    if (SameIgnoringCase(word, version)) return ProgramCommand::kVersion;
  return ProgramCommand::kUsage;
}

// Any command but kInstall is worded as a removal. wasRunning matters only for a finished removal,
// and error is shown only for kFailed.
std::string ServiceCommandLine(ProgramCommand command, ServiceControlResult result,
                               bool wasRunning, const std::string& error) {
  const bool install = command == ProgramCommand::kInstall;
  switch (result) {
    case ServiceControlResult::kDone:
      if (install)
        return "The Pelmora service is installed: it starts with Windows, "
               "or now with net start Pelmora";
      return wasRunning ? "The Pelmora service is stopped and removed"
                        : "The Pelmora service is removed";
    case ServiceControlResult::kDenied:
      return install ? "The Pelmora service is installed only by an administrator: "
                       "run pelmora.exe /install as administrator"
                     : "The Pelmora service is removed only by an administrator: "
                       "run pelmora.exe /uninstall as administrator";
    case ServiceControlResult::kExists:
      return "The Pelmora service is already installed";
    case ServiceControlResult::kMissing:
      return "The Pelmora service is not installed";
    case ServiceControlResult::kNotStopped:
      return "The Pelmora service did not stop within 5 seconds: "
             "it is removed once it stops";
    case ServiceControlResult::kFailed:
      // Leaves the switch for the closing return, which also answers a value that has no case.
      break;
  }
  return std::string(install ? "The Pelmora service could not be installed: "
                             : "The Pelmora service could not be removed: ") + error;
}

// kNotStopped counts as success, because the removal still takes effect once the service stops.
int ServiceCommandExitCode(ServiceControlResult result) {
  return result == ServiceControlResult::kDone || result == ServiceControlResult::kNotStopped
             ? 0
             : 1;
}

std::string HelpText() {
  return "Usage: pelmora.exe              opens the dialog\n"
         "       pelmora.exe /install     installs the Pelmora service (as administrator)\n"
         "       pelmora.exe /uninstall   stops and removes it (as administrator)\n"
         "       pelmora.exe /version     prints the version\n"
         "       pelmora.exe /?           prints this help";
}

std::string UsageText(const char* arguments) {
  return "pelmora.exe: unknown argument \"" + Trimmed(arguments) + "\"\n" + HelpText();
}
