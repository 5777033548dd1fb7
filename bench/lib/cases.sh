# The cases of bench/run. Sourced; each case measures ours and its
# reference in turn, round after round, and adds its rows with add_row and
# its details with note. Uses $BENCH_WORK (the data), $ROUNDS, $CORES,
# $CONSOLE and $MANIFEST_BENCH.

fresh_folder() { rm -rf "$1" && mkdir -p "$1"; }

# judge X Y CONDITION: "met" when the awk condition over x and y holds.
judge() { awk -v x="$1" -v y="$2" "BEGIN { ok = ($3); print ok ? \"met\" : \"missed\" }"; }
quotient() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }
sum() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.4f", x + y }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }
# "1.234 s (56 MB/s)" for BYTES in SECONDS.
seconds_and_rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.3f s (%.0f MB/s)", s, b / s / 1e6 }'; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.0f MB", b / 1e6 }'; }
mebibytes() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
cpu_median() { awk -v s="$(median "$@")" 'BEGIN { printf "%.2f", s }'; }
# paired_ratio NUMERATORS DENOMINATORS (array names): the median of the
# rounds' quotients. The two of a round ran back to back, so a machine that
# slows down between rounds (other work on it) moves both alike.
paired_ratio() {
  local -n numerators=$1 denominators=$2
  local i quotients=()
  for i in "${!numerators[@]}"; do
    quotients+=("$(awk -v x="${numerators[i]}" -v y="${denominators[i]}" 'BEGIN { printf "%.4f", x / y }')")
  done
  awk -v q="$(median "${quotients[@]}")" 'BEGIN { printf "%.2f", q }'
}

# Verification of every file of a warm folder, hashed by both.
case_verify() {
  local game=$BENCH_WORK/verify/game bytes files ours=() reference=() our_cpu=() reference_cpu=()
  # Every file but the run's own data.dat.
  bytes=$(find "$game" -type f ! -name data.dat ! -name '.launcher\\lock' ! -name .launcher.lock -printf '%s\n' | awk '{ n += $1 } END { print n }')
  files=$(find "$game" -type f ! -name data.dat ! -name '.launcher\\lock' ! -name .launcher.lock | wc -l)
  start_server "$BENCH_WORK/verify/server"
  find "$game" -type f -exec cat {} + >/dev/null  # warms the cache
  # -n spreads the files over the processes: without it xargs hands them all
  # to one md5sum and -P has nothing to run in parallel.
  local per=$((files / (CORES * 8) + 1))
  for ((round = 0; round < ROUNDS; ++round)); do
    timed bash -c 'find "$1" -type f ! -name data.dat -print0 | xargs -0 -P "$2" -n "$3" md5sum >/dev/null' \
      _ "$game" "$CORES" "$per"
    reference+=("$elapsed") reference_cpu+=("$cpu")
    timed "$CONSOLE" --full-check "$address" "$game"
    ours+=("$elapsed") our_cpu+=("$cpu")
  done
  stop_server
  local o r ratio
  o=$(median "${ours[@]}") r=$(median "${reference[@]}") ratio=$(paired_ratio reference ours)
  add_row "Verification, $(megabytes "$bytes") in $files files, full check, warm cache" \
    "$(seconds_and_rate "$bytes" "$o")" "$(seconds_and_rate "$bytes" "$r")" \
    "$ratio" ">= 1.0 (throughput)" "$(judge "$ratio" 1 'x / y >= 1.0')"
  note "Verification: reference \`find | xargs -0 -P $CORES -n $per md5sum\`; CPU seconds (median) ours $(cpu_median "${our_cpu[@]}"), reference $(cpu_median "${reference_cpu[@]}")."
}

