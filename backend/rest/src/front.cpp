/*
 * Puts two lanes of worker threads in front of httplib. Accepted sockets are parked in an epoll
 * waiting set watched by one waiter thread, which reads until a request head is complete, then
 * checks it and queues the connection for a general or priority worker. A worker runs httplib's
 * request processing on a ConnStream that first replays buffered bytes. It keeps the connection
 * for further keep-alive requests while nobody else is queued, and parks it again when the next
 * head is not there yet. Each Conn is held by exactly one of waiting_, a lane queue or a worker,
 * and is freed only by close_conn. Shutdown is ordered: stop_waiting ends the waiter and closes
 * the lanes, then join_workers ends the workers and closes what is still queued.
 */
#include "front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "handler.hpp"

namespace morel {

using Clock = std::chrono::steady_clock;

// While parked, the deadline is when the sweep closes the connection: keep_alive for an idle one,
// head_time once a head has started.
struct FrontServer::Conn {
  Conn(int f, Clock::time_point d) : fd(f), deadline(d) {}
  int fd;
  Clock::time_point deadline;
  std::string buf;  // bytes read from the socket that httplib has not consumed yet
  // How much of buf ConnStream has already handed to httplib; gather erases that prefix before
  // reading more.
  std::size_t pos = 0;
  // Set by prepare(): why the head in `buf` is refused, and its method.
  std::optional<ApiError> refusal;
  std::string method;
};

// Accepted connections join the waiting set at once, on the listening thread: nothing takes
// a worker before its head is complete. Shutting down ends the workers.
class FrontServer::Accepting : public httplib::TaskQueue {
 public:
  explicit Accepting(FrontServer& front) : front_(front) {}
  // Runs the task at once on the calling thread instead of handing it to a pool.
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {
    front_.stop_waiting();
    front_.join_workers();
  }

 private:
  FrontServer& front_;
};

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int ms_until(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  // Clamped to 0..60000 ms: a past deadline polls without waiting, and a deadline further off than
  // a minute still ends wait_fd after one minute, because a poll timeout returns false.
  return ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 60000));
}

// Any event counts, including error or hang-up, since revents is not inspected; the following recv
// or send reports the failure.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, ms_until(deadline));
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

bool send_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  std::size_t off = 0;
  while (off < size) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE; MSG_DONTWAIT keeps each
    // send from blocking, so only poll waits and the deadline holds.
    ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_fd(fd, POLLOUT, deadline)) return false;
    } else {
      // A send of zero bytes or a hard error ends the write as failed.
      return false;
    }
  }
  return true;
}

// httplib reads through this: first what was already taken off the socket, then the
// socket itself, never past the request's deadline.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(FrontServer::Conn* c, Clock::time_point deadline) : c_(c), deadline_(deadline) {}
  // While buffered bytes remain it answers true without touching the socket.
  bool is_readable() const override { return c_->pos < c_->buf.size() || wait_fd(c_->fd, POLLIN, deadline_); }
  bool is_writable() const override { return wait_fd(c_->fd, POLLOUT, deadline_); }
  ssize_t read(char* ptr, size_t size) override {
    if (c_->pos < c_->buf.size()) {
      size_t n = std::min(size, c_->buf.size() - c_->pos);
      std::memcpy(ptr, c_->buf.data() + c_->pos, n);
      c_->pos += n;
      return static_cast<ssize_t>(n);
    }
    for (;;) {
      ssize_t n = ::recv(c_->fd, ptr, size, MSG_DONTWAIT);
      // Zero means the peer closed, which httplib sees as end of input.
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      // Fails on any error other than EAGAIN, or when the socket stays unreadable until the
      // deadline.
      if (errno != EAGAIN || !wait_fd(c_->fd, POLLIN, deadline_)) return -1;
    }
  }
  ssize_t write(const char* ptr, size_t size) override {
    return send_all(c_->fd, ptr, size, deadline_) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return c_->fd; }

 private:
  template <typename F>
  void address(F get, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // On failure ip and port keep whatever the caller passed in.
    if (get(c_->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      port = ntohs(in->sin_port);
    } else if (a.ss_family == AF_INET6) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&a);
      ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
      port = ntohs(in->sin6_port);
    }
    // For any other address family, ip becomes empty and port is left unchanged.
    ip = text;
  }
  FrontServer::Conn* c_;
  Clock::time_point deadline_;
};

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

