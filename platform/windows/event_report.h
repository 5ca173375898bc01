// Alerts to the Windows Application event log: the source registered under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application, and an error
// event reported with the alert's text. Windows only
// (platform/windows/event_report.cpp). Under Wine a report reaches Wine's
// debug channel only.
#pragma once

#include <string>

// Registers source, with messageFile (the program's path) as the file that
// holds its messages; false with the system's text in error.
bool AddEventSource(const char* source, const char* messageFile, std::string* error);
// Removes the source's registration; true also when there was none.
bool RemoveEventSource(const char* source);
// Reports text as an error event of source.
void ReportErrorEvent(const char* source, const char* text);