# One large compressible file fetched with a GET of its own, against the
# pipelines of bzip2 and of lbzip2 (Debian's parallel bzip2), and ours again
# with the one-thread switch.
case_single() {
  local folder=$BENCH_WORK/single object bytes ours=() reference=() parallel=() limit=() limit_cpu=() peaks=()
  local our_cpu=() reference_cpu=() parallel_cpu=() one=() one_cpu=()
  object=$(find "$folder/server" -name '*.bz2' ! -path '*/.publish-*' | head -n 1)
  local url_path=${object#"$folder/server/"}
  bytes=$(du -sb "$folder/game" | cut -f1)
  start_server "$folder/server"
  cat "$object" >/dev/null
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/reference"
    timed bash -c 'curl -s "$1" | bzip2 -dc | tee "$2" | md5sum >/dev/null' _ "$address$url_path" "$folder/reference/file"
    reference+=("$elapsed") reference_cpu+=("$cpu")
    fresh_folder "$folder/reference"
    timed bash -c 'curl -s "$1" | lbzip2 -dc | tee "$2" | md5sum >/dev/null' _ "$address$url_path" "$folder/reference/file"
    parallel+=("$elapsed") parallel_cpu+=("$cpu")
    timed bash -c 'bzip2 -dc <"$1" >/dev/null' _ "$object"
    limit+=("$elapsed") limit_cpu+=("$cpu")
    fresh_folder "$folder/client"
    timed "$CONSOLE" "$address" "$folder/client"
    ours+=("$elapsed") our_cpu+=("$cpu") peaks+=("$peak_kib")
    fresh_folder "$folder/client"
    timed "$CONSOLE" --unpack-threads 1 "$address" "$folder/client"
    one+=("$elapsed") one_cpu+=("$cpu")
  done
  stop_server
  local o r p l n ratio label
  o=$(median "${ours[@]}") r=$(median "${reference[@]}") p=$(median "${parallel[@]}") l=$(median "${limit[@]}")
  n=$(median "${one[@]}") ratio=$(paired_ratio reference ours)
  label="One $(megabytes "$bytes") compressible file ($(megabytes "$(stat -c %s "$object")") compressed), loopback"
  add_row "$label, $CORES processors, against bzip2" \
    "$(seconds_and_rate "$bytes" "$o")" "$(seconds_and_rate "$bytes" "$r")" \
    "$ratio" ">= 1.6 (throughput)" "$(judge "$ratio" 1 'x / y >= 1.6')"
  ratio=$(paired_ratio parallel ours)
  add_row "$label, $CORES processors, against lbzip2" \
    "$(seconds_and_rate "$bytes" "$o")" "$(seconds_and_rate "$bytes" "$p")" \
    "$ratio" ">= 1.0 (throughput)" "$(judge "$ratio" 1 'x / y >= 1.0')"
  ratio=$(paired_ratio reference one)
  add_row "$label, one thread (\`--unpack-threads 1\`), against bzip2" \
    "$(seconds_and_rate "$bytes" "$n")" "$(seconds_and_rate "$bytes" "$r")" \
    "$ratio" ">= 0.95 (throughput, as before the pool)" "$(judge "$ratio" 1 'x / y >= 0.95')"
  note "One large file: references \`curl -s URL | bzip2 -dc | tee FILE | md5sum\` and the same with \`lbzip2 -dc\`; the one-processor limit, \`bzip2 -dc >/dev/null\` of the object alone, $(seconds_and_rate "$bytes" "$l"): ours runs at $(paired_ratio limit ours) of it, ours on one thread at $(paired_ratio limit one). CPU seconds (median) ours $(cpu_median "${our_cpu[@]}"), ours on one thread $(cpu_median "${one_cpu[@]}"), bzip2 pipeline $(cpu_median "${reference_cpu[@]}"), lbzip2 pipeline $(cpu_median "${parallel_cpu[@]}"), \`bzip2 -dc\` alone $(cpu_median "${limit_cpu[@]}")."
  single_peak_kib=$(largest "${peaks[@]}")
}

# Many small files: ours in download.php batches, the reference one GET per
# file over one curl (keep-alive when the server offers it), then bzip2 -d.
# With DELAY_MS the server waits that long before every answer, as a real
# network adds a round trip to every request.
case_small() {
  local delay=${1:-0} folder=$BENCH_WORK/small bytes ours=() reference=() unpack=() peaks=() our_cpu=() reference_cpu=()
  local one=() one_cpu=()
  bytes=$(du -sb "$folder/game" | cut -f1)
  BENCH_REQUEST_DELAY_MS=$delay start_server "$folder/server"
  (cd "$folder/server" && find . -name '*.bz2' ! -path './.publish-*' | sed 's|^\./||') | while read -r name; do
    printf 'url = "%s%s"\noutput = "%s/reference/%s"\n' "$address" "$name" "$folder" "$name"
  done >"$folder/curl.config"
  local served connects our_requests reference_requests fetch fetch_cpu
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/reference"
    served=$(requests_served)
    timed bash -c 'curl -s --create-dirs -K "$1" -w "%{num_connects}\n" >"$2"' _ "$folder/curl.config" "$folder/connects"
    fetch=$elapsed fetch_cpu=$cpu
    reference_requests=$(($(requests_served) - served))
    connects=$(awk '{ n += $1 } END { print n }' "$folder/connects")
    timed bash -c 'find "$1" -name "*.bz2" -print0 | xargs -0 bzip2 -d' _ "$folder/reference"
    reference+=("$(sum "$fetch" "$elapsed")") reference_cpu+=("$(sum "$fetch_cpu" "$cpu")")
    # The unpacking alone: every object through one decompressor, no files.
    timed bash -c 'find "$1" -name "*.bz2" ! -path "*/.publish-*" -print0 | xargs -0 cat | bzip2 -dc >/dev/null' _ "$folder/server"
    unpack+=("$elapsed")
    fresh_folder "$folder/client"
    served=$(requests_served)
    timed "$CONSOLE" "$address" "$folder/client"
    ours+=("$elapsed") our_cpu+=("$cpu") peaks+=("$peak_kib")
    our_requests=$(($(requests_served) - served))
    if ((delay == 0)); then
      fresh_folder "$folder/client"
      timed "$CONSOLE" --unpack-threads 1 "$address" "$folder/client"
      one+=("$elapsed") one_cpu+=("$cpu")
    fi
  done
  stop_server
  local o r u ratio where="loopback"
  o=$(median "${ours[@]}") r=$(median "${reference[@]}") u=$(median "${unpack[@]}") ratio=$(paired_ratio reference ours)
  ((delay == 0)) || where="loopback, $delay ms added to every request"
  local target=3
  if ((delay == 0)); then where="loopback, $CORES processors" target=2.5; fi
  add_row "$SMALL_FILES small files (1-64 KiB, $(megabytes "$bytes")), $where" \
    "$(seconds "$o") ($our_requests requests)" "$(seconds "$r") ($reference_requests requests, $connects connections)" \
    "$ratio" ">= $target (speed-up)" "$(judge "$ratio" "$target" 'x >= y')"
  if ((delay == 0)); then
    ratio=$(paired_ratio reference one)
    add_row "$SMALL_FILES small files, loopback, one thread (\`--unpack-threads 1\`)" \
      "$(seconds "$(median "${one[@]}")") ($our_requests requests)" "$(seconds "$r")" \
      "$ratio" "as before the pool" ""
    note "Small files: ours asks for files.xml, then sends the download.php batches; the reference is one curl given every URL (\`curl -K\`), then \`bzip2 -d\` of every object. Unpacking the objects alone (\`cat *.bz2 | bzip2 -dc >/dev/null\`, no files written) takes $(seconds "$u") (median), so no client that unpacks them on one processor can be more than $(paired_ratio reference unpack) times faster than the reference here; ours takes $(paired_ratio ours unpack) times the unpacking alone, ours on one thread $(paired_ratio one unpack) times. CPU seconds (median) ours $(cpu_median "${our_cpu[@]}"), ours on one thread $(cpu_median "${one_cpu[@]}"), reference $(cpu_median "${reference_cpu[@]}")."
    small_peak_kib=$(largest "${peaks[@]}")
  else
    note "Small files, $delay ms per request: the same data and commands; the server waits $delay ms before each answer, the least a round trip to a nearby server costs, which loopback leaves out. Ours pays it $our_requests times, the reference $reference_requests times."
  fi
}

# The peak resident set of a run at the case's size and at a quarter of it.
case_memory() {
  local name=$1 full_kib=$2 folder=$BENCH_WORK/$1-quarter
  start_server "$folder/server"
  fresh_folder "$folder/client"
  timed "$CONSOLE" "$address" "$folder/client"
  stop_server
  add_row "Peak memory, $name download (full size / a quarter of it)" \
    "$(mebibytes "$full_kib") / $(mebibytes "$peak_kib")" "-" \
    "$(quotient "$full_kib" "$peak_kib")" "<= 48 MiB, not growing" \
    "$(judge "$full_kib" "$peak_kib" 'x <= 48 * 1024 && x <= y * 1.1 + 1024')"
}

case_manifest() {
  local line entries bare ours ours_ratio walk records inplace
  line=$("$MANIFEST_BENCH" "$BENCH_WORK/manifest.xml" "$((ROUNDS * 4))")
  read -r _ entries _ _ _ bare _ ours _ _ _ _ _ _ _ _ ours_ratio _ walk _ records _ inplace <<<"$line"
  add_row "Manifest of $MANIFEST_ENTRIES entries, read and select ($entries selected), CPU time" \
    "$(awk -v s="$ours" 'BEGIN { printf "%.1f ms", s * 1000 }')" \
    "$(awk -v s="$bare" 'BEGIN { printf "%.1f ms", s * 1000 }') (pugixml parse)" \
    "$(quotient "$ours_ratio" 1)" "<= 1.5 (time)" "$(judge "$ours_ratio" 1 'x / y <= 1.5')"
  note "Manifest: ours parses the received text in place (the bare parse reading its own copy in place: $(quotient "$inplace" 1) times the bare parse). The in-place parse followed by one look at every element's name and every attribute's name and value, building nothing, takes $(quotient "$walk" 1) times the bare parse: the least any reading of the entries costs. Adding only the list a run needs, one \`File\` with its own UTF-16 path per selected entry, with no checks and no decoding, takes $(quotient "$records" 1) times the bare parse: the least any reading for a run costs; ours adds the format's checks, the digests and the sizes to that."
}

# A file stored as 100,000 bzip2 blocks of ten bytes (a hand-made encoder's
# object): the pool against ours with the one-thread switch, which must not
# be faster by more than a tenth.
case_tiny() {
  local folder=$BENCH_WORK/tiny pooled=() one=() pooled_cpu=() one_cpu=()
  start_server "$folder/server"
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/client"
    timed "$CONSOLE" --unpack-threads 1 "$address" "$folder/client"
    one+=("$elapsed") one_cpu+=("$cpu")
    fresh_folder "$folder/client"
    timed "$CONSOLE" "$address" "$folder/client"
    pooled+=("$elapsed") pooled_cpu+=("$cpu")
  done
  stop_server
  local ratio
  ratio=$(paired_ratio pooled one)
  add_row "$((TINY_BLOCKS * 10 / 1000)) kB as $TINY_BLOCKS bzip2 blocks of 10 bytes, the pool against one thread" \
    "$(seconds "$(median "${pooled[@]}")")" "$(seconds "$(median "${one[@]}")") (\`--unpack-threads 1\`)" \
    "$ratio" "<= 1.1 (time)" "$(judge "$ratio" 1.1 'x <= y')"
  note "Tiny blocks: CPU seconds (median) pool $(cpu_median "${pooled_cpu[@]}"), one thread $(cpu_median "${one_cpu[@]}")."
}
