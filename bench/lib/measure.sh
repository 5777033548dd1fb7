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
