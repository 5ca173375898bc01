// pelmora.exe's commands other than the dialog: /install, /uninstall, a
// usage for anything unknown, and /service, the service itself.
#pragma once

#include <string>

#include "shell/program_command.h"

// Runs command and returns the program's exit code.
int RunProgramCommand(ProgramCommand command, const char* arguments);

// Tells the operator text: on the console that pelmora.exe was started
// from (or the file or pipe its output goes to), else, started from
// Explorer, in a message box.
void TellOperator(const std::string& text, bool error);
