// morel-rest: the local stand-in for a Supabase project's REST endpoint and its gateway.
//
//   morel-rest [serve] [--host H] [--port P] [--db CONNINFO] [--pool N] [--max-rows N]
//                      [--public-dir DIR]
//   morel-rest mint-key --role ROLE [--valid-days N]
//   morel-rest new-signing-key --out FILE
//
// Keys come from the environment or from files named there, never from the command line,
// so none shows in `ps`; the database password comes from libpq's own PGPASSFILE.
#include <httplib.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <atomic>
#include <future>
#include <thread>

#include "auth.hpp"
#include "db.hpp"
#include "front.hpp"
#include "handler.hpp"
#include "query.hpp"

namespace {

thread_local std::chrono::steady_clock::time_point g_request_start;

int usage() {
  std::cerr << "usage: morel-rest [serve] [--host H] [--port P] [--db CONNINFO] [--pool N]\n"
               "                  [--max-rows N] [--public-dir DIR]\n"
               "       morel-rest mint-key --role ROLE [--valid-days N]\n"
               "       morel-rest new-signing-key --out FILE\n"
               "Settings (each NAME may instead be given as NAME_FILE, a file holding it):\n"
               "  MOREL_JWT_SECRET       the legacy JWT secret (HS256, at least 32 characters)\n"
               "  MOREL_JWKS             public signing keys (JWKS) that tokens may be signed with\n"
               "  MOREL_ANON_KEY, MOREL_PUBLISHABLE_KEY\n"
               "                         the API keys accepted in `apikey` (serve)\n"
               "  MOREL_SIGNING_JWK      an ES256 private key in JWK form (mint-key)\n";
  return 2;
}

// A setting from NAME, or from the file named by NAME_FILE; both at once is a mistake.
struct Setting {
  std::string value;
  std::string error;
};

Setting setting(const std::string& name) {
  const char* direct = std::getenv(name.c_str());
  const char* file = std::getenv((name + "_FILE").c_str());
  if (direct && *direct && file && *file) return {"", "set " + name + " or " + name + "_FILE, not both"};
  if (direct) return {direct, ""};
  if (!file || !*file) return {"", ""};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {"", "cannot read " + name + "_FILE (" + file + ")"};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return {"", name + "_FILE (" + file + ") is empty"};
  return {text, ""};
}

bool fail_setting(const Setting& s) {
  if (s.error.empty()) return false;
  std::cerr << "morel-rest: " << s.error << "\n";
  return true;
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
  if (role.empty() || days <= 0) return usage();
  auto secret = setting("MOREL_JWT_SECRET");
  auto jwk = setting("MOREL_SIGNING_JWK");
  if (fail_setting(secret) || fail_setting(jwk)) return 2;
  if (!secret.value.empty() && !jwk.value.empty()) {
    std::cerr << "morel-rest: set either MOREL_JWT_SECRET (legacy secret) or MOREL_SIGNING_JWK (ES256 key), not both\n";
    return 2;
  }
  morel::SigningKey key;
  if (!jwk.value.empty()) {
    auto parsed = morel::es256_signing_key_from_jwk(jwk.value);
    if (!parsed) {
      std::cerr << "morel-rest: MOREL_SIGNING_JWK: " << parsed.error().message << "\n";
      return 2;
    }
    key = *parsed;
  } else if (secret.value.size() >= morel::kMinSecretLength) {
    key = morel::hs256_signing_key(secret.value);
  } else {
    std::cerr << "morel-rest: set MOREL_JWT_SECRET to the project's legacy JWT secret (at least "
              << morel::kMinSecretLength << " characters) or MOREL_SIGNING_JWK to an imported ES256 key\n";
    return 2;
  }
  auto token = morel::mint_token(role, key, std::time(nullptr), days * 86400L);
  if (!token) {
    std::cerr << "morel-rest: could not sign the token\n";
    return 1;
  }
  std::cout << *token << "\n";
  return 0;
}

// Writes a new ES256 private key (JWK) to a new file only its owner can read, and prints
// the public half: that one may be shown, the private one never is.
int new_signing_key(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--out") return usage();
  auto jwk = morel::new_es256_private_jwk();
  auto pub = jwk ? morel::public_jwk_of(*jwk) : std::nullopt;
  if (!jwk || !pub) {
    std::cerr << "morel-rest: could not make a key\n";
    return 1;
  }
  int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    std::cerr << "morel-rest: cannot create " << argv[3] << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::string text = *jwk + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::cerr << "morel-rest: cannot write " << argv[3] << "\n";
    return 1;
  }
  std::cout << *pub << "\n";
  return 0;
}

