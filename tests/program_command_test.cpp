// pelmora.exe's arguments, and the line and exit code with which /install
// and /uninstall answer each outcome, refusals included: under Wine every
// program runs as an administrator, so the refusal is met here only.
#include <gtest/gtest.h>

#include <string>

#include "shell/program_command.h"

namespace {

TEST(ProgramCommandTest, EachArgumentNamesItsCommand) {
  const struct {
    const char* arguments;
    ProgramCommand command;
  } cases[] = {
      {"", ProgramCommand::kDialog},
      {nullptr, ProgramCommand::kDialog},
      {"  \t", ProgramCommand::kDialog},
      {"/install", ProgramCommand::kInstall},
      {" /INSTALL ", ProgramCommand::kInstall},
      {"/uninstall", ProgramCommand::kUninstall},
      {"/Uninstall", ProgramCommand::kUninstall},
      {"/service", ProgramCommand::kService},
      {"/install /service", ProgramCommand::kUsage},
      {"install", ProgramCommand::kUsage},
      {"-install", ProgramCommand::kUsage},
      {"/installx", ProgramCommand::kUsage},
      {"/?", ProgramCommand::kHelp},
      {"/help", ProgramCommand::kHelp},
      {"/HELP", ProgramCommand::kHelp},
      {"-h", ProgramCommand::kHelp},
      {"--help", ProgramCommand::kHelp},
      {" /? ", ProgramCommand::kHelp},
      {"/version", ProgramCommand::kVersion},
      {"--version", ProgramCommand::kVersion},
      {"/? /install", ProgramCommand::kUsage},
      {"/h", ProgramCommand::kUsage},
      {"-version", ProgramCommand::kUsage},
      {"?", ProgramCommand::kUsage},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseProgramCommand(c.arguments), c.command)
        << (c.arguments != nullptr ? c.arguments : "(null)");
}

TEST(ProgramCommandTest, EachOutcomeHasItsLineAndExitCode) {
  using R = ServiceControlResult;
  const ProgramCommand install = ProgramCommand::kInstall;
  const ProgramCommand uninstall = ProgramCommand::kUninstall;
  // wasRunning changes the wording of a finished removal: "is removed" when false, "is stopped and
  // removed" when true. kNotStopped exits with 0 like kDone, because the removal still completes
  // once the service stops.
  const struct {
    ProgramCommand command;
    R result;
    bool wasRunning;
    const char* line;
    int exitCode;
  } cases[] = {
      {install, R::kDone, false,
       "The Pelmora service is installed: it starts with Windows, or now with net start Pelmora",
       0},
      {install, R::kExists, false, "The Pelmora service is already installed", 1},
      {install, R::kDenied, false,
       "The Pelmora service is installed only by an administrator: "
       "run pelmora.exe /install as administrator",
       1},
      {install, R::kFailed, false, "The Pelmora service could not be installed: Disk full", 1},
      {uninstall, R::kDone, false, "The Pelmora service is removed", 0},
      {uninstall, R::kDone, true, "The Pelmora service is stopped and removed", 0},
      {uninstall, R::kNotStopped, true,
       "The Pelmora service did not stop within 5 seconds: it is removed once it stops", 0},
      {uninstall, R::kMissing, false, "The Pelmora service is not installed", 1},
      {uninstall, R::kDenied, false,
       "The Pelmora service is removed only by an administrator: "
       "run pelmora.exe /uninstall as administrator",
       1},
      {uninstall, R::kFailed, false, "The Pelmora service could not be removed: Disk full", 1},
  };
  for (const auto& c : cases) {
    // Every row is given the reason "Disk full", though only the kFailed lines may show it, so a
    // reason that leaks into another outcome's line fails here.
    EXPECT_EQ(ServiceCommandLine(c.command, c.result, c.wasRunning, "Disk full"), c.line);
    // The exit code comes from the result alone, so install and uninstall must agree on it:
    // kDenied, for one, is 1 for both.
    EXPECT_EQ(ServiceCommandExitCode(c.result), c.exitCode) << c.line;
  }
}

TEST(ProgramCommandTest, UsageNamesTheUnknownArgumentAndEveryCommand) {
  const std::string usage = UsageText(" /instal ");
  EXPECT_EQ(usage.substr(0, usage.find('\n')), "pelmora.exe: unknown argument \"/instal\"");
  EXPECT_EQ(usage.substr(usage.find('\n') + 1), HelpText());
  for (const char* command : {"/install", "/uninstall", "/version", "/?"})
    EXPECT_NE(HelpText().find(std::string("pelmora.exe ") + command + " "), std::string::npos)
        << command;
}

}  // namespace
