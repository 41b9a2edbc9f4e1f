#!/usr/bin/env bash
# Backend figures on a throwaway local stack (the same one the tests use):
#   ingest_rest_events_per_s, ingest_libpq_events_per_s, ingest_ratio, health_ms, list_events_ms,
#   ingest_200_events_per_s, health_under_load_ms, rest_rss_mib
# on stdout as `name: value`; min/median/max of each on stderr.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${MOREL_BUILD_DIR:-build}"
[[ "$BUILD" == /* ]] || BUILD="$PWD/$BUILD"
export MOREL_REST_BIN="${MOREL_REST_BIN:-$BUILD/backend/rest/morel-rest}"
BENCH_BIN="${MOREL_BACKEND_BENCH_BIN:-$BUILD/backend/rest/morel-backend-bench}"
[[ -x "$MOREL_REST_BIN" && -x "$BENCH_BIN" ]] || { echo "bench/backend.sh: build first (make cpp)" >&2; exit 1; }

dir=$(mktemp -d /tmp/morel-bench-backend-XXXXXX)
chmod 755 "$dir"
cleanup() { backend/local/stack down --dir "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"; }
trap cleanup EXIT

pg_port=$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close()})')
backend/local/stack up --dir "$dir" --pg-port "$pg_port" --rest-port 0 --max-rows 5000 --throwaway >&2
url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$dir/rest.log" | head -1)

(
  # shellcheck disable=SC1091
  source "$dir/db.env"
  # shellcheck disable=SC1091
  source "$dir/local.env"
  export MOREL_REST_URL="$url" MOREL_REST_PID="$(cat "$dir/rest.pid")" MOREL_ANON_KEY MOREL_APP_KEY PGUSER=postgres
  "$BENCH_BIN"
)
