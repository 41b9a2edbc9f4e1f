// The connection layer in front of cpp-httplib's request processing.
//
// cpp-httplib 0.11.4 gives each connection a worker thread for its whole keep-alive life,
// reads a whole header block before applying any limit, and reads bodies before any check.
// Here request heads are gathered by one thread without blocking (idle and half-sent
// connections wait in one epoll set with deadlines), capped in size, and checked before
// httplib sees them; only a complete, acceptable head takes a worker.
//
// A head then joins one of two lanes. The priority lane (the app's requests: the server is
// told which heads belong there) has workers of its own and goes first with every worker,
// so the owner's window is answered at once while a busy site's visitors keep every other
// worker busy. Within the general lane connections take turns: a worker keeps serving one
// connection's next request only while nobody else is queued.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "errors.hpp"

namespace morel {

struct FrontLimits {
  std::size_t workers = 16;
  std::size_t priority_workers = 2;     // serve only the priority lane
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
  std::string bearer;  // the first Authorization header's token when it is a Bearer one
};

// Refuses what must not be read: encoded or chunked bodies, a write without a length, a
// length over the cap. nullopt: go ahead.
std::optional<ApiError> check_head(RequestHead& h, std::size_t max_body);

enum class Lane { general, priority };

class FrontServer : public httplib::Server {
 public:
  // `priority` tells which checked heads take the priority lane; it runs on the thread that
  // gathers heads, so it must be quick.
  FrontServer(FrontLimits limits, std::function<bool(const RequestHead&)> priority);
  ~FrontServer() override;
  // Closes every waiting connection and lets the workers end after their current request;
  // call before stop().
  void stop_waiting();

  struct Conn;

 private:
  class Accepting;
  enum class Gathered { head, more, closed };

  bool process_and_close_socket(socket_t sock) override;
  Gathered gather(Conn* c);
  Lane prepare(Conn* c);
  void enqueue(Conn* c, Lane lane);
  bool others_queued(Lane worker);
  void serve(Conn* c, Lane worker);
  void park(Conn* c);
  void close_conn(Conn* c);
  void refuse(Conn* c, const ApiError& e, const std::string& method);
  void waiter_loop();
  void worker_loop(Lane lane);
  void join_workers();

  FrontLimits limits_;
  std::function<bool(const RequestHead&)> priority_;
  std::atomic<std::size_t> open_{0};

  // The waiting set: connections between requests or inside a head.
  int epoll_ = -1;
  std::mutex mu_;
  bool stopping_ = false;
  std::unordered_map<int, Conn*> waiting_;
  std::thread waiter_;

  // The lanes: connections whose next head is complete, and the workers that serve them.
  std::mutex lanes_mu_;
  std::condition_variable general_ready_, priority_ready_;
  std::deque<Conn*> general_, priority_queue_;
  bool lanes_closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace morel
