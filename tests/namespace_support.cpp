/*
 * Drives the ip command through a shell to make, link, configure and delete network namespaces,
 * and isolates test code by moving a thread into one or forking a child. The shell commands go
 * through RunCommand; Succeeds turns its status into a gtest result, on which Ip, SetNetSysctl and
 * the TestNamespaces methods build. TestNamespaces records the name of each namespace it made, and
 * its destructor deletes them by that record. InsideNamespace and RunInChild make system calls
 * directly instead.
 */
#include "tests/namespace_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

// Names carry this prefix and the test process's id, so that parallel test
// processes never meet and the leftovers of a killed one can be told.
const char kPrefix[] = "pmt";

struct CommandResult {
  int status;
  std::string output;
};

CommandResult RunCommand(const std::string& command) {
  // The status stays -1 when the shell cannot be started, so a caller that tests for 0 sees a
  // failure.
  CommandResult result = {-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[256];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    result.output.append(chunk, n);
  // This is a wait status, not an exit code: a command that exits with 1 gives 256 here. Only the
  // comparison with 0 is meaningful.
  result.status = pclose(pipe);
  return result;
}

::testing::AssertionResult Succeeds(const std::string& command) {
  const CommandResult result = RunCommand(command);
  if (result.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << command << " failed (" << result.status << "): " << result.output;
}

// Deletes the namespaces of test processes that were killed before they
// could delete their own.
void RemoveLeftovers() {
  // A listed line such as "pmt4211-3 (id: 0)" yields 4211 as the owner and "pmt4211-3" as the
  // whole match, so the trailing id never reaches the delete command.
  const std::regex ours(std::string("^") + kPrefix + "([0-9]+)-[0-9]+");
  std::istringstream list(RunCommand("ip netns list").output);
  std::string line;
  while (std::getline(list, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, ours)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(match[1]));
    // Signal 0 delivers nothing and only asks whether the process exists. Any error but ESRCH,
    // such as EPERM for another user's process, means that it does, so its namespace is kept.
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    RunCommand("ip netns delete " + match[0].str());
  }
}

bool WriteAll(int descriptor, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  // A write to a pipe may take fewer bytes than offered, so the rest is offered again from where
  // it stopped.
  while (size > 0) {
    const ssize_t n = write(descriptor, at, size);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RootUnavailable() {
  return geteuid() == 0 ? "" : "needs root";
}

std::string NamespacesUnavailable() {
  const std::string root = RootUnavailable();
  if (!root.empty()) return root;
  if (RunCommand("command -v ip").status != 0) return "needs the ip command";
  return "";
}

TestNamespaces::~TestNamespaces() {
  for (const std::string& name : names_) RunCommand("ip netns delete " + name);
}

::testing::AssertionResult TestNamespaces::Add(std::string* name) {
  static bool tidied = false;
  // Runs once per process, before its first namespace is made.
  if (!tidied) RemoveLeftovers();
  tidied = true;
  // Shared by all TestNamespaces objects of the process, so that no two of them make the same
  // name: process 4211 makes pmt4211-1, then pmt4211-2.
  static int serial = 0;
  *name = kPrefix + std::to_string(getpid()) + "-" + std::to_string(++serial);
  const ::testing::AssertionResult added = Succeeds("ip netns add " + *name);
  if (!added) return added;
  // Recorded before the loopback is raised, so that the destructor deletes the namespace even if
  // that next step fails.
  names_.push_back(*name);
  return Ip("-n " + *name + " link set lo up");
}

// A link is up only once the kernel has seen its carrier, which it does
// later, on a work queue of its own; until then what is sent on it is
// dropped. A machine busy with other tests can delay that for long.
::testing::AssertionResult WaitUntilUp(const std::string& space, const std::string& device) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (RunCommand("ip -n " + space + " -o link show dev " + device).output.find(
            "state UP") != std::string::npos)
      return ::testing::AssertionSuccess();
    usleep(10000);
  }
  return ::testing::AssertionFailure() << device << " in " << space << " is not up after 5 s";
}

::testing::AssertionResult TestNamespaces::AddLinkedClients(std::string* server,
                                                            std::string* clients,
                                                            int links) {
  ::testing::AssertionResult made = Add(server);
  // Links count from 1, so the caller's array needs links + 1 elements and clients[0] is left
  // alone. The first failure ends the loop.
  for (int link = 1; link <= links && made; ++link) {
    const std::string n = std::to_string(link);
    made = Add(&clients[link]);
    const std::string serverMac = "02:77:0" + n + ":00:00:01";
    const std::string clientMac = "02:77:0" + n + ":00:00:02";
    // Each side knows the other's hardware address from the start, so
    // that no datagram waits for an address resolution.
    const std::string commands[] = {
        "-n " + *server + " link add s" + n + " address " + serverMac + " type veth peer name c" +
            n + " address " + clientMac + " netns " + clients[link],
        "-n " + *server + " addr add 10.77." + n + ".1/24 dev s" + n,
        "-n " + clients[link] + " addr add 10.77." + n + ".2/24 dev c" + n,
        "-n " + *server + " link set s" + n + " up",
        "-n " + clients[link] + " link set c" + n + " up",
        "-n " + *server + " neigh replace 10.77." + n + ".2 lladdr " + clientMac + " dev s" + n +
            " nud permanent",
        "-n " + clients[link] + " neigh replace 10.77." + n + ".1 lladdr " + serverMac +
            " dev c" + n + " nud permanent",
    };
    // The order matters: the first command creates both ends and the later ones configure them.
    // After a failure the rest are skipped, so made keeps the output of the command that failed.
    for (const std::string& command : commands)
      if (made) made = Ip(command);
    // A veth end has a carrier only while its peer is up too, so the waiting starts after both
    // ends were raised.
    if (made) made = WaitUntilUp(*server, "s" + n);
    if (made) made = WaitUntilUp(clients[link], "c" + n);
  }
  return made;
}

::testing::AssertionResult Ip(const std::string& arguments) {
  return Succeeds("ip " + arguments);
}

::testing::AssertionResult SetNetSysctl(const std::string& name,
                                        const std::string& key,
                                        const std::string& value) {
  // The inner shell does the redirection, so the file is opened inside the namespace. Without it
  // the outer shell would write the setting of the test's own namespace.
  return Succeeds("ip netns exec " + name + " sh -c 'echo " + value +
                  " > /proc/sys/net/" + key + "'");
}

InsideNamespace::InsideNamespace(const std::string& name) {
  // setns moves only the calling thread, so the way back is taken from that thread's entry and not
  // from the process's. The object must be destroyed on the same thread.
  original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  entered_ = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

InsideNamespace::~InsideNamespace() {
  // A thread stuck in the wrong namespace would spoil whatever runs on it next, so the process
  // ends here.
  if (entered_ && setns(original_, CLONE_NEWNET) != 0) std::abort();
  if (original_ >= 0) close(original_);
}

std::vector<int64_t> RunInChild(
    const std::function<std::vector<int64_t>()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return {};
  }
  // The child has its own copy of memory: an expectation that fails inside work is not counted in
  // the parent. Work must tell its findings through the returned numbers.
  if (child == 0) {
    close(channel[0]);
    const std::vector<int64_t> values = work();
    const bool told =
        WriteAll(channel[1], values.data(), values.size() * sizeof(int64_t));
    // Skips the exit handlers and the stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(told ? 0 : 1);
  }
  // While the parent held this end open, its read would never see the end of the data.
  close(channel[1]);
  std::vector<int64_t> values;
  int64_t value;
  // Reading comes before waitpid, since a child with more data than the pipe holds would block in
  // write and never exit.
  while (read(channel[0], &value, sizeof value) == sizeof value)
    values.push_back(value);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Numbers already received are dropped when the child did not end normally with 0.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return values;
}
