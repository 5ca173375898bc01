#include "http/http_connection.h"

#include <algorithm>
#include <chrono>

#include "base/event_log.h"
#include "base/text.h"

namespace {

constexpr size_t kReadChunk = 256 * 1024;
constexpr auto kLingerAfterEnd = std::chrono::seconds(1);

const char* RequestHeadTrouble(const HttpStream& stream) {
  if (stream.TooLong()) return "a request line and headers of more than 16384 bytes";
  if (stream.TimedOut()) return "the request did not come whole within 10 s";
  return nullptr;
}

int RefusalStatus(const ServedFile& served) {
  if (served.refusedByName) return served.reason == "a name of more than 255 bytes" ? 414 : 403;
  switch (served.found) {
    case BeneathOpen::kMissing: return 404;
    case BeneathOpen::kFailed: return 500;
    default: return 403;
  }
}

// A status that the library gives to a request it could not read whole:
// the connection cannot go on after it.
bool ReadFailure(int status) { return status == 400 || status == 408 || status == 414 || status == 431; }

}  // namespace

HttpConnection::HttpConnection(socket_t socket, const std::string& root, LogSink& log,
                               const std::atomic<bool>& stopping)
    : socket_(socket), root_(root), log_(log), stream_(socket, stopping) {
  // The library sends a body only while this holds a valid socket (its own
  // server clears it to stop); here the stream's writes end with the
  // server's stop instead.
  svr_sock_ = socket;
  set_keep_alive_max_count(kHttpMostRequests);
  set_keep_alive_timeout(kHttpRequestSeconds);
  set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Answer(request, response);
  });
  set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    Finish(request, response);
  });
  set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    Log(request, response);
  });
}

// A socket closed with the client's bytes unread resets the connection,
// which may destroy the answer before the client reads it: what the
// client still sends is read and dropped for a while first.
HttpConnection::~HttpConnection() {
  CloseFile();
  ShutdownSend(socket_);
  const auto until = std::chrono::steady_clock::now() + kLingerAfterEnd;
  char drop[4096];
  while (std::chrono::steady_clock::now() < until &&
         httplib::detail::select_read(socket_, 0, 100000) > 0 &&
         httplib::detail::read_socket(socket_, drop, sizeof drop, 0) > 0) {
  }
  httplib::detail::close_socket(socket_);
}

void HttpConnection::CloseFile() {
  if (judged_.served.file != kInvalidFile) FileClose(judged_.served.file);
  judged_.served.file = kInvalidFile;
}

void HttpConnection::Serve() {
  for (int served = 1;; ++served) {
    stream_.BeginRequest();
    judged_ = Judged();
    name_.clear();
    named_ = false;
    closeAfter_ = false;
    bool closed = false;
    const bool last = served >= kHttpMostRequests;
    const bool written = process_request(stream_, last, closed,
                                         [this](httplib::Request& request) { Judge(request); });
    CloseFile();
    if (!written && !stream_.Wrote()) {
      RefuseUnread();
      return;
    }
    if (!written || closed || last || closeAfter_) return;
  }
}

// A request line that did not come whole: cut short by the time or the
// size, it is answered; a connection closed or idle with nothing of a
// request ends without a word.
void HttpConnection::RefuseUnread() {
  const char* trouble = RequestHeadTrouble(stream_);
  if (trouble == nullptr || (!stream_.Received() && !stream_.TooLong())) return;
  const int status = stream_.TooLong() ? 431 : 408;
  const std::string answer = std::string("HTTP/1.1 ") + std::to_string(status) + " " +
                             httplib::detail::status_message(status) +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  stream_.write(answer.data(), answer.size());
  LogMessage(5, log_, "HTTP request from %s refused with %d: %s", stream_.Peer().c_str(), status,
             trouble);
}

void HttpConnection::Refuse(int status, const std::string& reason) {
  judged_.status = status;
  judged_.reason = reason;
}

// Called by the library once the request's line and headers are read,
// before it is answered.
void HttpConnection::Judge(httplib::Request& request) {
  stream_.EndHead();
  // The path is percent-decoded once by the library; its first '/' stands
  // for the root, so that "/boot.0" is the name boot.0.
  std::string name = request.path;
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  name_ = EscapedCut(name, kLongestServedName);
  named_ = true;
  // A body is never read: what follows it could not be told from a request.
  if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
    closeAfter_ = true;
  if (request.method != "GET" && request.method != "HEAD") {
    closeAfter_ = true;
    Refuse(405, "a " + EscapedCut(request.method, 16) + " request: this server only sends files");
  } else {
    judged_.served = OpenServedFile(root_, name);
    if (judged_.served.file == kInvalidFile)
      Refuse(RefusalStatus(judged_.served), judged_.served.reason);
    else
      JudgeRange(request);
  }
  if (judged_.status != 0) request.ranges.clear();
}

