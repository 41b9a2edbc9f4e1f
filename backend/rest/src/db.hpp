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

// A connection borrowed from the pool; returned when it goes out of scope.
class Lease {
 public:
  Lease(Pool* pool, PGconn* conn) : pool_(pool), conn_(conn) {}
  Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(o.conn_) { o.conn_ = nullptr; }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  PGconn* get() const { return conn_; }

 private:
  Pool* pool_;
  PGconn* conn_;
};

class Pool {
 public:
  // `conninfo` may be empty: libpq then reads PGHOST, PGPORT, PGUSER, PGPASSFILE, ...
  Pool(std::string conninfo, std::size_t size);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // A live connection, or the reason none could be made.
  Result<Lease> acquire();

 private:
  friend class Lease;
  void give_back(PGconn* conn);
  PGconn* connect(std::string& error);

  std::string conninfo_;
  std::size_t size_;
  std::size_t open_ = 0;
  std::vector<PGconn*> idle_;
  std::mutex mu_;
  std::condition_variable cv_;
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
