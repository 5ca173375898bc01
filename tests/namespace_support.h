// Network namespaces that a test makes for itself, so that whatever it
// sends reaches no network but its own, and child processes for tests that
// must drop privileges or change mounts without touching the test process.
// Linux only; everything here needs root.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Why these tests cannot run here (not root, no ip command), or empty.
std::string NamespacesUnavailable();
// Why the tests that need root cannot run here, or empty.
std::string RootUnavailable();

// The namespaces of one test, deleted with their links when it ends, also
// when it fails.
class TestNamespaces {
 public:
  TestNamespaces() = default;
  TestNamespaces(const TestNamespaces&) = delete;
  TestNamespaces& operator=(const TestNamespaces&) = delete;
  ~TestNamespaces();

  // Makes a namespace with its loopback up and stores its name.
  ::testing::AssertionResult Add(std::string* name);

  // Makes a server's namespace and, for each link n from 1 to links, a
  // client's (clients[n]) joined to it by a veth pair: s<n> with
  // 10.77.<n>.1/24 on the server's side, c<n> with 10.77.<n>.2/24 on the
  // client's, both up (the carrier seen) and each with the other's
  // hardware address (02:77:0<n>:00:00:01 and :02) known.
  ::testing::AssertionResult AddLinkedClients(std::string* server, std::string* clients,
                                              int links);

 private:
  std::vector<std::string> names_;
};

// Runs "ip arguments"; on failure the result tells the command's output.
::testing::AssertionResult Ip(const std::string& arguments);
// Writes value to /proc/sys/net/<key> as seen inside the namespace.
::testing::AssertionResult SetNetSysctl(const std::string& name,
                                        const std::string& key,
                                        const std::string& value);

// Moves the calling thread into a namespace for as long as it lives.
// Sockets opened meanwhile belong to that namespace for good; threads
// started meanwhile start inside it.
class InsideNamespace {
 public:
  explicit InsideNamespace(const std::string& name);
  InsideNamespace(const InsideNamespace&) = delete;
  InsideNamespace& operator=(const InsideNamespace&) = delete;
  ~InsideNamespace();
  bool entered() const { return entered_; }

 private:
  int original_ = -1;
  bool entered_ = false;
};

// Runs work in a child process and hands back the numbers it returned;
// empty when the child died before it could tell them.
std::vector<int64_t> RunInChild(const std::function<std::vector<int64_t>()>& work);
