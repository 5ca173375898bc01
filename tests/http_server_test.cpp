#include "http/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/threads.h"
#include "tests/recording_window.h"
#include "tests/served_path_cases.h"
#include "tftp/tftp_packet.h"

namespace {

namespace fs = std::filesystem;

// Every byte but a letter, a digit and "/._-" percent-escaped, as a client
// sends a name that holds them.
std::string Escaped(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string path;
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || byte == '/' || byte == '.' || byte == '_' || byte == '-') {
      path += c;
    } else {
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    }
  }
  return path;
}

// The HTTP status that each outcome of the path table is answered with.
int StatusFor(const ServedPathCase& c) {
  if (c.code == 0) return 200;
  if (c.code == kTftpFileNotFound) return 404;
  return c.reason == "a name of more than 255 bytes" ? 414 : 403;
}

// The server on 127.0.0.1 over the served folder of
// tests/served_path_cases.h, and a client of it.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("pelmora-http-" + std::to_string(CurrentThreadId()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    MakeServedFolder(base_);
    std::ofstream(base_ / "root" / "ten.bin", std::ios::binary) << "0123456789";
    std::ofstream(base_ / "root" / "empty.bin", std::ios::binary);
    ASSERT_TRUE(server_.Open(ParseAddress("127.0.0.1"), 0));
    ASSERT_TRUE(server_.Start({(base_ / "root").string(), &window_}));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
    client_->set_url_encode(false);
  }
  void TearDown() override {
    client_.reset();
    server_.Stop();
    fs::remove_all(base_);
  }

  httplib::Result Get(const std::string& name, const httplib::Headers& headers = {}) {
    return client_->Get(("/" + Escaped(name)).c_str(), headers);
  }

  void CheckTable(const std::vector<ServedPathCase>& cases) {
    for (const ServedPathCase& c : cases) {
      const httplib::Result result = Get(c.name);
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->status, StatusFor(c)) << c.name << ": " << result->body;
      if (c.code == 0) {
        EXPECT_EQ(result->body, c.bytes) << c.name;
      } else {
        EXPECT_EQ(result->body, c.reason + "\n") << c.name;
        EXPECT_TRUE(window_.LoggedLineStarting("HTTP request from 127.0.0.1:")) << c.name;
      }
      EXPECT_EQ(result->body.find(kServedSecret), std::string::npos) << c.name;
    }
  }

  fs::path base_;
  RecordingWindow window_;
  HttpServer server_;
  std::unique_ptr<httplib::Client> client_;
};

// The URL's path less its first '/' is the name that TFTP would be asked
// for, and gets what TFTP's table says.
TEST_F(HttpServerTest, NamesAreServedOnlyBelowTheRootAsOverTftp) {
  CheckTable(NameTrickCases(base_));
}

#if defined(__linux__)
TEST_F(HttpServerTest, LinksThatLeadOutAndFilesThatAreNotRegularAreRefused) {
  CheckTable(LinkTrickCases(base_));
}
#endif

// Percent-escapes are decoded once, before the name is judged.
TEST_F(HttpServerTest, EscapesAreDecodedOnceBeforeTheCheck) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"/%62oot.0", 200, "boot"},
      {"/%2e%2e/secret.txt", 403, "\"..\" in the name\n"},
      {"/sub%2f..%2f..%2fsecret.txt", 403, "\"..\" in the name\n"},
      {"/%252e%252e/secret.txt", 404, "no such file\n"},  // "%2e%2e" is a name
      {"/boot.0%00.txt", 403, "a zero byte in the name\n"},
      {"/boot.0%3astream", 403, "a stream name (\":\")\n"},
      {"/%43ON", 403, "a Windows device name\n"},
      {"/boot.0?x=1", 200, "boot"},  // the query is no part of the name
  };
  for (const Case& c : cases) {
    const httplib::Result result = client_->Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path;
    EXPECT_EQ(result->body, c.body) << c.path;
  }
}

// One range is sent as it lies within the file; one outside it is 416
// with the file's size; several get the whole file.
TEST_F(HttpServerTest, OneRangeIsSentAndOneOutsideTheFileIsRefused) {
  struct Case {
    const char* file;
    const char* range;
    int status;
    const char* body;
    const char* contentRange;  // empty: none
  };
  const Case cases[] = {
      {"ten.bin", "bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"ten.bin", "bytes=7-", 206, "789", "bytes 7-9/10"},
      {"ten.bin", "bytes=-2", 206, "89", "bytes 8-9/10"},
      {"ten.bin", "bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"ten.bin", "bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"ten.bin", "bytes=9-9", 206, "9", "bytes 9-9/10"},
      {"ten.bin", "bytes=10-", 416, "a range outside the file\n", "bytes */10"},
      {"ten.bin", "bytes=-0", 416, "a range outside the file\n", "bytes */10"},
      {"empty.bin", "bytes=0-", 416, "a range outside the file\n", "bytes */0"},
      {"ten.bin", "bytes=5-2", 416, "", ""},  // no range at all
      {"ten.bin", "bytes=0-1,4-5", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    const httplib::Result result = Get(c.file, {{"Range", c.range}});
    ASSERT_TRUE(result) << c.range;
    EXPECT_EQ(result->status, c.status) << c.range;
    EXPECT_EQ(result->body, c.body) << c.range;
    EXPECT_EQ(result->get_header_value("Content-Range"), c.contentRange) << c.range;
  }
}

// HEAD tells the size and sends nothing; requests on one connection are
// each answered, and the log has a line for each.
TEST_F(HttpServerTest, HeadAndKeepAlive) {
  client_->set_keep_alive(true);
  const httplib::Result head = client_->Head("/ten.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");
  EXPECT_EQ(head->body, "");
  for (int i = 0; i < 3; ++i) {
    const httplib::Result result = client_->Get("/ten.bin");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "0123456789");
  }
  const httplib::Result empty = client_->Get("/empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->get_header_value("Content-Length"), "0");
  client_.reset();
  server_.Stop();
  EXPECT_TRUE(window_.LoggedLineStarting("HTTP sent the head of \"ten.bin\" to 127.0.0.1:"));
  int sent = 0;
  std::string port;
  for (const std::string& line : window_.lines) {
    if (line.rfind("HTTP sent \"ten.bin\" to 127.0.0.1:", 0) != 0) continue;
    ++sent;
    EXPECT_NE(line.find(": 200, 10 bytes"), std::string::npos) << line;
    const std::string from = line.substr(line.find(':'), line.rfind(':') - line.find(':'));
    if (port.empty()) port = from;
    EXPECT_EQ(from, port) << "all from one connection";
  }
  EXPECT_EQ(sent, 3);
}

// Only files are sent: any other method is refused and the connection
// closed, since its body is never read.
TEST_F(HttpServerTest, OnlyGetAndHeadAreServed) {
  const httplib::Result result = client_->Post("/boot.0", "data", "text/plain");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 405);
  EXPECT_EQ(result->get_header_value("Allow"), "GET, HEAD");
  EXPECT_EQ(result->get_header_value("Connection"), "close");
  EXPECT_TRUE(window_.LoggedLineStarting("HTTP request from 127.0.0.1:"));
}

// A second server cannot take the port a first one holds.
TEST_F(HttpServerTest, APortInUseCannotBeOpenedAgain) {
  HttpServer second;
  EXPECT_FALSE(second.Open(ParseAddress("127.0.0.1"), server_.Port()));
}

}  // namespace
