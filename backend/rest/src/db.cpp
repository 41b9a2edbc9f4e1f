#include "db.hpp"

#include <chrono>

namespace morel {

namespace {
// JSON renders timestamps in the session's zone; answers are in UTC as on Supabase. A
// statement stuck behind a lock or a stalled server is cancelled rather than holding a
// request thread and a pooled connection for ever.
constexpr const char* kSessionSetup =
    "SET TIME ZONE 'UTC'; SET application_name = 'morel-rest'; SET statement_timeout = '5s'";
// Connecting and waiting for a pooled connection get the same kind of deadline.
constexpr auto kPoolWait = std::chrono::seconds(5);
constexpr const char* kConnectTimeoutSeconds = "5";
// A server that stops answering mid-statement (a frozen host) never sends the cancel.
constexpr const char* kTcpUserTimeoutMs = "10000";
}  // namespace

Lease::~Lease() {
  if (conn_ && pool_) pool_->give_back(conn_, lane_);
}

Pool::Pool(std::string conninfo, std::size_t size, std::size_t reserved)
    : conninfo_(std::move(conninfo)), size_(size ? size : 1), reserved_(reserved) {}

Pool::~Pool() {
  for (auto* c : idle_) PQfinish(c);
}

PGconn* Pool::connect(std::string& error) {
  // `conninfo` comes first and is expanded; the deadlines after it override what it says.
  const char* keys[] = {"dbname", "connect_timeout", "tcp_user_timeout", "keepalives", nullptr};
  const char* values[] = {conninfo_.c_str(), kConnectTimeoutSeconds, kTcpUserTimeoutMs, "1", nullptr};
  PGconn* c = PQconnectdbParams(keys, values, conninfo_.empty() ? 0 : 1);
  if (PQstatus(c) != CONNECTION_OK) {
    error = PQerrorMessage(c);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
    PQfinish(c);
    return nullptr;
  }
  PgResult r(PQexec(c, kSessionSetup));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
    error = PQerrorMessage(c);
    PQfinish(c);
    return nullptr;
  }
  return c;
}

Result<Lease> Pool::acquire(PoolLane lane) {
  std::unique_lock lock(mu_);
  bool priority = lane == PoolLane::priority;
  // General requests never take the last `reserved` connections and step aside while a
  // priority request waits, so a priority request waits only for other priority requests.
  auto ready = [&] {
    bool free = !idle_.empty() || open_ < size_ + reserved_;
    return priority ? free : free && general_busy_ < size_ && priority_waiting_ == 0;
  };
  if (priority) ++priority_waiting_;
  bool got = (priority ? priority_cv_ : general_cv_).wait_for(lock, kPoolWait, ready);
  if (priority && --priority_waiting_ == 0) general_cv_.notify_all();
  if (!got) return pool_timeout();
  if (!priority) ++general_busy_;
  if (!idle_.empty()) {
    PGconn* c = idle_.back();
    idle_.pop_back();
    if (PQstatus(c) == CONNECTION_OK) return Lease(this, c, lane);
    PQfinish(c);
    --open_;
  }
  ++open_;
  lock.unlock();
  std::string error;
  PGconn* c = connect(error);
  if (!c) {
    lock.lock();
    --open_;
    if (!priority) --general_busy_;
    priority_cv_.notify_one();
    general_cv_.notify_one();
    return database_unavailable(error);
  }
  return Lease(this, c, lane);
}

void Pool::give_back(PGconn* conn, PoolLane lane) {
  std::lock_guard lock(mu_);
  if (lane == PoolLane::general) --general_busy_;
  if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) == PQTRANS_IDLE) {
    idle_.push_back(conn);
  } else {
    PQfinish(conn);
    --open_;
  }
  if (priority_waiting_) priority_cv_.notify_one();
  else general_cv_.notify_one();
}