// One range is sent as it lies within the file (its end cut to the
// file's); several are answered with the whole file, as a server may.
void HttpConnection::JudgeRange(httplib::Request& request) {
  const uint64_t size = judged_.served.size;
  judged_.length = size;
  if (request.ranges.size() != 1) {
    request.ranges.clear();
    return;
  }
  const ssize_t first = request.ranges[0].first;
  const ssize_t last = request.ranges[0].second;
  uint64_t from;
  uint64_t to;
  if (first < 0) {  // the last bytes: "-N"
    if (last <= 0 || size == 0) return Refuse(416, "a range outside the file");
    from = size - std::min<uint64_t>(size, static_cast<uint64_t>(last));
    to = size - 1;
  } else {
    if (static_cast<uint64_t>(first) >= size) return Refuse(416, "a range outside the file");
    from = static_cast<uint64_t>(first);
    to = last < 0 ? size - 1 : std::min<uint64_t>(size - 1, static_cast<uint64_t>(last));
  }
  request.ranges[0] = {static_cast<ssize_t>(from), static_cast<ssize_t>(to)};
  judged_.offset = from;
  judged_.length = to - from + 1;
}

httplib::Server::HandlerResponse HttpConnection::Answer(const httplib::Request& request,
                                                        httplib::Response& response) {
  if (judged_.status != 0) {
    response.status = judged_.status;
    if (judged_.status == 416)
      response.set_header("Content-Range", "bytes */" + std::to_string(judged_.served.size));
    if (judged_.status == 405) response.set_header("Allow", "GET, HEAD");
    response.set_content(judged_.reason + "\n", "text/plain");
    return HandlerResponse::Handled;
  }
  response.set_header("Accept-Ranges", "bytes");
  if (judged_.served.size == 0) return HandlerResponse::Handled;
  if (request.method == "GET") buffer_.resize(kReadChunk);
  const FileHandle file = judged_.served.file;
  response.set_content_provider(
      static_cast<size_t>(judged_.served.size), "application/octet-stream",
      [this, file](size_t offset, size_t length, httplib::DataSink& sink) {
        const int chunk = static_cast<int>(std::min(length, buffer_.size()));
        const int got = FileReadAt(file, offset, buffer_.data(), chunk);
        if (got <= 0) {
          failure_ = got < 0 ? "the file could not be read" : "the file shrank during the transfer";
          return false;
        }
        if (!sink.write(buffer_.data(), static_cast<size_t>(got))) return false;
        sent_ += static_cast<uint64_t>(got);
        return true;
      });
  return HandlerResponse::Handled;
}

// Called by the library just before the answer's head is written: a
// request it could not read whole gets the status that says why, and the
// connection ends after every refusal of that kind.
void HttpConnection::Finish(const httplib::Request&, httplib::Response& response) {
  if (response.status == 400 && stream_.TooLong()) response.status = 431;
  if (response.status == 400 && stream_.TimedOut()) response.status = 408;
  if (ReadFailure(response.status) || closeAfter_) {
    closeAfter_ = true;
    response.headers.erase("Keep-Alive");
    response.set_header("Connection", "close");
  }
  sent_ = 0;
  failure_.clear();
}

void HttpConnection::Log(const httplib::Request& request, const httplib::Response& response) {
  const char* peer = stream_.Peer().c_str();
  const int status = response.status;
  if (status >= 400) {
    std::string reason = judged_.reason;
    if (reason.empty()) {
      const char* trouble = RequestHeadTrouble(stream_);
      reason = trouble ? trouble
               : status == 414 ? "a request line of more than 8192 bytes"
               : status == 416 ? "a Range that cannot be read"
                               : "a malformed request";
    }
    if (!named_)
      LogMessage(5, log_, "HTTP request from %s refused with %d: %s", peer, status, reason.c_str());
    else
      LogMessage(5, log_, "HTTP request from %s for \"%s\" refused with %d: %s", peer,
                 name_.c_str(), status, reason.c_str());
    return;
  }
  if (request.method == "HEAD") {
    LogMessage(5, log_, "HTTP sent the head of \"%s\" to %s: %llu bytes", name_.c_str(), peer,
               static_cast<unsigned long long>(judged_.served.size));
  } else if (sent_ == judged_.length) {
    LogMessage(5, log_, "HTTP sent \"%s\" to %s: %d, %llu bytes", name_.c_str(), peer, status,
               static_cast<unsigned long long>(sent_));
  } else {
    LogMessage(1, log_, "HTTP sending \"%s\" to %s failed after %llu of %llu bytes: %s",
               name_.c_str(), peer, static_cast<unsigned long long>(sent_),
               static_cast<unsigned long long>(judged_.length),
               failure_.empty() ? "the client went away" : failure_.c_str());
  }
}
