#include "shell/linux/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/settings_store.h"

namespace {

// Takes the words by value so that the program name can go in front without touching the caller's
// list. The array passed on has no null pointer after the last word, so the parser has to go by
// the count.
CommandLine Parse(std::vector<std::string> words) {
  // This must come before the pointers are collected: inserting moves the strings, and pointers
  // taken earlier would no longer be good.
  words.insert(words.begin(), "pelmora");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseCommandLine, TakesEachOptionAndRefusesTheRest) {
  const std::string longest(kPathSize - 1, 'p');
  struct Case {
    std::vector<std::string> words;
    ConsoleAction action;
    const char* iniPath;
    const char* error;
    std::vector<std::string> interfaces = {};
  };
  const Case cases[] = {
      {{}, ConsoleAction::kServe, "", ""},
      {{"--help"}, ConsoleAction::kHelp, "", ""},
      {{"--version"}, ConsoleAction::kVersion, "", ""},
      {{"--ini", "/etc/pelmora/pelmora.ini"}, ConsoleAction::kServe,
       "/etc/pelmora/pelmora.ini", ""},
      {{"--ini=conf/lab.ini"}, ConsoleAction::kServe, "conf/lab.ini", ""},
      {{"--ini", "--help"}, ConsoleAction::kServe, "--help", ""},  // a value, not an option
      {{"--ini", longest}, ConsoleAction::kServe, longest.c_str(), ""},
      {{"--ini", "x", "--help"}, ConsoleAction::kHelp, "x", ""},
      {{"--version", "--help"}, ConsoleAction::kVersion, "", ""},  // the first one asked
      {{"--bogus"}, ConsoleAction::kUsageError, "", "unknown option '--bogus'"},
      {{"--bogus=1"}, ConsoleAction::kUsageError, "", "unknown option '--bogus'"},
      {{"-h"}, ConsoleAction::kHelp, "", ""},
      {{"-h", "--help"}, ConsoleAction::kUsageError, "", "--help given twice"},
      {{"-h=1"}, ConsoleAction::kUsageError, "", "unknown option '-h=1'"},
      {{"-hv"}, ConsoleAction::kUsageError, "", "unknown option '-hv'"},
      {{"-x"}, ConsoleAction::kUsageError, "", "unknown option '-x'"},
      {{"--leases"}, ConsoleAction::kLeases, "", ""},
      {{"--leases", "--ini", "lab.ini", "--lease-file", "a.csv"}, ConsoleAction::kLeases,
       "lab.ini", ""},
      {{"--leases=yes"}, ConsoleAction::kUsageError, "", "--leases takes no value"},
      {{"-"}, ConsoleAction::kUsageError, "", "unknown option '-'"},
      {{"--"}, ConsoleAction::kUsageError, "", "unknown option '--'"},
      {{"serve"}, ConsoleAction::kUsageError, "", "unexpected argument 'serve'"},
      {{""}, ConsoleAction::kUsageError, "", "unexpected argument ''"},
      {{"--ini"}, ConsoleAction::kUsageError, "", "--ini needs a PATH"},
      {{"--ini="}, ConsoleAction::kUsageError, "", "--ini needs a PATH"},
      {{"--ini", ""}, ConsoleAction::kUsageError, "", "--ini needs a PATH"},
      {{"--ini", longest + "p"}, ConsoleAction::kUsageError, "", "the PATH of --ini is too long"},
      {{"--ini", "a", "--ini", "b"}, ConsoleAction::kUsageError, "", "--ini given twice"},
      {{"--help=yes"}, ConsoleAction::kUsageError, "", "--help takes no value"},
      // An error anywhere wins over a request for the help.
      {{"--help", "extra"}, ConsoleAction::kUsageError, "", "unexpected argument 'extra'"},
      {{"--check"}, ConsoleAction::kCheck, "", ""},
      {{"--check", "--ini", "lab.ini"}, ConsoleAction::kCheck, "lab.ini", ""},
      {{"--check", "--help"}, ConsoleAction::kCheck, "", ""},
      {{"--help", "--check"}, ConsoleAction::kHelp, "", ""},
      {{"--check", "--check"}, ConsoleAction::kUsageError, "", "--check given twice"},
      {{"--check=yes"}, ConsoleAction::kUsageError, "", "--check takes no value"},
      {{"--interface", "eth0"}, ConsoleAction::kServe, "", "", {"eth0"}},
      {{"--interface=eth0", "--interface", "eth1, 10.0.0.1", "--check"},
       ConsoleAction::kCheck, "", "", {"eth0", "eth1, 10.0.0.1"}},
      {{"--interface", "--check"}, ConsoleAction::kServe, "", "", {"--check"}},  // a value
      {{"--interface"}, ConsoleAction::kUsageError, "", "--interface needs a NAME"},
      {{"--interface="}, ConsoleAction::kUsageError, "", "--interface needs a NAME"},
      {{"--interface", " , "}, ConsoleAction::kUsageError, "", "--interface needs a NAME"},
      {{"--interface", "eth0", "--bogus"}, ConsoleAction::kUsageError, "",
       "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += " '" + word.substr(0, 20) + "'";
    const CommandLine line = Parse(c.words);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.iniPath, c.iniPath) << shown;
    EXPECT_EQ(line.error, c.error) << shown;
    EXPECT_EQ(line.interfaces, c.interfaces) << shown;
  }
}

TEST(UsageText, NamesEveryOptionOnALineOfItsOwn) {
  const std::string usage = UsageText();
  for (const char* line : {"\n  --ini PATH ", "\n  --check ", "\n  --interface NAME ",
                           "\n  -h, --help ", "\n  --leases ", "\n  --version "})
    EXPECT_NE(usage.find(line), std::string::npos) << line;
  EXPECT_EQ(usage.compare(0, 26, "Usage: pelmora [OPTION]..."), 0);
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