ApiError refusal(int status, std::string code, std::string message) {
  ApiError e;
  e.status = status;
  e.code = std::move(code);
  e.message = std::move(message);
  return e;
}

}  // namespace

// Rebuilds the head line by line, dropping every Range header, and records the method and the
// first Bearer token. It then refuses, in this order: any Transfer-Encoding, an invalid
// Content-Length, a non-identity Content-Encoding, a POST, PATCH or PUT without Content-Length,
// and a length above max_body. The blank line that ends the head splits out as an empty line and
// is kept, so the rebuilt head still ends with CRLF CRLF.
std::optional<ApiError> check_head(RequestHead& h, std::size_t max_body) {
  std::string kept;
  std::optional<std::string> length;
  bool chunked = false, encoded = false, bad_length = false;
  std::size_t start = 0;
  bool first = true;
  while (start < h.head.size()) {
    auto end = h.head.find("\r\n", start);
    if (end == std::string::npos) end = h.head.size();
    std::string line = h.head.substr(start, end - start);
    start = end + 2;
    if (first) {
      first = false;
      // The method is the text before the first space; a request line without a space gives the
      // whole line.
      h.method = line.substr(0, line.find(' '));
      kept += line + "\r\n";
      continue;
    }
    auto colon = line.find(':');
    // The request line's successors without a colon, and the empty terminator line, pass through
    // unchanged.
    if (line.empty() || colon == std::string::npos) {
      kept += line + "\r\n";
      continue;
    }
    std::string name = lower(trim(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    if (name == "range") continue;
    // The scheme is matched case-insensitively; a later Authorization header never replaces a
    // token already found.
    if (name == "authorization" && h.bearer.empty() && lower(value.substr(0, 7)) == "bearer ")
      h.bearer = trim(value.substr(7));
    // Any Transfer-Encoding counts, whatever its value.
    if (name == "transfer-encoding") chunked = true;
    if (name == "content-encoding" && lower(value) != "identity") encoded = true;
    if (name == "content-length") {
      // At most 18 digits keeps stoull below its overflow. Repeated headers must be identical: 12
      // and 12 pass, 12 and 13 are refused.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos ||
          (length && *length != value))
        bad_length = true;
      length = value;
    }
    kept += line + "\r\n";
  }
  h.head = kept;
  if (chunked)
    return refusal(411, "PGRST411", "Transfer-Encoding is not accepted; send the body with a Content-Length");
  if (bad_length) return refusal(400, "PGRST400", "Invalid Content-Length");
  if (encoded) return refusal(415, "PGRST415", "Content-Encoding is not accepted; send the body unencoded");
  bool writes = h.method == "POST" || h.method == "PATCH" || h.method == "PUT";
  if (writes && !length) return refusal(411, "PGRST411", "A body needs a Content-Length");
  // With max_body 1000, a Content-Length of 1001 answers 413 before any body is read.
  if (length && std::stoull(*length) > max_body) return body_too_large(max_body);
  return std::nullopt;
}

FrontServer::FrontServer(FrontLimits limits, std::function<bool(const RequestHead&)> priority)
    : limits_(limits), priority_(std::move(priority)) {
  // The epoll instance exists before the waiter thread starts polling it.
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  // httplib builds its task queue through this factory, so accepted sockets go to Accepting.
  new_task_queue = [this] { return new Accepting(*this); };
  waiter_ = std::thread([this] { waiter_loop(); });
  for (std::size_t i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { worker_loop(Lane::general); });
  for (std::size_t i = 0; i < limits_.priority_workers; ++i)
    workers_.emplace_back([this] { worker_loop(Lane::priority); });
}

FrontServer::~FrontServer() {
  stop_waiting();
  join_workers();
  if (epoll_ >= 0) ::close(epoll_);
}

void FrontServer::stop_waiting() {
  {
    std::lock_guard lock(mu_);
    // Makes a second call, from shutdown or the destructor, return at once.
    if (stopping_) return;
    stopping_ = true;
  }
  // The waiter sees stopping_ within about 100 ms, the epoll_wait timeout, and returns. After the
  // join, this thread alone touches waiting_.
  if (waiter_.joinable()) waiter_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& [fd, c] : waiting_) close_conn(c);
    waiting_.clear();
  }
  {
    std::lock_guard lock(lanes_mu_);
    // Workers check this first on waking, so they exit even with connections still queued;
    // join_workers closes those.
    lanes_closed_ = true;
  }
  general_ready_.notify_all();
  priority_ready_.notify_all();
}

