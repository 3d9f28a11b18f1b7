#!/usr/bin/env bash
# Starts the built product. Each deliverable joins here as it lands; so far the stand-in
# service kserver, on loopback, with its database and a program home for the client (whose
# fc.txt points at the service) under one run folder. Ctrl-C stops everything cleanly.
#   LINTARA_RUN_DIR   the run folder (default build/run)
#   KSERVER_HOST, KSERVER_PORT   where the service listens (default 127.0.0.1:5966; the push
#                     server always takes port 6969 on the same host)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$top/build/bin"
if [[ ! -x "$bin/kserver" && ! -x "$bin/kwardex" && ! -x "$bin/nubo" ]]; then
    echo "Built so far: the shared libraries and their tests (build/). No program to start yet."
    exit 0
fi
if [[ ! -x "$bin/kserver" ]]; then
    echo "kserver is not built; nothing to start." >&2
    exit 1
fi

run_dir=${LINTARA_RUN_DIR:-$top/build/run}
host=${KSERVER_HOST:-127.0.0.1}
port=${KSERVER_PORT:-5966}
umask 077
mkdir -p "$run_dir/home"
# The admin token stays in a file only its owner can read, never on a command line.
token_file="$run_dir/admin-token"
[[ -s "$token_file" ]] || od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$token_file"
printf '%s:%s' "$host" "$port" >"$run_dir/home/fc.txt"

KSERVER_ADMIN_TOKEN=$(cat "$token_file") "$bin/kserver" --host "$host" --port "$port" \
    --db "$run_dir/kserver.db" >"$run_dir/kserver.log" 2>&1 &
kserver_pid=$!
stop() {
    kill -TERM "$kserver_pid" 2>/dev/null || true
    wait "$kserver_pid" 2>/dev/null || true
    echo "kserver stopped."
}
trap 'stop; exit 0' INT TERM

for _ in $(seq 50); do
    curl -sf "http://$host:$port/health" >/dev/null 2>&1 && break
    if ! kill -0 "$kserver_pid" 2>/dev/null; then
        echo "kserver did not start:" >&2
        cat "$run_dir/kserver.log" >&2
        exit 1
    fi
    sleep 0.1
done

cat <<INFO
kserver is running:
  request service  http://$host:$port/kserver
  push server      http://$host:6969/0/?
  database         $run_dir/kserver.db
  log              $run_dir/kserver.log
  admin token      $token_file (send it as the X-Admin-Token header; see README)
  client home      $run_dir/home (its fc.txt points at this service)
Press Ctrl-C to stop.
INFO
wait "$kserver_pid"
