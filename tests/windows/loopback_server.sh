# Sourced by the Windows test scripts: PHP's built-in server on a free
# loopback port, serving a folder made by publish.
#   start_server FOLDER LOG [PROBE]   sets port and server_pid once PROBE
#                              (default files.xml) is served; exits 1 when
#                              no server came up
#   stop_server                ends it (safe to call twice)

start_server() {
  local folder=$1 log=$2 probe=${3:-files.xml}
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    php -S "127.0.0.1:$port" -t "$folder" >"$log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
      if curl -fsS -o /dev/null "http://127.0.0.1:$port/$probe" 2>/dev/null; then return 0; fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    stop_server
  done
  echo "no PHP server came up" >&2
  exit 1
}

stop_server() {
  if [[ -n ${server_pid:-} ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
