# The Windows build's rows of bench/run: the verification and the large
# file of the desktop's cases, with launcher-console.exe under Wine against
# the same references on the same data. Wine is not Windows: the figures say
# what the Windows build costs here, including Wine's start of the program
# (measured alone and noted), and are not judged. Sourced; uses what
# cases.sh uses and $WINDOWS_CONSOLE.

case_windows() {
  local game=$BENCH_WORK/verify/game bytes files ours=() reference=() start=()
  bytes=$(find "$game" -type f ! -name data.dat ! -name '.launcher\\lock' ! -name .launcher.lock -printf '%s\n' | awk '{ n += $1 } END { print n }')
  files=$(find "$game" -type f ! -name data.dat ! -name '.launcher\\lock' ! -name .launcher.lock | wc -l)
  scripts/windows/wine "$WINDOWS_CONSOLE" >/dev/null 2>&1 || true  # the prefix and Wine's services up first
  start_server "$BENCH_WORK/verify/server"
  find "$game" -type f -exec cat {} + >/dev/null
  local per=$((files / (CORES * 8) + 1))
  for ((round = 0; round < ROUNDS; ++round)); do
    timed bash -c 'find "$1" -type f ! -name data.dat -print0 | xargs -0 -P "$2" -n "$3" md5sum >/dev/null' \
      _ "$game" "$CORES" "$per"
    reference+=("$elapsed")
    timed bash -c 'cd "$1" && "$2" "$3" --full-check "$4"' _ "$game" "$(realpath scripts/windows/wine)" \
      "$WINDOWS_CONSOLE" "$address"
    ours+=("$elapsed")
    # Wine's start and end of the program alone: its usage, exit code 2.
    timed scripts/windows/wine "$WINDOWS_CONSOLE" || true
    start+=("$elapsed")
  done
  stop_server
  add_row "Verification as above, Windows build under Wine" \
    "$(seconds_and_rate "$bytes" "$(median "${ours[@]}")")" "$(seconds_and_rate "$bytes" "$(median "${reference[@]}")")" \
    "$(paired_ratio reference ours)" "(a figure)" ""

  local folder=$BENCH_WORK/single object url_path single_ours=() single_reference=()
  object=$(find "$folder/server" -name '*.bz2' ! -path '*/.publish-*' | head -n 1)
  url_path=${object#"$folder/server/"}
  bytes=$(du -sb "$folder/game" | cut -f1)
  start_server "$folder/server"
  for ((round = 0; round < ROUNDS; ++round)); do
    fresh_folder "$folder/reference"
    timed bash -c 'curl -s "$1" | bzip2 -dc | tee "$2" | md5sum >/dev/null' _ "$address$url_path" "$folder/reference/file"
    single_reference+=("$elapsed")
    fresh_folder "$folder/client"
    timed bash -c 'cd "$1" && "$2" "$3" "$4"' _ "$folder/client" "$(realpath scripts/windows/wine)" \
      "$WINDOWS_CONSOLE" "$address"
    single_ours+=("$elapsed")
    cmp -s "$folder/client/${url_path%.bz2}" "$folder/game/${url_path%.bz2}"  # byte for byte, or the run stops
  done
  stop_server
  # The prefix's wineserver is started to stay: end it with the rows.
  scripts/windows/wine --stop
  add_row "One large file as above, Windows build under Wine" \
    "$(seconds_and_rate "$bytes" "$(median "${single_ours[@]}")")" \
    "$(seconds_and_rate "$bytes" "$(median "${single_reference[@]}")")" \
    "$(paired_ratio single_reference single_ours)" "(a figure)" ""
  note "Windows build: launcher-console.exe (mingw-w64, x86-64) under Wine $(/usr/lib/wine/wine64 --version 2>/dev/null | sed 's/^wine-//'), same data and references; Wine's start and end of the program alone take $(seconds "$(median "${start[@]}")") (median), included in its figures. Wine is not Windows: these are not judged."
}
