// One client's connection to the HTTP server: its requests in turn
// (keep-alive), each parsed by the HTTP library and answered from the
// served folder. Only GET and HEAD are served, for a file that the
// folder's confinement lets be reached (base/served_path.h), whole or one
// range of it; every refusal is answered with its status and a log line.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log_sink.h"
#include "base/served_path.h"
#include "http/http_stream.h"

// The most requests one connection is served before it is closed.
constexpr int kHttpMostRequests = 100;

class HttpConnection : private httplib::Server {
 public:
  HttpConnection(socket_t socket, const std::string& root, LogSink& log,
                 const std::atomic<bool>& stopping);
  ~HttpConnection() override;

  // Serves the connection's requests until it ends, then closes it.
  void Serve();

 private:
  // What a request's method, name and range come to, before the answer.
  struct Judged {
    int status = 0;  // 0: the file is sent
    std::string reason;
    ServedFile served;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  void Judge(httplib::Request& request);
  void JudgeRange(httplib::Request& request);
  void Refuse(int status, const std::string& reason);
  HandlerResponse Answer(const httplib::Request& request, httplib::Response& response);
  void Finish(const httplib::Request& request, httplib::Response& response);
  void Log(const httplib::Request& request, const httplib::Response& response);
  void RefuseUnread();
  void CloseFile();

  socket_t socket_;
  std::string root_;
  LogSink& log_;
  HttpStream stream_;
  Judged judged_;
  std::string name_;  // the request's name, as the log shows it
  bool named_ = false;  // whether the request was read whole, and so named
  uint64_t sent_ = 0;
  std::string failure_;
  bool closeAfter_ = false;
  std::vector<char> buffer_;
};