Result<std::unique_ptr<Transaction>> Transaction::begin(Lease lease, const std::string& role,
                                                        const std::string& claims_json, bool read_only) {
  PGconn* c = lease.get();
  // One round trip: the role comes from a verified key and is passed as a literal value,
  // never as SQL text; set_config('role', ...) is SET LOCAL ROLE.
  char* role_lit = PQescapeLiteral(c, role.data(), role.size());
  char* claims_lit = PQescapeLiteral(c, claims_json.data(), claims_json.size());
  if (!role_lit || !claims_lit) {
    PQfreemem(role_lit);
    PQfreemem(claims_lit);
    return database_unavailable(PQerrorMessage(c));
  }
  std::string sql = std::string(read_only ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN") +
                    "; SELECT pg_catalog.set_config('role', " + role_lit +
                    ", true), pg_catalog.set_config('request.jwt.claims', " + claims_lit + ", true)";
  PQfreemem(role_lit);
  PQfreemem(claims_lit);
  std::unique_ptr<Transaction> tx(new Transaction(std::move(lease), role == "anon"));
  PgResult r(PQexec(c, sql.c_str()));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK && PQstatus(c) != CONNECTION_OK) {
    // A pooled connection that died while idle (a database restart, an administrator's
    // pg_terminate_backend) is only found out now. Nothing has run yet, so reconnect once.
    PQreset(c);
    if (PQstatus(c) == CONNECTION_OK) {
      PgResult setup(PQexec(c, kSessionSetup));
      r.reset(PQexec(c, sql.c_str()));
    }
  }
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    if (PQstatus(c) != CONNECTION_OK) return database_unavailable(PQerrorMessage(c));
    ApiError e = tx->error_from(r.get());
    // A verified key whose role the database refuses: the key is not usable here.
    e.status = 401;
    return e;
  }
  return tx;
}

Transaction::~Transaction() {
  if (open_) rollback();
}

ApiError Transaction::error_from(PGresult* r) {
  auto field = [&](int code) -> std::optional<std::string> {
    const char* v = r ? PQresultErrorField(r, code) : nullptr;
    if (!v) return std::nullopt;
    return std::string(v);
  };
  ApiError e;
  e.code = field(PG_DIAG_SQLSTATE).value_or("");
  e.message = field(PG_DIAG_MESSAGE_PRIMARY).value_or(PQerrorMessage(lease_.get()));
  e.details = field(PG_DIAG_MESSAGE_DETAIL);
  e.hint = field(PG_DIAG_MESSAGE_HINT);
  if (e.code.empty() || PQstatus(lease_.get()) != CONNECTION_OK) {
    return database_unavailable(e.message);
  }
  e.status = status_for_sqlstate(e.code, anon_);
  return e;
}

Result<PgResult> Transaction::exec(const Statement& s) {
  std::vector<const char*> values;
  values.reserve(s.params.size());
  for (const auto& p : s.params) values.push_back(p.c_str());
  PgResult r(PQexecParams(lease_.get(), s.sql.c_str(), static_cast<int>(values.size()), nullptr,
                          values.data(), nullptr, nullptr, 0));
  auto st = PQresultStatus(r.get());
  if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) return error_from(r.get());
  return r;
}

std::optional<ApiError> Transaction::commit() {
  open_ = false;
  PgResult r(PQexec(lease_.get(), "COMMIT"));
  if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return error_from(r.get());
  return std::nullopt;
}

void Transaction::rollback() {
  open_ = false;
  PgResult r(PQexec(lease_.get(), "ROLLBACK"));
}

Result<Schema> load_schema(PGconn* conn) {
  PgResult r(PQexec(conn, kSchemaQuery));
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return schema_cache_unavailable();
  Schema s;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    std::string table = PQgetvalue(r.get(), i, 0);
    auto& t = s.tables[table];
    t.name = table;
    t.columns.push_back(Column{PQgetvalue(r.get(), i, 1), PQgetvalue(r.get(), i, 2)});
  }
  if (auto e = load_functions(conn, s)) return *e;
  return s;
}

}  // namespace morel
