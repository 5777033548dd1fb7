# Timing, medians and the loopback PHP server for bench/run. Sourced.

# Runs a command with its output in $BENCH_LOG and sets $elapsed (wall
# seconds), $cpu (user and system seconds of it and its children: what it
# cost whatever else runs on the machine) and $peak_kib (the largest resident
# set among them, KiB).
# The disk is flushed first, untimed: the launcher flushes what it wrote
# before renaming, and would otherwise also flush what the command before it
# left unwritten (the kernel keeps written data up to ten minutes here).
timed() {
  sync
  local report=$BENCH_WORK/time.out start=$EPOCHREALTIME status=0
  /usr/bin/time -f '%U %S %M' -o "$report" "$@" >>"$BENCH_LOG" 2>&1 || status=$?
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
  read -r cpu peak_kib < <(tail -n 1 "$report" | awk '{ printf "%.2f %d\n", $1 + $2, $3 }')
  return "$status"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# PHP's built-in server on a free loopback port, serving FOLDER the way the
# tests serve a published folder, with a log line per request. Sets
# $address, $server_pid, $server_log. Under `timeout`, so that a killed
# benchmark cannot leave it running.
start_server() {
  local folder=$1 attempt port
  server_log=$BENCH_WORK/server.log
  for attempt in 1 2 3; do
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    : >"$server_log"
    timeout --kill-after=5 1800 php -S "127.0.0.1:$port" -t "$folder" bench/lib/counting_router.php \
      >>"$server_log" 2>&1 &
    server_pid=$!
    address="http://127.0.0.1:$port/"
    for _ in $(seq 50); do
      curl -s -o /dev/null "${address}files.xml" && return 0
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_server
  done
  echo "PHP's built-in server did not start; its log:" >&2
  cat "$server_log" >&2
  return 1
}

stop_server() {
  [[ -n ${server_pid:-} ]] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

# Requests the server has received so far.
requests_served() {
  grep -c ' request ' "$server_log" || true
}

# Helpers a case starts beside the PHP server (byte-counting proxies, the
# rsync daemon): their process ids, all ended by stop_helpers.
helper_pids=()

stop_helpers() {
  local pid
  for pid in "${helper_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  helper_pids=()
}

# A byte-counting proxy (lib/byte_proxy.py) on a free loopback port in
# front of 127.0.0.1:TARGET_PORT, logging to $BENCH_WORK/NAME.proxy.log, with
# the proxy's OPTIONS (--cut-after BYTES). Sets $proxy_port. Under
# `timeout`, as the PHP server.
start_proxy() {
  local name=$1 target=$2 out=$BENCH_WORK/$1.proxy.out && shift 2
  : >"$BENCH_WORK/$name.proxy.log"
  : >"$out"
  timeout --kill-after=5 1800 python3 bench/lib/byte_proxy.py "$target" "$BENCH_WORK/$name.proxy.log" "$@" >"$out" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 50); do
    proxy_port=$(head -n 1 "$out")
    [[ $proxy_port =~ ^[0-9]+$ ]] && return 0
    sleep 0.1
  done
  echo "the byte-counting proxy did not start:" >&2
  cat "$out" >&2
  return 1
}

# Prints "UP DOWN CONNECTIONS CUTS": the bytes the proxy NAME carried each
# way since the last call, the connections and how many of them it cut,
# once every connection it accepted has ended (at most 10 s after the
# client's exit); then empties its log for the next run.
wire_bytes() {
  local log=$BENCH_WORK/$1.proxy.log
  for _ in $(seq 100); do
    awk '$1 == "open" { o++ } $1 == "close" { c++ } END { exit !(o == c) }' "$log" && break
    sleep 0.1
  done
  awk '$1 == "open" { o++ } $1 == "close" { c++; up += $2; down += $3; if ($4 == "cut") cuts++ }
       END { if (o != c) { print "a connection through the proxy did not end" > "/dev/stderr"; exit 1 }
             print up + 0, down + 0, c + 0, cuts + 0 }' "$log"
  : >"$log"
}

# An rsync daemon on a free loopback port with one read-only module, "game",
# serving FOLDER as the current user. Sets $rsync_port.
start_rsync_daemon() {
  local folder=$1 config=$BENCH_WORK/rsyncd.conf attempt
  cat >"$config" <<CONF
use chroot = no
reverse lookup = no
uid = $(id -un)
gid = $(id -gn)
[game]
path = $folder
read only = yes
CONF
  for attempt in 1 2 3; do
    rsync_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    timeout --kill-after=5 1800 rsync --daemon --no-detach --address=127.0.0.1 --port="$rsync_port" \
      --config="$config" --log-file="$BENCH_WORK/rsyncd.log" &
    local pid=$!
    for _ in $(seq 50); do
      if rsync "rsync://127.0.0.1:$rsync_port/" >/dev/null 2>&1; then
        helper_pids+=("$pid")
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "the rsync daemon did not start; its log:" >&2
  cat "$BENCH_WORK/rsyncd.log" >&2
  return 1
}
