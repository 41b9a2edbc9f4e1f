// The connection layer in front of cpp-httplib's request processing.
//
// cpp-httplib 0.11.4 gives each connection a worker thread for its whole keep-alive life,
// reads a whole header block before applying any limit, and reads bodies before any check.
// Here a request head is gathered without a thread (idle and half-sent connections wait in
// one epoll set with deadlines), capped in size, and checked before httplib sees it; only a
// complete, acceptable head takes a worker.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "errors.hpp"

namespace morel {

struct FrontLimits {
  std::size_t workers = 16;
  std::size_t max_head = 16 * 1024;     // request line and headers
  std::size_t max_body = 1 << 20;       // Content-Length
  std::size_t max_connections = 900;    // below FD_SETSIZE, which httplib still checks
  std::chrono::milliseconds keep_alive{5000};  // idle between requests
  std::chrono::milliseconds head_time{10000};  // first byte of a head to its end
  std::chrono::milliseconds body_time{10000};  // head to the whole body read and answer sent
};

// What the head says that matters before a body is read. Range headers are dropped from
// `head` (no answer is ever cut into ranges).
struct RequestHead {
  std::string method;
  std::string head;
};

// Refuses what must not be read: encoded or chunked bodies, a write without a length, a
// length over the cap. nullopt: go ahead.
std::optional<ApiError> check_head(RequestHead& h, std::size_t max_body);

class FrontServer : public httplib::Server {
 public:
  explicit FrontServer(FrontLimits limits);
  ~FrontServer() override;
  // Closes every waiting connection; call before stop().
  void stop_waiting();

  struct Conn;

 private:
  bool process_and_close_socket(socket_t sock) override;
  void serve(Conn* c);
  void wait_for_more(Conn* c, std::chrono::steady_clock::time_point deadline);
  void close_conn(Conn* c);
  void refuse(Conn* c, const ApiError& e, const std::string& method);
  void waiter_loop();

  FrontLimits limits_;
  httplib::TaskQueue* queue_ = nullptr;
  int epoll_ = -1;
  std::mutex mu_;
  bool stopping_ = false;
  std::unordered_map<int, Conn*> waiting_;
  std::atomic<std::size_t> open_{0};
  std::thread waiter_;
};

}  // namespace morel
