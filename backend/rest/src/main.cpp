// morel-rest: the local stand-in for a Supabase project's REST endpoint.
//
//   morel-rest [serve] [--host H] [--port P] [--db CONNINFO] [--pool N] [--max-rows N]
//                      [--public-dir DIR]
//   morel-rest mint-key --role ROLE [--valid-days N]
//
// The project secret comes from MOREL_JWT_SECRET, never from the command line, and the
// database password from libpq's own environment (PGPASSFILE), so neither shows in `ps`.
#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <atomic>
#include <future>
#include <thread>

#include "auth.hpp"
#include "db.hpp"
#include "handler.hpp"
#include "query.hpp"

namespace {

thread_local std::chrono::steady_clock::time_point g_request_start;

int usage() {
  std::cerr << "usage: morel-rest [serve] [--host H] [--port P] [--db CONNINFO] [--pool N]\n"
               "                  [--max-rows N] [--public-dir DIR]\n"
               "       morel-rest mint-key --role ROLE [--valid-days N]\n"
               "MOREL_JWT_SECRET holds the project secret (at least 32 characters).\n";
  return 2;
}

std::string secret_from_env() {
  const char* s = std::getenv("MOREL_JWT_SECRET");
  return s ? s : "";
}

int mint_key(int argc, char** argv) {
  std::string role;
  long days = 3650;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--role" && i + 1 < argc) role = argv[++i];
    else if (a == "--valid-days" && i + 1 < argc) days = std::strtol(argv[++i], nullptr, 10);
    else return usage();
  }
  auto secret = secret_from_env();
  if (role.empty() || days <= 0) return usage();
  if (secret.size() < morel::kMinSecretLength) {
    std::cerr << "morel-rest: set MOREL_JWT_SECRET to the project's JWT secret (at least "
              << morel::kMinSecretLength << " characters)\n";
    return 2;
  }
  auto key = morel::mint_token(role, secret, std::time(nullptr), days * 86400L);
  if (!key) {
    std::cerr << "morel-rest: could not sign the key\n";
    return 1;
  }
  std::cout << *key << "\n";
  return 0;
}

std::string utc_now() {
  char buf[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "mint-key") return mint_key(argc, argv);

  std::string host = "127.0.0.1", conninfo;
  int port = 54321;
  std::size_t pool_size = 4;
  morel::Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "serve" && i == 1) continue;
    if (a == "--host" && (v = next())) host = v;
    else if (a == "--port" && (v = next())) port = std::atoi(v);
    else if (a == "--db" && (v = next())) conninfo = v;
    else if (a == "--pool" && (v = next())) pool_size = static_cast<std::size_t>(std::atoi(v));
    else if (a == "--max-rows" && (v = next())) settings.max_rows = std::atoll(v);
    else if (a == "--public-dir" && (v = next())) settings.public_dir = v;
    else return usage();
  }
  settings.jwt_secret = secret_from_env();
  if (settings.jwt_secret.size() < morel::kMinSecretLength) {
    std::cerr << "morel-rest: MOREL_JWT_SECRET must hold the project secret (at least "
              << morel::kMinSecretLength << " characters)\n";
    return 2;
  }

  // Signals are taken by one thread so that SIGTERM ends the server cleanly.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  morel::Pool pool(conninfo, pool_size);
  morel::RestHandler handler(settings, pool);
  handler.warm_up();  // a database that is not up yet is retried on the first request

  httplib::Server svr;
  // Headers and body go out in separate writes; without this, delayed ACKs cost 40 ms each.
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(100000);
  svr.set_keep_alive_timeout(5);
  svr.set_payload_max_length(settings.max_body);

  auto serve = [&](const httplib::Request& req, httplib::Response& res) {
    morel::HttpRequest r;
    r.method = req.method;
    auto qpos = req.target.find('?');
    r.path = req.target.substr(0, qpos);
    r.raw_query = qpos == std::string::npos ? "" : req.target.substr(qpos + 1);
    r.header = [&req](const std::string& name) {
      std::vector<std::string> out;
      auto range = req.headers.equal_range(name);
      for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
      return out;
    };
    r.body = req.body;
    auto out = handler.handle(r);
    res.status = out.status;
    for (auto& [k, v] : out.headers) res.set_header(k, v);
    if (!out.content_type.empty()) {
      if (out.body.empty())
        res.set_header("Content-Type", out.content_type);
      else
        res.set_content(std::move(out.body), out.content_type.c_str());
    }
  };
  svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    g_request_start = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.Get(".*", serve);
  svr.Post(".*", serve);
  svr.Patch(".*", serve);
  svr.Delete(".*", serve);
  svr.Options(".*", serve);
  svr.Put(".*", serve);
  svr.set_error_handler(httplib::Server::HandlerWithResponse([&](const httplib::Request& req, httplib::Response& res) {
    // Answers httplib makes itself (an oversized body, a malformed request) get our shape.
    if (!res.body.empty() || res.has_header("Proxy-Status")) return httplib::Server::HandlerResponse::Unhandled;
    morel::ApiError e;
    if (res.status == 413) {
      e = morel::body_too_large(settings.max_body);
    } else {
      e.status = res.status;
      e.code = "PGRST000";
      e.message = "The request could not be served (HTTP " + std::to_string(res.status) + ")";
    }
    auto out = morel::render_error(e, req.method == "HEAD");
    for (auto& [k, v] : out.headers) res.set_header(k, v);
    if (!out.body.empty()) res.set_content(out.body, out.content_type.c_str());
    return httplib::Server::HandlerResponse::Handled;
  }));
  // One line per request; query values (site ids, page addresses, keys) stay out of it.
  svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_request_start).count();
    auto qpos = req.target.find('?');
    std::string path = req.target.substr(0, qpos);
    if (qpos != std::string::npos) path += "?" + morel::query_keys_for_log(req.target.substr(qpos + 1));
    for (auto& c : path)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    std::fprintf(stderr, "%s %s %s %d %.1fms\n", utc_now().c_str(), req.method.c_str(), path.c_str(),
                 res.status, ms);
  });

  int bound = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "morel-rest: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  std::printf("morel-rest listening on http://%s:%d\n", host.c_str(), bound);
  std::fflush(stdout);

  std::atomic<bool> stopping{false};
  std::promise<void> listen_done;
  auto listen_finished = listen_done.get_future();
  std::thread listener([&] {
    svr.listen_after_bind();
    listen_done.set_value();
    // Ended on its own (not through a signal): wake the waiting main thread.
    if (!stopping) kill(getpid(), SIGTERM);
  });
  int sig = 0;
  sigwait(&sigs, &sig);
  stopping = true;
  svr.stop();
  // Requests under way get a moment to finish; idle keep-alive connections do not hold
  // the process for their whole timeout.
  if (listen_finished.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    std::fprintf(stderr, "%s morel-rest stopped (idle connections dropped)\n", utc_now().c_str());
    std::fflush(stderr);
    std::_Exit(0);
  }
  listener.join();
  std::fprintf(stderr, "%s morel-rest stopped\n", utc_now().c_str());
  return 0;
}
