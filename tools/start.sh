#!/usr/bin/env bash
# Starts the built product: the stand-in service kserver on loopback, with its database and a
# program home for the client (whose fc.txt points at the service) under one run folder, and
# then the tray client kwardex (in the tray when a display exists, offscreen otherwise). It
# prints where everything is and which account logged in; Ctrl-C stops both cleanly.
#   LINTARA_RUN_DIR   the run folder (default build/run)
#   KSERVER_HOST, KSERVER_PORT   where the service listens (default 127.0.0.1:5966; the push
#                     server always takes port 6969 on the same host)
#                     (the page checker may load that address and port: the demo lives there)
#   KSERVER_CHECK_INTERVAL   seconds between two checks of a watched page (default 20, so the
#                     demo list's new item arrives within about a minute)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$top/build/bin"
if [[ ! -x "$bin/kserver" && ! -x "$bin/kwardex" && ! -x "$bin/nubo" ]]; then
    echo "Built so far: the shared libraries and their tests (build/). No program to start yet."
    exit 0
fi

run_dir=${LINTARA_RUN_DIR:-$top/build/run}
host=${KSERVER_HOST:-127.0.0.1}
port=${KSERVER_PORT:-5966}
check_interval=${KSERVER_CHECK_INTERVAL:-20}
umask 077
mkdir -p "$run_dir/home" "$run_dir/runtime"
home="$run_dir/home"

kserver_pid=""
kwardex_pid=""
stop() {
    # The client first: its exit sequence logs out of the service that is still there.
    if [[ -n "$kwardex_pid" ]]; then
        kill -TERM "$kwardex_pid" 2>/dev/null || true
        wait "$kwardex_pid" 2>/dev/null || true
        echo "kwardex stopped."
    fi
    if [[ -n "$kserver_pid" ]]; then
        kill -TERM "$kserver_pid" 2>/dev/null || true
        wait "$kserver_pid" 2>/dev/null || true
        echo "kserver stopped."
    fi
}
trap 'stop; exit 0' INT TERM

if [[ -x "$bin/kserver" ]]; then
    # The admin token stays in a file only its owner can read, never on a command line.
    token_file="$run_dir/admin-token"
    [[ -s "$token_file" ]] || od -An -tx1 -N16 /dev/urandom | tr -d ' \n' >"$token_file"
    printf '%s:%s' "$host" "$port" >"$home/fc.txt"
    # The checker reaches only public addresses; the demo lives on kserver's own address and
    # port, which this opens (and nothing else on this machine).
    allow="$host:$port"
    [[ "$host" == *:* ]] && allow="[$host]:$port"
    KSERVER_ADMIN_TOKEN=$(cat "$token_file") "$bin/kserver" --host "$host" --port "$port" \
        --db "$run_dir/kserver.db" --check-interval "$check_interval" --allow-private "$allow" \
        >"$run_dir/kserver.log" 2>&1 &
    kserver_pid=$!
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
  demo page        http://$host:$port/demo/ (a news list that gains an item every minute;
                   its watched pages are checked every $check_interval s)
INFO
else
    echo "kserver is not built; the client starts without a service."
fi

if [[ -x "$bin/kwardex" ]]; then
    # Its own runtime folder, so this client does not meet one the user already runs.
    export KWARDEX_HOME="$home" XDG_RUNTIME_DIR="$run_dir/runtime"
    where="in the tray"
    if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
        export QT_QPA_PLATFORM=offscreen
        where="offscreen (no display)"
    fi
    # Installed the way a user installs it (App Paths for the extension, shortcuts, autostart,
    # the extension's registration), but into the run folder: the desktop entries land there,
    # not in the user's own desktop and autostart folders. Its questions take their default.
    XDG_CONFIG_HOME="$run_dir/xdg/config" XDG_DATA_HOME="$run_dir/xdg/data" XDG_DESKTOP_DIR="$run_dir/xdg/Desktop" \
        QT_QPA_PLATFORM=offscreen "$bin/kwardex" I >"$run_dir/install.log" 2>&1 ||
        echo "kwardex I did not finish the installation (see $run_dir/install.log)."
    "$bin/kwardex" >"$run_dir/kwardex.log" 2>&1 &
    kwardex_pid=$!
    cat <<INFO
kwardex is running $where:
  program home     $home${kserver_pid:+ (fc.txt points at the service)}
  log              $run_dir/kwardex.log
  add a watch      KWARDEX_HOME=$home XDG_RUNTIME_DIR=$run_dir/runtime $bin/nubo watch PAGE --link N --name NAME
  watch the demo   KWARDEX_HOME=$home XDG_RUNTIME_DIR=$run_dir/runtime $bin/nubo watch http://$host:$port/demo/ --link 0 --name 演示新闻
INFO
    # Which account logged in: the client names the current user in data/Wardex.cfg.
    (
        for _ in $(seq 300); do
            id=$(sed -n 's/^CurUserId=\([0-9]*\).*/\1/p' "$home/data/Wardex.cfg" 2>/dev/null | head -n1 || true)
            if [[ -n "$id" ]]; then
                echo "kwardex logged in as account $id ($home/data/users/$id)."
                exit 0
            fi
            kill -0 "$kwardex_pid" 2>/dev/null || exit 0
            sleep 0.2
        done
        echo "kwardex has not logged in yet; see $run_dir/kwardex.log."
    ) &
fi
echo "Press Ctrl-C to stop."
if [[ -n "$kwardex_pid" ]]; then
    wait "$kwardex_pid" || true
    kwardex_pid=""
    stop
else
    wait "$kserver_pid"
fi
