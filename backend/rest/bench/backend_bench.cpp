// Backend figures for `make bench` (driven by bench/backend.sh against a throwaway stack):
//   ingest through morel-rest versus straight through libpq, the app's health request and
//   listSiteEvents on a table of 1,000,000 events, the same health request while 200 tracker
//   clients keep the server busy, and morel-rest's resident memory after hostile traffic.
// Figures go to stdout as `name: value`; the spread of each (min/median/max) to stderr.
#include <httplib.h>
#include <libpq-fe.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the variable's value. An unset or empty variable ends the run with exit status 2, so
// every later use can count on a non-empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "backend_bench: %s is not set\n", name);
    std::exit(2);
  }
  return v;
}

// Connects with only `user=postgres`, so libpq's defaults and its PG* environment variables supply
// the host, port and database. Any failure ends the run with status 1. The caller owns the
// connection and must PQfinish it.
PGconn* connect_superuser() {
  PGconn* c = PQconnectdb("user=postgres");
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "backend_bench: %s", PQerrorMessage(c));
    std::exit(1);
  }
  return c;
}

// Runs one statement for its side effect, and both command and row-returning statuses count as
// success. On failure it prints at most the first 200 characters of the SQL before the server's
// message and exits, so callers never see a failed result.
void exec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "backend_bench: %s\n%s", sql.substr(0, 200).c_str(), PQerrorMessage(c));
    std::exit(1);
  }
  PQclear(r);
}

// Returns the first column of every row as text, in the server's row order. An empty result gives
// an empty vector, and any result that returns no rows ends the run.
std::vector<std::string> column(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "backend_bench: %s", PQerrorMessage(c));
    std::exit(1);
  }
  std::vector<std::string> out;
  for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
  PQclear(r);
  return out;
}

struct Spread {
  double min, median, max;
};

// Sorts its own copy of the values. For an even count the median is the mean of the two middle
// values: {4, 1, 3, 2} sorts to 1 2 3 4 and gives 2.5. The vector must not be empty, because
// front() and back() need an element.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return {v.front(), median, v.back()};
}

// Only the median goes to stdout, which is the `name: value` line the driver reads. The
// min/median/max line with its unit goes to stderr. Flushing pushes each figure out at once even
// when stdout is a fully buffered pipe.
void report(const char* name, std::vector<double> values, const char* unit, int decimals) {
  auto s = spread(std::move(values));
  std::printf("%s: %.*f\n", name, decimals, s.median);
  std::fprintf(stderr, "%s: min %.*f median %.*f max %.*f %s\n", name, decimals, s.min, decimals,
               s.median, decimals, s.max, unit);
  std::fflush(stdout);
}

// One event as the tracker sends it: every key, nulls included.
struct Event {
  std::string site, type;
  // x and y are fractions in [0, 1) and depth lies in [0, 100). Scroll events still carry x and y
  // here, but both senders turn them into nulls.
  double x, y, depth;
  std::string page;
  int width;
};

// Builds `count` batches of exactly 20 events. Each batch has one site and one viewport width, as
// one page's tracker would send. A fixed seed repeats the same batches, so both ingest paths get
// identical data. "move" fills three of the six slots in kTypes, so about half the events are
// moves.
std::vector<std::vector<Event>> make_batches(const std::vector<std::string>& sites, int count, unsigned seed) {
  static const char* kTypes[] = {"click", "move", "move", "move", "hover", "scroll"};
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<std::vector<Event>> batches(count);
  for (auto& b : batches) {
    // `sites` must not be empty, or the modulo would divide by zero.
    const auto& site = sites[rng() % sites.size()];
    static const int kWidths[] = {390, 820, 1280, 1920};
    int width = kWidths[rng() % 4];
    for (int i = 0; i < 20; ++i)
      b.push_back(Event{site, kTypes[rng() % 6], unit(rng), unit(rng), unit(rng) * 100,
                        "https://bench.example/page-" + std::to_string(rng() % 20) + "?ref=bench", width});
  }
  return batches;
}

