/*
 * Walks the arguments once from left to right, finds each in kOptions and lets that row's handler
 * check the value and store the result in the CommandLine. A refusal travels back as text, nullptr
 * from a handler and an empty string from TakeArgument meaning success, and the first one ends the
 * parse. Between arguments only the line being filled and one seen flag per row are kept. Values
 * are checked for form alone: no file is opened and no interface looked up here.
 */
#include "shell/linux/command_line.h"

#include <cstring>

#include "config/settings_store.h"

namespace {

// What an option does with its value (nullptr for an option without one);
// returns why the value is refused, or nullptr.
using TakeOption = const char* (*)(CommandLine& line, const char* value);

// The rows of kOptions fill these fields by position, so a field moved here must move in each row
// too.
struct OptionRow {
  const char* name;
  const char* shortName;  // nullptr: none
  const char* valueName;  // shown in the usage; nullptr: takes no value
  // When false, a second use is refused, under either name.
  bool repeatable;
  const char* help;
  TakeOption take;
};

const char* TakeIni(CommandLine& line, const char* path) {
  if (*path == '\0') return "--ini needs a PATH";
  // The service keeps the path in a fixed buffer; a longer one would be cut
  // and name another file.
  if (std::strlen(path) >= kPathSize) return "the PATH of --ini is too long";
  line.iniPath = path;
  return nullptr;
}

// Replaces only kServe, as the other action options do, so the first one given wins: "--check
// --help" checks the settings.
const char* TakeCheck(CommandLine& line, const char*) {
  if (line.action == ConsoleAction::kServe) line.action = ConsoleAction::kCheck;
  return nullptr;
}

const char* TakeInterface(CommandLine& line, const char* name) {
  // Blanks and commas alone would name nothing and leave every interface
  // served.
  if (std::strspn(name, " \t,") == std::strlen(name)) return "--interface needs a NAME";
  // Kept whole: "eth0,eth1" stays one entry here.
  line.interfaces.push_back(name);
  return nullptr;
}

const char* TakeLeaseFile(CommandLine& line, const char* path) {
  // An empty leaseFile stands for the setting's, so an empty value let through would look like an
  // option never given.
  if (std::strspn(path, " \t") == std::strlen(path)) return "--lease-file needs a PATH";
  line.leaseFile = path;
  return nullptr;
}

const char* TakeHelp(CommandLine& line, const char*) {
  if (line.action == ConsoleAction::kServe) line.action = ConsoleAction::kHelp;
  return nullptr;
}

const char* TakeVersion(CommandLine& line, const char*) {
  if (line.action == ConsoleAction::kServe) line.action = ConsoleAction::kVersion;
  return nullptr;
}

const char* TakeLeases(CommandLine& line, const char*) {
  if (line.action == ConsoleAction::kServe) line.action = ConsoleAction::kLeases;
  return nullptr;
}

// Row order is the order of the usage text, and a row's index is also its index in the seen flags.
const OptionRow kOptions[] = {
    {"--ini", nullptr, "PATH", false,
     "the settings file (default: pelmora.ini beside the program)", TakeIni},
    {"--check", nullptr, nullptr, false, "print the settings and their warnings, and exit",
     TakeCheck},
    {"--interface", nullptr, "NAME", true, "serve on interface NAME only (repeatable)",
     TakeInterface},
    {"--lease-file", nullptr, "PATH", false,
     "keep the leases in PATH, or in memory only with none (default: LeaseFile, else "
     "pelmora.leases.csv beside the settings file)",
     TakeLeaseFile},
    {"--leases", nullptr, nullptr, false,
     "print the leases of the lease file, whether or not a server runs, and exit", TakeLeases},
    {"--help", "-h", nullptr, false, "print this help and exit", TakeHelp},
    {"--version", nullptr, nullptr, false, "print the version and exit", TakeVersion},
};

// Matches whole names only, so "--lease" finds nothing. The result points into kOptions, which
// TakeArgument relies on to compute the row's index.
const OptionRow* FindOption(const std::string& name) {
  for (const OptionRow& row : kOptions)
    if (name == row.name || (row.shortName && name == row.shortName)) return &row;
  return nullptr;
}

// One argument, and the next one when it is the option's value. Returns
// why the line is wrong, or an empty text.
std::string TakeArgument(CommandLine& line, const char* const* argv, int argc, int& index,
                         bool* seen) {
  const std::string argument = argv[index];
  const bool isShort = argument.size() > 1 && argument[0] == '-' && argument[1] != '-';
  // A lone "-" or "--" is reported as an unknown option; "serve" or an empty argument as an
  // unexpected one.
  if ((argument.compare(0, 2, "--") != 0 && !isShort) || argument == "--")
    return (argument[0] == '-' ? "unknown option '" : "unexpected argument '") + argument + "'";
  // A short option stands alone: "-h=1" or "-hx" is no option.
  const size_t equals = isShort ? std::string::npos : argument.find('=');
  // Cuts at the first '=', so "--ini=a=b" gives the name "--ini" and the value "a=b"; without one,
  // npos keeps the whole argument.
  const std::string name = argument.substr(0, equals);
  const OptionRow* row = FindOption(name);
  if (row == nullptr) return "unknown option '" + name + "'";
  // A short name and its long name are one option.
  bool& given = seen[row - kOptions];
  if (given && !row->repeatable) return name + " given twice";
  given = true;

  const char* value = nullptr;
  if (row->valueName == nullptr) {
    if (equals != std::string::npos) return name + " takes no value";
  } else if (equals != std::string::npos) {
    // Points into argv, not into the local copy. "--ini=" yields an empty value, which the handler
    // must refuse.
    value = argv[index] + equals + 1;
  } else if (index + 1 < argc) {
    // Advances the caller's loop index, so the value is not parsed again as an option. It is taken
    // whatever it looks like: "--ini --check" names the file "--check".
    value = argv[++index];
  } else {
    return name + " needs a " + row->valueName;
  }
  const char* refused = row->take(line, value);
  return refused ? refused : "";
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool seen[sizeof kOptions / sizeof kOptions[0]] = {};
  for (int index = 1; index < argc; ++index) {
    const std::string error = TakeArgument(line, argv, argc, index, seen);
    if (!error.empty()) {
      // Starts afresh so that nothing taken from earlier arguments reaches the caller along with
      // the error.
      CommandLine wrong;
      wrong.action = ConsoleAction::kUsageError;
      wrong.error = error;
      return wrong;
    }
  }
  return line;
}

std::string UsageText() {
  std::string text =
      "Usage: pelmora [OPTION]...\n"
      "The Pelmora DHCP and BOOTP server without its dialog. It serves the pool\n"
      "of its settings on this host's interfaces, writes its log to standard\n"
      "output and its alerts to standard error. SIGUSR1 prints the lease list,\n"
      "SIGINT or SIGTERM stop it.\n"
      "\n"
      "Options:\n";
  for (const OptionRow& row : kOptions) {
    std::string left = std::string("  ") + (row.shortName ? row.shortName : "") +
                       (row.shortName ? ", " : "") + row.name;
    if (row.valueName) left += std::string(" ") + row.valueName;
    // Help begins at column 20: "  -h, --help" has 12 characters and gets 8 blanks. A left part of
    // 20 or more still gets one blank.
    left.resize(left.size() < 20 ? 20 : left.size() + 1, ' ');
    text += left + row.help + "\n";
  }
  text +=
      "\n"
      "Exit status: 0 when stopped by SIGINT or SIGTERM, 1 when the start\n"
      "failed, 2 for a wrong command line. With --check: 0 when the settings\n"
      "give no warning, 1 when they give one or cannot be read. With --leases:\n"
      "0 when the lease file was read, 1 when it cannot be.\n";
  return text;
}
