#include "shell/windows/service_commands.h"

#include <windows.h>

#include "base/event_log.h"
#include "platform/files.h"
#include "platform/windows/event_report.h"
#include "platform/windows/service_control.h"
#include "shell/windows/service_mode.h"

namespace {

bool WriteAll(HANDLE out, const std::string& text) {
  DWORD written = 0;
  return WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// With \r\n for \n, as a console and Notepad show lines.
std::string WithLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out + "\r\n";
}

// The console of the program that started this one: its own when it shares
// it (a console program started from cmd), else the parent's, attached.
// A console that only this process has was made for it by a start from
// Explorer, and nobody would read it.
bool WriteToStartingConsole(const std::string& text) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = out != nullptr && out != INVALID_HANDLE_VALUE ? GetFileType(out)
                                                                    : FILE_TYPE_UNKNOWN;
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return WriteAll(out, text);
  DWORD processes[2];
  const DWORD sharing = GetConsoleProcessList(processes, 2);
  if (sharing >= 2 && type == FILE_TYPE_CHAR) return WriteAll(out, text);
  if (sharing != 0 || !AttachConsole(ATTACH_PARENT_PROCESS)) return false;
  const HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
  const bool written = console != INVALID_HANDLE_VALUE && WriteAll(console, text);
  if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
  return written;
}

std::string ProgramPath() {
  char path[MAX_PATH] = "";
  ProgramFilePath(path, sizeof path);
  return path;
}

// The service, and the event log's source for its alerts, both or neither.
ServiceControlResult Install(std::string* error) {
  const std::string program = ProgramPath();
  const ServiceControlResult result =
      InstallService(kServiceName, kServiceDisplayName, "\"" + program + "\" /service", error);
  if (result != ServiceControlResult::kDone) return result;
  std::string why;
  if (AddEventSource(kServiceName, program.c_str(), &why)) return result;
  bool wasRunning = false;
  std::string ignored;
  RemoveService(kServiceName, 0, &wasRunning, &ignored);
  *error = "the event log source could not be registered: " + why;
  return ServiceControlResult::kFailed;
}

ServiceControlResult Uninstall(bool* wasRunning, std::string* error) {
  const ServiceControlResult result =
      RemoveService(kServiceName, kUninstallStopWaitMs, wasRunning, error);
  if (result != ServiceControlResult::kDenied && result != ServiceControlResult::kFailed)
    RemoveEventSource(kServiceName);
  return result;
}

}  // namespace

void TellOperator(const std::string& text, bool error) {
  if (WriteToStartingConsole(WithLineEnds(text))) return;
  MessageBoxA(nullptr, text.c_str(), kAlertCaption,
              error ? MB_ICONERROR : MB_ICONINFORMATION);
}

int RunProgramCommand(ProgramCommand command, const char* arguments) {
  std::string error;
  bool wasRunning = false;
  ServiceControlResult result;
  switch (command) {
    case ProgramCommand::kService:
      return RunAsService();
    case ProgramCommand::kInstall:
      result = Install(&error);
      break;
    case ProgramCommand::kUninstall:
      result = Uninstall(&wasRunning, &error);
      break;
    default:
      TellOperator(UsageText(arguments), true);
      return 2;
  }
  const int exitCode = ServiceCommandExitCode(result);
  TellOperator(ServiceCommandLine(command, result, wasRunning, error), exitCode != 0);
  return exitCode;
}
