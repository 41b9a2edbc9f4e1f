// Stage 4: a small pool of libpq connections and one transaction per request.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "result.hpp"
#include "schema.hpp"
#include "sql.hpp"

namespace morel {

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

class Pool;

// Who a connection is for. The app's requests have connections kept for them, so however
// many visitors' inserts queue for the database, the owner's window never waits behind them.
enum class PoolLane { general, priority };
inline PoolLane lane_for_role(const std::string& role) {
  return role == "morel_app" ? PoolLane::priority : PoolLane::general;
}

// A connection borrowed from the pool; returned when it goes out of scope.
class Lease {
 public:
  Lease(Pool* pool, PGconn* conn, PoolLane lane) : pool_(pool), conn_(conn), lane_(lane) {}
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(o.conn_), lane_(o.lane_) { o.conn_ = nullptr; }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  PGconn* get() const { return conn_; }

 private:
  Pool* pool_;
  PGconn* conn_;
  PoolLane lane_;
};

class Pool {
 public:
  // `conninfo` may be empty: libpq then reads PGHOST, PGPORT, PGUSER, PGPASSFILE, ...
  // General requests hold at most `size` connections; `reserved` more are there for the
  // priority lane, which may also use any idle one and is served first.
  Pool(std::string conninfo, std::size_t size, std::size_t reserved = 1);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // A live connection, or the reason none could be made.
  Result<Lease> acquire(PoolLane lane = PoolLane::general);

 private:
  friend class Lease;
  void give_back(PGconn* conn, PoolLane lane);
  PGconn* connect(std::string& error);

  std::string conninfo_;
  std::size_t size_;
  std::size_t reserved_;
  std::size_t open_ = 0;
  std::size_t general_busy_ = 0;
  std::size_t priority_waiting_ = 0;
  std::vector<PGconn*> idle_;
  std::mutex mu_;
  std::condition_variable general_cv_, priority_cv_;
};

// One request's transaction, already switched to the caller's role. Rolls back unless
// committed.
class Transaction {
 public:
  // Reads run read-only, in one snapshot (a count and its rows agree).
  static Result<std::unique_ptr<Transaction>> begin(Lease lease, const std::string& role,
                                                    const std::string& claims_json, bool read_only);
  ~Transaction();
  // Runs a statement; a database error becomes PostgREST's answer for it.
  Result<PgResult> exec(const Statement& s);
  std::optional<ApiError> commit();
  void rollback();

 private:
  Transaction(Lease lease, bool anon) : lease_(std::move(lease)), anon_(anon) {}
  ApiError error_from(PGresult* r);
  Lease lease_;
  bool anon_;
  bool open_ = true;
};

// Reads the catalogue into a Schema.
Result<Schema> load_schema(PGconn* conn);

}  // namespace morel