// Pastes strings in unescaped. It relies on the site ids, types and URLs from make_batches holding
// no quote or backslash.
std::string to_json(const std::vector<Event>& batch) {
  std::string out = "[";
  char num[64];
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& e = batch[i];
    bool scroll = e.type == "scroll";
    out += i ? ",{" : "{";
    out += "\"site_id\":\"" + e.site + "\",\"source\":\"real\",\"type\":\"" + e.type + "\",";
    if (scroll) {
      out += "\"x\":null,\"y\":null,";
    } else {
      // For values in [0, 1) the text is about 30 characters, well within the 64-byte buffer.
      std::snprintf(num, sizeof num, "\"x\":%.6f,\"y\":%.6f,", e.x, e.y);
      out += num;
    }
    std::snprintf(num, sizeof num, "\"scroll_depth\":%.3f,", e.depth);
    out += num;
    out += "\"page_url\":\"" + e.page + "\",\"viewport_width\":" + std::to_string(e.width) + "}";
  }
  return out + "]";
}

// Events per second for `clients` threads sending their share of `batches`.
template <class Send>
double run_clients(int clients, const std::vector<std::vector<Event>>& batches, Send make_sender) {
  // Atomic because any client thread may set it while the others run.
  std::atomic<bool> failed{false};
  // The clock starts before the threads are created, so thread start-up and each sender's
  // connection setup count toward the time.
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    // Thread t sends batches t, t+clients, t+2·clients and so on. With 2 clients and 500 batches,
    // each thread sends 250.
    threads.emplace_back([&, t] {
      // Each thread builds its own sender, so no HTTP client or libpq connection is shared between
      // threads.
      auto send = make_sender();
      for (std::size_t i = t; i < batches.size(); i += clients)
        if (!send(batches[i])) failed = true;
    });
  }
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) {
    std::fprintf(stderr, "backend_bench: an ingest request failed\n");
    std::exit(1);
  }
  // Every batch holds 20 events: 500 batches in 2.5 s gives 10,000 / 2.5 = 4,000 events/s.
  return static_cast<double>(batches.size() * 20) / secs;
}

// Raw sockets for hostile traffic: what a client sends need not be valid HTTP, and the server
// may close mid-way. Errors just end the exchange.
int dial(const std::string& host, int port) {
  // IPv4 only, and inet_pton takes a numeric address, not a host name.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::fprintf(stderr, "backend_bench: cannot connect to %s:%d\n", host.c_str(), port);
    std::exit(1);
  }
  return fd;
}

