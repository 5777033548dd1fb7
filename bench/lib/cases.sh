# The cases of bench/run. Sourced; each case measures ours and its
# reference in turn, round after round, and adds its rows with add_row.
# Uses $BENCH_WORK (the data), $ROUNDS, $CORES, $CONSOLE, $MANIFEST_BENCH.


fresh_folder() { rm -rf "$1" && mkdir -p "$1"; }

# judge X Y CONDITION: "met" when the awk condition over x and y holds.
judge() { awk -v x="$1" -v y="$2" "BEGIN { ok = ($3); print ok ? \"met\" : \"missed\" }"; }
quotient() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }'; }

# "1.234 s (56 MB/s)" for BYTES in SECONDS.
seconds_and_rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.3f s (%.0f MB/s)", s, b / s / 1e6 }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }

# Verification of every file of a warm folder, hashed by both.
case_verify() {
  local game=$BENCH_WORK/verify/game bytes ours=() reference=()
  bytes=$(du -sb "$game" | cut -f1)
  start_server "$BENCH_WORK/verify/server"
  find "$game" -type f -exec cat {} + >/dev/null  # warm the cache
  # -n spreads the files over the processes; without it xargs passes them
  # all to one md5sum and -P has nothing to run in parallel.
  local per=$(($(find "$game" -type f | wc -l) / (CORES * 8) + 1))
  for ((round = 0; round < ROUNDS; ++round)); do
    timed bash -c 'find "$1" -type f -print0 | xargs -0 -P "$2" -n "$3" md5sum >/dev/null' _ "$game" "$CORES" "$per"
    reference+=("$elapsed")
    timed "$CONSOLE" --full-check "$address" "$game"
    ours+=("$elapsed")
  done
  stop_server
  local o r
  o=$(median "${ours[@]}") r=$(median "${reference[@]}")
  add_row "Verification, $(awk -v b="$bytes" 'BEGIN { printf "%.2f GB", b / 1e9 }') in $VERIFY_FILES files, full check, warm cache" \
    "$(seconds_and_rate "$bytes" "$o")" "$(seconds_and_rate "$bytes" "$r")" \
    "$(quotient "$r" "$o")" ">= 1.0 (throughput)" "$(judge "$r" "$o" 'x / y >= 1.0')"
  note "Verification reference: find | xargs -0 -P $CORES -n $per md5sum."
}

# One large compressible file fetched with a GET of its own.
case_single() {
  local folder=$BENCH_WORK/single object ours=() reference=() limit=() peaks=()
  object=$(find "$folder/server" -name '*.bz2' | head -n 1)
  local relative=${object#"$folder/server/"}
  local bytes
  bytes=$(du -sb "$folder/game" | cut -f1)
  start_server "$folder/server"
  cat "$object" >/dev/null
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/reference"
    timed bash -c 'curl -s "$1" | bzip2 -dc | tee "$2" | md5sum >/dev/null' _ "$address$relative" "$folder/reference/file"
    reference+=("$elapsed")
    timed bash -c 'bzip2 -dc <"$1" >/dev/null' _ "$object"
    limit+=("$elapsed")
    fresh_folder "$folder/client"
    timed_with_peak "$CONSOLE" "$address" "$folder/client"
    ours+=("$elapsed") peaks+=("$peak_kib")
  done
  stop_server
  local o r l
  o=$(median "${ours[@]}") r=$(median "${reference[@]}") l=$(median "${limit[@]}")
  add_row "One $(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }') compressible file, loopback" \
    "$(seconds_and_rate "$bytes" "$o")" "$(seconds_and_rate "$bytes" "$r")" \
    "$(quotient "$r" "$o")" ">= 0.95 (throughput)" "$(judge "$r" "$o" 'x / y >= 0.95')"
  note "One large file: reference curl -s URL | bzip2 -dc | tee FILE | md5sum; limit bzip2 -dc >/dev/null of the object alone: $(seconds_and_rate "$bytes" "$l"), ours at $(quotient "$l" "$o") of it."
  single_peak_kib=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1)
}

# Many small files: ours in download.php batches, the reference one GET per
# file over one curl (keep-alive when the server offers it), then bzip2 -d.
case_small() {
  local folder=$BENCH_WORK/small ours=() reference=() peaks=() bytes
  bytes=$(du -sb "$folder/game" | cut -f1)
  start_server "$folder/server"
  (cd "$folder/server" && find . -name '*.bz2' | sed 's|^\./||') | while read -r name; do
    printf 'url = "%s%s"\noutput = "%s/reference/%s"\n' "$address" "$name" "$folder" "$name"
  done >"$folder/curl.config"
  local served connects our_requests reference_requests
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/reference"
    served=$(requests_served)
    timed bash -c 'curl -s --create-dirs -K "$1" -w "%{num_connects}\n" >"$2" &&
                   find "$3" -name "*.bz2" -print0 | xargs -0 bzip2 -d' \
      _ "$folder/curl.config" "$folder/connects" "$folder/reference"
    reference+=("$elapsed")
    reference_requests=$(($(requests_served) - served))
    connects=$(awk '{ n += $1 } END { print n }' "$folder/connects")
    fresh_folder "$folder/client"
    served=$(requests_served)
    timed_with_peak "$CONSOLE" "$address" "$folder/client"
    ours+=("$elapsed") peaks+=("$peak_kib")
    our_requests=$(($(requests_served) - served))
  done
  stop_server
  local o r
  o=$(median "${ours[@]}") r=$(median "${reference[@]}")
  add_row "$SMALL_FILES small files (1-64 KiB, $(awk -v b="$bytes" 'BEGIN { printf "%.0f MB", b / 1e6 }')), loopback" \
    "$(seconds "$o") ($our_requests requests)" "$(seconds "$r") ($reference_requests requests, $connects connections)" \
    "$(quotient "$r" "$o")" ">= 3 (speed-up)" "$(judge "$r" "$o" 'x / y >= 3')"
  note "Small files: ours asks for files.xml and then sends the batches; the reference is one curl with every URL (curl -K), then bzip2 -d of every object."
  small_peak_kib=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1)
}

# The peak resident set of a run at the case's size and at a quarter of it.
case_memory() {
  local name=$1 full_kib=$2 folder=$BENCH_WORK/$1-quarter
  start_server "$folder/server"
  fresh_folder "$folder/client"
  timed_with_peak "$CONSOLE" "$address" "$folder/client"
  stop_server
  local full_mib quarter_mib
  full_mib=$(awk -v k="$full_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  quarter_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  add_row "Peak memory, $name download (full size / quarter size)" "$full_mib MiB / $quarter_mib MiB" "-" \
    "$(quotient "$full_kib" "$peak_kib")" "<= 48 MiB, not growing" \
    "$(judge "$full_kib" "$peak_kib" 'x <= 48 * 1024 && x <= y * 1.1 + 1024')"
}

case_manifest() {
  local line bare ours entries
  line=$("$MANIFEST_BENCH" "$BENCH_WORK/manifest.xml" "$((ROUNDS * 3))")
  read -r _ entries _ _ _ bare _ ours <<<"$line"
  add_row "Manifest of $MANIFEST_ENTRIES entries, read and select ($entries selected)" \
    "$(awk -v s="$ours" 'BEGIN { printf "%.1f ms", s * 1000 }')" \
    "$(awk -v s="$bare" 'BEGIN { printf "%.1f ms", s * 1000 }') (pugixml parse)" \
    "$(quotient "$ours" "$bare")" "<= 1.5 (time)" "$(judge "$ours" "$bare" 'x / y <= 1.5')"
}