void FrontServer::join_workers() {
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  std::lock_guard lock(lanes_mu_);
  for (auto* queue : {&general_, &priority_queue_}) {
    for (auto* c : *queue) close_conn(c);
    queue->clear();
  }
}

bool FrontServer::process_and_close_socket(socket_t sock) {
  // open_ counts every live Conn. Past max_connections the new socket is closed at once, with no
  // answer.
  if (++open_ > limits_.max_connections) {
    --open_;
    ::close(sock);
    return true;
  }
  // A client that connects and sends nothing is closed by the sweep once keep_alive passes.
  park(new Conn{sock, Clock::now() + limits_.keep_alive});
  return true;
}

void FrontServer::close_conn(Conn* c) {
  ::shutdown(c->fd, SHUT_RDWR);
  ::close(c->fd);
  // The only place a Conn is deleted; it also releases the slot counted in open_.
  delete c;
  --open_;
}

void FrontServer::refuse(Conn* c, const ApiError& e, const std::string& method) {
  auto out = render_error(e, method == "HEAD");
  std::string text = "HTTP/1.1 " + std::to_string(e.status) + " " + reason(e.status) + "\r\n";
  for (auto& [k, v] : out.headers) text += k + ": " + v + "\r\n";
  if (!out.content_type.empty()) text += "Content-Type: " + out.content_type + "\r\n";
  // Connection: close, because the socket is closed once the answer is sent.
  text += "Content-Length: " + std::to_string(out.body.size()) + "\r\nConnection: close\r\n\r\n" + out.body;
  auto deadline = Clock::now() + std::chrono::seconds(2);
  send_all(c->fd, text.data(), text.size(), deadline);
  // Closing with unread input would reset the connection and could destroy the answer
  // before the client reads it: stop sending, read (and drop) a bounded tail first.
  ::shutdown(c->fd, SHUT_WR);
  char sink[16384];
  std::size_t dropped = 0;
  auto drain_until = Clock::now() + std::chrono::milliseconds(500);
  // Draining stops after 500 ms, after four times max_body bytes, or when the peer closes.
  while (dropped < 4 * limits_.max_body && wait_fd(c->fd, POLLIN, drain_until)) {
    ssize_t n = ::recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  std::fprintf(stderr, "refused %s %d %s\n", method.c_str(), e.status, e.code.c_str());
  close_conn(c);
}

// Drops what httplib consumed, then reads without blocking until the buffer holds a head
// terminator or exceeds max_head. The second case also returns head, so prepare refuses it with
// 431.
FrontServer::Gathered FrontServer::gather(Conn* c) {
  if (c->pos > 0) {
    c->buf.erase(0, c->pos);
    c->pos = 0;
  }
  std::size_t from = 0;
  for (;;) {
    if (c->buf.find("\r\n\r\n", from) != std::string::npos || c->buf.size() > limits_.max_head) return Gathered::head;
    // The search resumes three bytes before the old end, so a terminator split across two reads is
    // still found.
    from = c->buf.size() < 3 ? 0 : c->buf.size() - 3;
    char tmp[8192];
    ssize_t n = ::recv(c->fd, tmp, sizeof tmp, MSG_DONTWAIT);
    if (n > 0) {
      // The first byte of a new head switches the parked deadline from keep_alive to head_time.
      if (c->buf.empty()) c->deadline = Clock::now() + limits_.head_time;
      c->buf.append(tmp, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means nothing more for now; a zero read or any other error means the connection is
      // finished.
      return n < 0 && errno == EAGAIN ? Gathered::more : Gathered::closed;
    }
  }
}

Lane FrontServer::prepare(Conn* c) {
  auto end = c->buf.find("\r\n\r\n");
  // A terminator found past max_head is refused too.
  if (end == std::string::npos || end + 4 > limits_.max_head) {
    c->refusal = refusal(431, "PGRST431", "Request header fields too large");
    c->method.clear();
    return Lane::general;
  }
  RequestHead h{"", c->buf.substr(0, end + 4), ""};
  c->refusal = check_head(h, limits_.max_body);
  c->method = h.method;
  if (c->refusal) return Lane::general;
  // httplib reads the rebuilt head; any body bytes after the head stay in buf behind it.
  c->buf.replace(0, end + 4, h.head);
  // Without a priority callback every request goes to the general lane.
  return priority_ && priority_(h) ? Lane::priority : Lane::general;
}

void FrontServer::enqueue(Conn* c, Lane lane) {
  {
    std::lock_guard lock(lanes_mu_);
    if (!lanes_closed_) {
      (lane == Lane::priority ? priority_queue_ : general_).push_back(c);
      c = nullptr;
    }
  }
  if (c) {
    // Once the lanes are closed, a ready connection is closed instead of queued.
    close_conn(c);
    return;
  }
  if (lane == Lane::priority) priority_ready_.notify_one();
  // General workers are woken for priority work too, since they also take the priority queue.
  general_ready_.notify_one();
}

bool FrontServer::others_queued(Lane worker) {
  std::lock_guard lock(lanes_mu_);
  // A priority worker yields only to queued priority connections; a general worker yields to
  // either queue.
  return !priority_queue_.empty() || (worker == Lane::general && !general_.empty());
}

void FrontServer::worker_loop(Lane lane) {
  for (;;) {
    Conn* c = nullptr;
    {
      std::unique_lock lock(lanes_mu_);
      (lane == Lane::priority ? priority_ready_ : general_ready_).wait(lock, [&] {
        return lanes_closed_ || !priority_queue_.empty() || (lane == Lane::general && !general_.empty());
      });
      if (lanes_closed_) return;
      // The priority queue is always served first.
      auto& queue = priority_queue_.empty() ? general_ : priority_queue_;
      c = queue.front();
      queue.pop_front();
    }
    serve(c, lane);
  }
}

void FrontServer::serve(Conn* c, Lane worker) {
  for (;;) {
    if (c->refusal) {
      refuse(c, *c->refusal, c->method);
      return;
    }
    // Each request, body included, must finish within body_time.
    ConnStream strm(c, Clock::now() + limits_.body_time);
    bool closed = false;
    bool ok = process_request(strm, false, closed, nullptr);
    if (!ok || closed) {
      close_conn(c);
      return;
    }
    // The next head must begin within keep_alive.
    c->deadline = Clock::now() + limits_.keep_alive;
    auto got = gather(c);
    // A client that just had its answer usually sends the next request at once: a short
    // wait here saves two thread hops through the waiting set.
    if (got == Gathered::more && c->buf.empty() &&
        wait_fd(c->fd, POLLIN, Clock::now() + std::chrono::milliseconds(2)))
      got = gather(c);
    if (got == Gathered::closed) {
      close_conn(c);
      return;
    }
    if (got == Gathered::more) {
      park(c);
      return;
    }
    Lane lane = prepare(c);
    // Stay with this connection unless the request belongs to the other lane or someone
    // else is waiting for a worker: then it queues like any other.
    if ((worker == Lane::priority && lane == Lane::general) || others_queued(worker)) {
      enqueue(c, lane);
      return;
    }
  }
}

void FrontServer::park(Conn* c) {
  std::lock_guard lock(mu_);
  epoll_event ev{};
  // Level-triggered, so data already pending on the socket raises an event on the next wait.
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c->fd;
  // Checked under the same lock stop_waiting sets stopping_ under, so nothing is parked after
  // waiting_ has been emptied.
  if (stopping_ || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
    close_conn(c);
    return;
  }
  waiting_[c->fd] = c;
}

void FrontServer::waiter_loop() {
  std::vector<epoll_event> events(256);
  std::vector<Conn*> ready;
  auto next_sweep = Clock::now();
  for (;;) {
    // The 100 ms timeout bounds how late stopping_ and the deadline sweep are noticed.
    int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      for (int i = 0; i < n; ++i) {
        auto it = waiting_.find(events[i].data.fd);
        if (it == waiting_.end()) continue;
        Conn* c = it->second;
        // Reads run under mu_, so no connection can be parked while they run.
        auto got = gather(c);
        // An incomplete head stays registered and waits for more bytes.
        if (got == Gathered::more) continue;
        waiting_.erase(it);
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c->fd, nullptr);
        if (got == Gathered::closed) close_conn(c);
        else ready.push_back(c);
      }
      auto now = Clock::now();
      if (now >= next_sweep) {
        next_sweep = now + std::chrono::milliseconds(100);
        // Parked connections past their deadline are closed, at most once every 100 ms.
        for (auto it = waiting_.begin(); it != waiting_.end();) {
          if (it->second->deadline <= now) {
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
            close_conn(it->second);
            it = waiting_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    // Checking a head (and telling its lane) happens outside the lock that parking takes.
    for (auto* c : ready) enqueue(c, prepare(c));
    ready.clear();
  }
}

}  // namespace morel