// Loops because send may take only part of the text. MSG_NOSIGNAL turns a peer that has closed
// into an error return instead of SIGPIPE, so a server hanging up mid-way does not kill the bench.
// Returns false on the first error or zero-byte send.
bool send_text(int fd, const std::string& text) {
  for (std::size_t off = 0; off < text.size();) {
    ssize_t n = ::send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads (and drops) whatever comes until the server closes or `ms` pass.
void drain(int fd, int ms) {
  // The deadline is fixed once, so the whole drain lasts at most `ms`, however much data keeps
  // arriving.
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return;
    // recv returns 0 when the server closes, which ends the wait before the deadline.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// A memory figure of /proc/<pid>/status (VmRSS, VmHWM) in MiB.
double status_mib(const std::string& pid, const std::string& field) {
  // Lines read like `VmRSS:   123456 kB`. atof skips the blanks after the colon and stops at "
  // kB", so 123456 kB gives 120.6 MiB. A missing file or field ends the run.
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024;
  std::fprintf(stderr, "backend_bench: no %s for process %s\n", field.c_str(), pid.c_str());
  std::exit(1);
}

}  // namespace

// The stages run in order on one database: ingest, the million-row reads, the busy site, then the
// hostile traffic. Each stage relies on the rows and sites the earlier steps left.
int main() {
  const std::string url = env("MOREL_REST_URL");
  const std::string anon = env("MOREL_ANON_KEY");
  const std::string app = env("MOREL_APP_KEY");
  // Sets the batches per measured round, 500 by default, which is 10,000 events.
  const int kBatchesPerRound = std::atoi(std::getenv("MOREL_BENCH_BATCHES") ? std::getenv("MOREL_BENCH_BATCHES") : "500");
  const int kRounds = 3;

  PGconn* su = connect_superuser();
  // Clears both tables so every run starts from the same 100 freshly inserted sites.
  exec(su, "truncate public.events, public.sites");
  exec(su, "insert into public.sites (name, domain) select 'Site ' || g, 'site' || g || '.example' from generate_series(1, 100) g");
  // Sorted as text, the ids follow 'Site 1', 'Site 10', 'Site 100', 'Site 11' and so on. front()
  // is therefore the site named 'Site 1', later used as the big site.
  auto sites = column(su, "select id::text from public.sites order by name");

  // --- Ingest: the tracker's request shape against the same rows straight through libpq.
  auto rest_sender = [&] {
    // The client sits in a shared_ptr so the returned lambda can be copied and still use the one
    // keep-alive connection.
    auto cli = std::make_shared<httplib::Client>(url);
    cli->set_keep_alive(true);
    cli->set_tcp_nodelay(true);  // as browsers do
    // The anon key serves as both apikey and bearer token, as the tracker's request does.
    // `return=minimal` asks for no body, and only 201 counts as success.
    httplib::Headers h{{"apikey", anon}, {"Authorization", "Bearer " + anon}, {"Prefer", "return=minimal"}};
    return [cli, h](const std::vector<Event>& b) {
      auto res = cli->Post("/rest/v1/events", h, to_json(b), "application/json");
      return res && res->status == 201;
    };
  };
  // Builds one 20-row insert with seven placeholders per row, since source is the literal 'real'.
  // Row 2 (i = 1), for example, uses $8 to $14, giving 140 parameters in all.
  std::string insert_sql =
      "insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, viewport_width) values ";
  for (int i = 0; i < 20; ++i) {
    int p = i * 7;
    insert_sql += (i ? ",(" : "(") + std::string("$") + std::to_string(p + 1) + ", 'real', $" + std::to_string(p + 2) +
                  ", $" + std::to_string(p + 3) + "::float8, $" + std::to_string(p + 4) + "::float8, $" +
                  std::to_string(p + 5) + "::float8, $" + std::to_string(p + 6) + ", $" + std::to_string(p + 7) +
                  "::smallint)";
  }
  auto libpq_sender = [&] {
    // Each sender opens its own superuser connection. PQfinish closes it when the last copy of the
    // lambda goes.
    auto conn = std::shared_ptr<PGconn>(connect_superuser(), PQfinish);
    return [conn, &insert_sql](const std::vector<Event>& b) {
      std::vector<std::string> values;
      values.reserve(140);
      char num[64];
      for (const auto& e : b) {
        values.push_back(e.site);
        values.push_back(e.type);
        bool scroll = e.type == "scroll";
        std::snprintf(num, sizeof num, "%.6f", e.x);
        // Scroll events get an empty string for x and y, which the loop below sends as SQL NULL.
        values.push_back(scroll ? "" : num);
        std::snprintf(num, sizeof num, "%.6f", e.y);
        values.push_back(scroll ? "" : num);
        std::snprintf(num, sizeof num, "%.3f", e.depth);
        values.push_back(num);
        values.push_back(e.page);
        values.push_back(std::to_string(e.width));
      }
      std::vector<const char*> ptrs;
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Positions 2 and 3 of every seven are x and y. Only there does an empty string stand for
        // null; an empty value at any other position is sent as ''.
        bool null_xy = (i % 7 == 2 || i % 7 == 3) && values[i].empty();
        ptrs.push_back(null_xy ? nullptr : values[i].c_str());
      }
      // Parameters are sent as text with no declared types. The casts in insert_sql fix the float8
      // and smallint types.
      PGresult* r = PQexecParams(conn.get(), insert_sql.c_str(), static_cast<int>(ptrs.size()), nullptr,
                                 ptrs.data(), nullptr, nullptr, 0);
      bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
      if (!ok) std::fprintf(stderr, "backend_bench: %s", PQerrorMessage(conn.get()));
      PQclear(r);
      return ok;
    };
  };

  std::vector<double> rest_rates, libpq_rates, ratios;
  // The warm-up rates are thrown away, but their 2,000 rows stay in the table.
  run_clients(2, make_batches(sites, 50, 1), rest_sender);  // warm-up: connections, caches
  run_clients(2, make_batches(sites, 50, 2), libpq_sender);
  for (int round = 0; round < kRounds; ++round) {
    // A new seed each round keeps rows different between rounds, while both paths in one round
    // insert the same batches.
    auto batches = make_batches(sites, kBatchesPerRound, 100 + round);
    // Alternate the order so that neither side always meets the fuller table.
    double rest = 0, direct = 0;
    if (round % 2 == 0) {
      rest = run_clients(2, batches, rest_sender);
      direct = run_clients(2, batches, libpq_sender);
    } else {
      direct = run_clients(2, batches, libpq_sender);
      rest = run_clients(2, batches, rest_sender);
    }
    rest_rates.push_back(rest);
    libpq_rates.push_back(direct);
    // One ratio per round, for example 8,000 / 10,000 = 0.80. The reported figure is the median of
    // the three ratios, not the ratio of the medians.
    ratios.push_back(rest / direct);
  }
  report("ingest_rest_events_per_s", rest_rates, "events/s", 0);
  report("ingest_libpq_events_per_s", libpq_rates, "events/s", 0);
  report("ingest_ratio", ratios, "", 2);

  // --- 1,000,000 events: 200,000 for the big site, the rest over the 99 others.
  exec(su, "truncate public.events");
  const std::string big = sites.front();
  // This is a printf format, hence %% for SQL's modulo. Every tenth row is 'test'. g % 6 = 5 picks
  // element 6, 'scroll', and gives null x and y. The timestamps are one second apart.
  const char* fill = R"SQL(
    insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, "timestamp")
    select %s,
           case when g %% 10 = 0 then 'test' else 'real' end,
           (array['click','move','move','move','hover','scroll'])[1 + g %% 6],
           case when g %% 6 = 5 then null else (g %% 997) / 997.0 end,
           case when g %% 6 = 5 then null else (g %% 991) / 991.0 end,
           (g %% 101)::float8,
           'https://bench.example/page-' || (g %% 20),
           timestamptz '2026-01-01 00:00:00+00' + make_interval(secs => g)
    from generate_series(1, %d) g)SQL";
  char sql[2048];
  // Loads 200,000 rows for the big site, with its id pasted in as a quoted uuid literal.
  std::snprintf(sql, sizeof sql, fill, ("'" + big + "'::uuid").c_str(), 200000);
  exec(su, sql);
  std::string spread_sql;
  // This string is not a printf format, so it uses a single %. Each row goes to the other site
  // whose n equals g % 99. Because n runs from 0 to 98, each of the 99 sites gets 8,080 or 8,081
  // of the 800,000 rows.
  spread_sql = std::string(R"SQL(
    with others as (select id, row_number() over (order by id) - 1 as n from public.sites where id <> ')SQL") + big + R"SQL(')
    insert into public.events (site_id, source, type, x, y, scroll_depth, page_url, "timestamp")
    select o.id,
           case when g % 10 = 0 then 'test' else 'real' end,
           (array['click','move','move','move','hover','scroll'])[1 + g % 6],
           case when g % 6 = 5 then null else (g % 997) / 997.0 end,
           case when g % 6 = 5 then null else (g % 991) / 991.0 end,
           (g % 101)::float8,
           'https://bench.example/page-' || (g % 20),
           timestamptz '2026-01-01 00:00:00+00' + make_interval(secs => g)
    from generate_series(1, 800000) g join others o on o.n = g % 99)SQL";
  exec(su, spread_sql);
  // Two passes: the first one, right after the bulk load, leaves much of the visibility map
  // unset; the app meets a table that autovacuum has long caught up with.
  exec(su, "vacuum analyze public.events");
  exec(su, "vacuum public.events");
  exec(su, "vacuum analyze public.sites");
  // A check that the load left 1,000,000 rows.
  std::fprintf(stderr, "backend_bench: events table holds %s rows\n",
               column(su, "select count(*) from public.events").front().c_str());

  // One keep-alive client serves every app request from here on, including the health calls under
  // load.
  httplib::Client cli(url);
  cli.set_keep_alive(true);
  cli.set_tcp_nodelay(true);
  cli.set_read_timeout(30, 0);  // a slow answer under load is a figure, not a failure
  // The app key is the bearer token while the apikey stays anon. Accept-Profile selects the public
  // schema.
  httplib::Headers app_headers{{"apikey", anon}, {"Authorization", "Bearer " + app}, {"Accept-Profile", "public"}};
  // Both 200 and 206 count as success. Any other status, or no response at all (reported as -1),
  // ends the run.
  auto check = [](const httplib::Result& r, const char* what) {
    if (!r || (r->status != 200 && r->status != 206)) {
      std::fprintf(stderr, "backend_bench: %s failed (%d)\n", what, r ? r->status : -1);
      std::exit(1);
    }
  };
  // The app's getSiteHealth: one call of site_health.
  const std::string health_args = "{\"site_id\":\"" + big + "\"}";
  auto timed_health = [&](const char* what) {
    auto start = Clock::now();
    check(cli.Post("/rest/v1/rpc/site_health", app_headers, health_args, "application/json"), what);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  std::vector<double> health_ms;
  // Makes 43 calls, discards the first 3 as warm-up and keeps 40 timings.
  for (int i = 0; i < 43; ++i) {
    double ms = timed_health("the health request");
    if (i >= 3) health_ms.push_back(ms);
  }
  report("health_ms", health_ms, "ms for the health request", 1);

  // The commas in `select` are sent encoded as %2C.
  const std::string list = "/rest/v1/events?select=id%2Csite_id%2Ctype%2Csource%2Cx%2Cy%2Cscroll_depth%2Cpage_url%2Ctimestamp&site_id=eq." +
                           big + "&source=eq.real&order=timestamp.desc&limit=5000";
  std::vector<double> list_ms;
  // Makes 23 calls and keeps the last 20.
  for (int i = 0; i < 23; ++i) {
    auto start = Clock::now();
    auto r = cli.Get(list.c_str(), app_headers);
    check(r, "listSiteEvents");
    // A 5,000-row answer under 500,000 bytes, that is under 100 bytes a row, is taken to mean the
    // rows did not come back, and ends the run with 1.
    if (r->body.size() < 5000 * 100) {
      std::fprintf(stderr, "backend_bench: listSiteEvents returned too little (%zu bytes)\n", r->body.size());
      return 1;
    }
    if (i >= 3) list_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report("list_events_ms", list_ms, "ms for 5000 rows", 1);

  // --- A busy site: 200 tracker clients on keep-alive connections sending batches of 20
  // for 10 s, while the app asks for the site's health twice a second.
  {
    constexpr int kClients = 200;
    std::atomic<bool> done{false};
    std::atomic<long> sent_batches{0}, failed{0};
    // All clients read these 400 batches. Client c starts at batch c and steps by 200, wrapping
    // with the modulo.
    auto pool_batches = make_batches(sites, 400, 7);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Each thread keeps its own client, so its connection stays open between batches.
        httplib::Client tracker(url);
        tracker.set_keep_alive(true);
        tracker.set_tcp_nodelay(true);
        tracker.set_read_timeout(30, 0);
        httplib::Headers h{{"apikey", anon}, {"Authorization", "Bearer " + anon}, {"Prefer", "return=minimal"}};
        for (std::size_t i = static_cast<std::size_t>(c); !done; i += kClients) {
          auto r = tracker.Post("/rest/v1/events", h, to_json(pool_batches[i % pool_batches.size()]), "application/json");
          // A response that arrives after `done` is set is counted neither as sent nor as failed.
          if (done) break;
          if (r && r->status == 201) ++sent_batches;
          else ++failed;
        }
      });
    }
    std::vector<double> under_load;
    auto start = Clock::now();
    // Makes 18 health calls at 1.0, 1.5 … 9.5 s after the start, leaving the first second for the
    // clients to ramp up. sleep_until uses absolute times, so a slow call does not push later ones
    // back, though a call longer than 500 ms makes the next one start at once.
    for (int i = 0; i < 18; ++i) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 + 500 * i));
      under_load.push_back(timed_health("the health request under load"));
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(10));
    // The count is read at the 10 s mark, before `done` is set, so batches that finish during
    // shutdown don't count.
    long batches_in_time = sent_batches;
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    for (auto& t : clients) t.join();
    if (failed) std::fprintf(stderr, "backend_bench: %ld tracker batches failed under load\n", failed.load());
    // A single value, so min, median and max agree: 4,000 batches in 10 s gives 8,000 events/s.
    report("ingest_200_events_per_s", {batches_in_time * 20 / secs}, "events/s", 0);
    report("health_under_load_ms", under_load, "ms for the health request", 1);
  }

  // --- The attack suite's kinds of hostile traffic, then morel-rest's resident memory.
  {
    auto colon = url.rfind(':');
    const std::string host = url.substr(url.find("//") + 2, colon - url.find("//") - 2);
    const int port = std::atoi(url.c_str() + colon + 1);
    // Builds a raw request head. `Connection: close` makes each exchange end with the server
    // closing, and `bearer` picks the key the request runs with.
    auto head = [&](const std::string& first, const std::vector<std::string>& lines, const std::string& bearer) {
      std::string out = first + " HTTP/1.1\r\nHost: bench\r\napikey: " + anon + "\r\nAuthorization: Bearer " + bearer +
                        "\r\nConnection: close\r\n";
      for (const auto& l : lines) out += l + "\r\n";
      return out + "\r\n";
    };
    // A 512 KiB body of plain 'x' bytes, sent under a gzip Content-Encoding.
    const std::string big_body(512 << 10, 'x');
    // One Range header listing 800 overlapping ranges of about 2,000 bytes each.
    const std::string ranges = [] {
      std::string r = "Range: bytes=";
      for (int i = 0; i < 800; ++i) r += (i ? "," : "") + std::to_string(i) + "-" + std::to_string(i + 2000);
      return r;
    }();
    // The five cases are: a body claimed as gzip, a chunked body that stops after one 16 KiB chunk
    // with no final chunk, a body with no length header, a 96 MiB Content-Length with no body, and
    // a read with the 800 ranges.
    const std::vector<std::string> hostile = {
        head("POST /rest/v1/events", {"Content-Encoding: gzip", "Content-Length: " + std::to_string(big_body.size())}, anon) +
            big_body,
        head("POST /rest/v1/events", {"Transfer-Encoding: chunked"}, anon) + "4000\r\n" + std::string(0x4000, 'x') + "\r\n",
        head("POST /rest/v1/events", {}, anon) + to_json(make_batches(sites, 1, 9).front()),
        head("POST /rest/v1/events", {"Content-Length: " + std::to_string(96 << 20)}, anon),
        head("GET /rest/v1/events?select=type&site_id=eq." + big + "&limit=5000", {ranges}, app),
    };
    // Opens 50 connections in all. Each waits up to 3 s, so a round can take 15 s.
    for (int round = 0; round < 10; ++round) {
      for (const auto& text : hostile) {
        int fd = dial(host, port);
        send_text(fd, text);
        drain(fd, 3000);
        ::close(fd);
      }
    }
    // Idle keep-alive clients and clients that send their head one byte at a time.
    std::vector<int> held;
    // These 48 connections send a complete request, then stay open without reading the answer.
    for (int i = 0; i < 48; ++i) {
      held.push_back(dial(host, port));
      send_text(held.back(), "GET /rest/v1/ HTTP/1.1\r\nHost: bench\r\n\r\n");
    }
    std::vector<int> slow;
    // These 32 connections stop inside a header value, then get one byte every 500 ms for 3 s.
    for (int i = 0; i < 32; ++i) {
      slow.push_back(dial(host, port));
      send_text(slow.back(), "GET /rest/v1/ HTTP/1.1\r\nX-Slow: ");
    }
    for (int drip = 0; drip < 6; ++drip) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int fd : slow) send_text(fd, "x");
    }
    for (int fd : held) ::close(fd);
    for (int fd : slow) ::close(fd);
    // A flood of 12,000 header lines of 4 KiB on one connection.
    {
      int fd = dial(host, port);
      send_text(fd, "GET /rest/v1/ HTTP/1.1\r\nHost: bench\r\n");
      // Each line is 9 + 4085 + 2 = 4,096 bytes, so 12,000 lines come to about 47 MiB. Sending
      // stops at the first failed send.
      const std::string line = "X-Flood: " + std::string(4085, 'a') + "\r\n";
      for (int i = 0; i < 12000 && send_text(fd, line); ++i) {
      }
      drain(fd, 3000);
      ::close(fd);
    }
    // The comm check stops the bench from reporting another process's memory when the pid is
    // wrong.
    const std::string pid = env("MOREL_REST_PID");
    std::string name;
    std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
    if (name != "morel-rest") {
      std::fprintf(stderr, "backend_bench: process %s is not morel-rest\n", pid.c_str());
      return 1;
    }
    // The peak goes to stderr only; the resident figure is what gets reported.
    std::fprintf(stderr, "backend_bench: morel-rest peaked at %.1f MiB resident\n", status_mib(pid, "VmHWM"));
    report("rest_rss_mib", {status_mib(pid, "VmRSS")}, "MiB resident after the hostile traffic", 1);
  }
  PQfinish(su);
  return 0;
}
