# The resume case of bench/run: one large object, fetched with a GET of its
# own, through a byte-counting proxy that cuts every connection once it has
# carried $RESUME_CUT_BYTES to the client. launcher-console asks again at
# once (every attempt gets further), with a Range request from the last
# bzip2 block end whose output it has written; the reference is the same
# download, uncut, through the same kind of proxy in front of the same
# server. Sourced; uses what cases.sh uses, and tree_digests, require_tree,
# wire_text and port_of of update.sh.

# Objects larger than this are fetched with a GET of their own, the only
# requests resumed from a block end (a batch starts its cut file again).
RESUME_LARGE_OBJECT=10485760
# The longest one launcher run may take: the download, and the pauses of an
# attempt that got no further, with room for a loaded machine.
RESUME_RUN_LIMIT=600

# Stops the benchmark if FOLDER still holds a download's temporary (a name
# ending in "\part") or the note of how far one is good ("\resume"); WHAT
# names the run.
require_no_temporaries() {
  local folder=$1 what=$2 left
  left=$(find "$folder" \( -name '*\\part' -o -name '*\\resume' \) -print)
  [[ -z $left ]] && return 0
  echo "bench/run: $what: temporaries left in $folder:" >&2
  head -n 10 <<<"$left" >&2
  return 1
}

# The data set SET (a published folder of one large file): ROUNDS rounds of
# the uncut and the cut download on the pool, and in a full run again with
# --unpack-threads 1. Adds the rows and the notes.
case_resume() {
  local set=$1 folder=$BENCH_WORK/$1 object bytes object_bytes url_path
  object=$(find "$folder/server" -name '*.bz2' ! -path '*/.publish-*' | head -n 1)
  object_bytes=$(stat -c %s "$object")
  url_path=${object#"$folder/server/"}
  bytes=$(du -sb "$folder/game" | cut -f1)
  if ((object_bytes <= RESUME_LARGE_OBJECT)); then
    echo "bench/run: the resume case's object ($object_bytes bytes) would come in a batch, not on a GET of its own" >&2
    return 1
  fi
  tree_digests "$folder/game" >"$folder/game.md5"
  start_server "$folder/server"
  helper_pids+=("$server_pid") server_pid=
  start_proxy resume-cut "$(port_of "$address")" --cut-after "$RESUME_CUT_BYTES"
  local cut_url=http://127.0.0.1:$proxy_port/
  start_proxy resume-whole "$(port_of "$address")"
  local whole_url=http://127.0.0.1:$proxy_port/
  cat "$object" >/dev/null
  local label
  label="Resume: one $(megabytes "$bytes") compressible file ($(megabytes "$object_bytes") compressed), cut every $(megabytes "$RESUME_CUT_BYTES")"
  resume_rounds "$label, $CORES processors" "pool"
  ((quick)) || resume_rounds "$label, one thread (\`--unpack-threads 1\`)" "one thread" --unpack-threads 1
  stop_helpers
  rm -rf "$folder/client"
}

# Asks for the object through the proxy NAME with the console's OPTIONS into
# a fresh client folder; checks the result and sets $run_wall, $run_cpu,
# $run_wire (both ways), $run_connections, $run_cuts.
resume_run() {
  local name=$1 url=$2 && shift 2
  local served counted up down object_requests
  fresh_folder "$folder/client"
  served=$(grep -cF " request GET /$url_path" "$server_log" || true)
  timed timeout "$RESUME_RUN_LIMIT" "$CONSOLE" --retries "$RESUME_RETRIES" "$@" "$url" "$folder/client"
  run_wall=$elapsed run_cpu=$cpu
  counted=$(wire_bytes "$name")
  read -r up down run_connections run_cuts <<<"$counted"
  run_wire=$((up + down))
  object_requests=$(($(grep -cF " request GET /$url_path" "$server_log" || true) - served))
  require_no_temporaries "$folder/client" "the $name download"
  require_tree "$folder/client" "$folder/game.md5" "the $name download"
  # Each cut must have been one more attempt at the object, and nothing
  # else.
  if ((object_requests != run_cuts + 1)); then
    echo "bench/run: the $name download asked for the object $object_requests times, with $run_cuts cuts" >&2
    return 1
  fi
}

# ROUNDS rounds, each the uncut download then the cut one, with the
# console's OPTIONS; LABEL starts the rows, MODE names the runs in the note.
resume_rounds() {
  local label=$1 mode=$2 && shift 2
  local whole=() whole_cpu=() whole_wire=() cut=() cut_cpu=() cut_wire=() sizes=() cuts=()
  local run_wall run_cpu run_wire run_connections run_cuts connections=0 round
  for ((round = 0; round < ROUNDS; ++round)); do
    resume_run resume-whole "$whole_url" "$@"
    if ((run_cuts != 0)); then
      echo "bench/run: the proxy without --cut-after cut $run_cuts connections" >&2
      return 1
    fi
    whole+=("$run_wall") whole_cpu+=("$run_cpu") whole_wire+=("$run_wire")
    resume_run resume-cut "$cut_url" "$@"
    # Every connection but the last carries the whole budget, so there are
    # at least as many cuts as budgets the object fills.
    if ((run_cuts < object_bytes / RESUME_CUT_BYTES)); then
      echo "bench/run: the proxy cut $run_cuts connections of a $object_bytes-byte object, at least $((object_bytes / RESUME_CUT_BYTES)) expected" >&2
      return 1
    fi
    cut+=("$run_wall") cut_cpu+=("$run_cpu") cut_wire+=("$run_wire") cuts+=("$run_cuts")
    sizes+=("$object_bytes")
    connections=$run_connections
  done
  local c ratio refetched
  c=$(median "${cuts[@]}")
  ratio=$(paired_ratio cut_wire sizes)
  add_row "$label: bytes on the wire, both ways, the list included" \
    "$(wire_text "$(median "${cut_wire[@]}")") ($c cuts, $connections connections)" \
    "$(wire_text "$object_bytes") (the object)" \
    "$ratio" "<= 1.05 (bytes)" "$(judge "$ratio" 1.05 'x <= y')"
  ratio=$(paired_ratio cut whole)
  add_row "$label: wall time" \
    "$(seconds "$(median "${cut[@]}")")" \
    "$(seconds "$(median "${whole[@]}")") (uncut, same proxy)" \
    "$ratio" "<= 1.3 (time)" "$(judge "$ratio" 1.3 'x <= y')"
  refetched=$(awk -v a="$(median "${cut_wire[@]}")" -v b="$(median "${whole_wire[@]}")" -v c="$c" \
    'BEGIN { printf "%.0f", (c > 0 ? (a - b) / c : 0) }')
  note "Resume, $mode: the proxy resets both sockets of a connection once it has carried $(wire_text "$RESUME_CUT_BYTES") to the client and the client has acknowledged them; launcher-console (\`--retries $RESUME_RETRIES\`) asks again with a Range request each time. Uncut, the same download takes $(wire_text "$(median "${whole_wire[@]}")") on the wire (the object, the list, the requests); each cut costs $(wire_text "$refetched") more (median), against about $(wire_text "$(awk -v o="$object_bytes" -v u="$bytes" 'BEGIN { printf "%.0f", o / (u / 900000) }')") for one bzip2 block of the object on average. Every attempt got further, so the launcher asked again at once (it pauses 2 s, 4 s, 8 s only after attempts in a row that get no further). CPU seconds (median) cut $(cpu_median "${cut_cpu[@]}"), uncut $(cpu_median "${whole_cpu[@]}")."
}