// The serving settings: which API keys pass the gateway, which keys verify tokens.
bool load_keys(morel::Settings& settings) {
  auto secret = setting("MOREL_JWT_SECRET");
  auto jwks = setting("MOREL_JWKS");
  auto anon = setting("MOREL_ANON_KEY");
  auto publishable = setting("MOREL_PUBLISHABLE_KEY");
  for (auto* s : {&secret, &jwks, &anon, &publishable})
    if (fail_setting(*s)) return false;
  if (!secret.value.empty() && secret.value.size() < morel::kMinSecretLength) {
    std::cerr << "morel-rest: MOREL_JWT_SECRET must be at least " << morel::kMinSecretLength << " characters\n";
    return false;
  }
  settings.token_keys.hs256_secret = secret.value;
  if (!jwks.value.empty()) {
    auto keys = morel::parse_jwks(jwks.value);
    if (!keys) {
      std::cerr << "morel-rest: MOREL_JWKS: " << keys.error().message << "\n";
      return false;
    }
    settings.token_keys.keys = *keys;
  }
  if (secret.value.empty() && settings.token_keys.keys.empty()) {
    std::cerr << "morel-rest: set MOREL_JWT_SECRET (legacy secret) or MOREL_JWKS (signing keys)\n";
    return false;
  }
  if (publishable.value.rfind("sb_secret_", 0) == 0) {
    std::cerr << "morel-rest: MOREL_PUBLISHABLE_KEY holds a secret key\n";
    return false;
  }
  for (auto* k : {&anon, &publishable})
    if (!k->value.empty()) settings.api_keys.keys.push_back(k->value);
  if (settings.api_keys.keys.empty()) {
    std::cerr << "morel-rest: set MOREL_ANON_KEY or MOREL_PUBLISHABLE_KEY (the API keys accepted in apikey)\n";
    return false;
  }
  return true;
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
  if (argc >= 2 && std::string(argv[1]) == "new-signing-key") return new_signing_key(argc, argv);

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
  if (!load_keys(settings)) return 2;

  // Signals are taken by one thread so that SIGTERM ends the server cleanly.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // `--pool` connections for everyone, and one more kept for the app's requests.
  morel::Pool pool(conninfo, pool_size, 1);
  morel::RestHandler handler(settings, pool);
  handler.warm_up();  // a database that is not up yet is retried on the first request

  morel::FrontLimits limits;
  limits.max_body = settings.max_body;
  // The app's requests (a bearer token verified as the app's) take the priority lane. A
  // public API key there is the tracker or supabase-js: general, without verifying it again.
  auto app_request = [&settings](const morel::RequestHead& h) {
    if (h.bearer.empty() || settings.api_keys.accepts(h.bearer)) return false;
    auto token = morel::verify_token(h.bearer, settings.token_keys, std::time(nullptr));
    return token && morel::lane_for_role(token->role) == morel::PoolLane::priority;
  };
  morel::FrontServer svr(limits, app_request);
  // Headers and body go out in separate writes; without this, delayed ACKs cost 40 ms each.
  svr.set_tcp_nodelay(true);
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
  svr.stop_waiting();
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
