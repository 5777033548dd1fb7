# The update case of bench/run: a game folder holding one version brought
# to the next, ours with the patches publish makes (and, for scale, with
# whole changed files, as a server publishing no patches serves them)
# against `rsync -az` from an rsync daemon. Both are measured through the
# same byte-counting proxy on loopback, so the bytes on the wire are
# counted alike: requests, answers, the list and its signature, the patch
# index. Sourced; uses what cases.sh uses and $publish.
#
# A data set ("update", "update-deb") is a folder holding game/v1 and one
# tree per next version, game/<variant>; prepare_update publishes them and
# makes the client folder that holds v1.

# The MD5 of every file of a tree, as "./path" relative lines, sorted.
tree_digests() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r md5sum); }

# Stops the benchmark unless DIR holds exactly the files the digest list
# LIST names (a launcher's data.dat and the folder's lock aside), byte for
# byte; prints the files that differ.
require_tree() {
  local dir=$1 list=$2 what=$3 report=$BENCH_WORK/differences
  if ! { (cd "$dir" && md5sum --quiet --strict -c "$list") &&
    diff <(cd "$dir" && find . -type f ! -path ./data.dat ! -name '.launcher\\lock' | sort) <(sed 's/^[0-9a-f]*  //' "$list" | sort); } \
    >"$report" 2>&1; then
    echo "bench/run: $what: $dir is not the version it must hold:" >&2
    head -n 20 "$report" >&2
    return 1
  fi
}

# "1.23 MB", "456 kB" under a megabyte, "789 bytes" under a kilobyte.
wire_text() {
  awk -v b="$1" 'BEGIN { if (b >= 1e6) printf "%.2f MB", b / 1e6; else if (b >= 1e3) printf "%.0f kB", b / 1e3; else printf "%d bytes", b }'
}
port_of() { local port=${1#http://127.0.0.1:} && echo "${port%/}"; }

# Publishes the data set SET: v1 signed into server-v1, a launcher run
# against it into client-v1 (the client folder every round starts from),
# then for each VARIANT a copy of server-v1 with that version published
# into it (the store makes the patches; publish's cost is kept in
# server-VARIANT.publish) and the same version alone, without patches, into
# whole-VARIANT.
prepare_update() {
  local set=$BENCH_WORK/$1 variant key && shift
  "$publish" --generate-key "$set/key" >"$set/key.out"
  key=$(sed -n 's/^public key: *//p' "$set/key.out")
  [[ $key =~ ^[0-9a-f]{64}$ ]] || { echo "bench/run: no public key from publish --generate-key" >&2; return 1; }
  echo "$key" >"$set/key.hex"
  "$publish" --quiet --timestamp 6b000000 --sign-key "$set/key" "$set/game/v1" "$set/server-v1" >>"$BENCH_LOG"
  tree_digests "$set/game/v1" >"$set/v1.md5"
  start_server "$set/server-v1"
  mkdir -p "$set/client-v1"
  "$CONSOLE" --key "$key" "$address" "$set/client-v1" >>"$BENCH_LOG" 2>&1
  stop_server
  require_tree "$set/client-v1" "$set/v1.md5" "the first version's install"
  for variant; do
    cp -a "$set/server-v1" "$set/server-$variant"
    timed "$publish" --quiet --timestamp 6b000001 --sign-key "$set/key" "$set/game/$variant" "$set/server-$variant"
    echo "$cpu $elapsed $peak_kib" >"$set/server-$variant.publish"
    "$publish" --quiet --timestamp 6b000001 --patch-versions 0 --sign-key "$set/key" \
      "$set/game/$variant" "$set/whole-$variant" >>"$BENCH_LOG"
    tree_digests "$set/game/$variant" >"$set/$variant.md5"
  done
}

# The game of the real-binary variant: the files of two versions of one
# Debian package the apt sources hold, as game/v1 and game/v2-deb. The
# candidates, in order: large packages of binaries that stable's security
# and point releases update (UPDATE_DEB_CANDIDATES to try others).
UPDATE_DEB_CANDIDATES=${UPDATE_DEB_CANDIDATES:-"libnode108 postgresql-15 mariadb-server-core libwebkit2gtk-4.1-0"}

# Sets $deb_package, $deb_old and $deb_new from the first candidate with
# two versions in the apt sources, the two newest.
pick_deb() {
  local package versions
  for package in $UPDATE_DEB_CANDIDATES; do
    mapfile -t versions < <(apt-cache madison "$package" 2>/dev/null | awk -F'|' '{ gsub(/ /, "", $2); print $2 }' |
      sort -u | sort -r -V)
    if ((${#versions[@]} >= 2)); then
      # sort -V is close to dpkg's order, dpkg decides.
      if dpkg --compare-versions "${versions[0]}" gt "${versions[1]}"; then
        deb_new=${versions[0]} deb_old=${versions[1]}
      else
        deb_new=${versions[1]} deb_old=${versions[0]}
      fi
      deb_package=$package
      return 0
    fi
  done
  return 1
}

# The package file of VERSION in $BENCH_WORK/debs, where apt-get download
# puts it (an epoch's colon written as %3a).
deb_file() { ls "$BENCH_WORK/debs/${deb_package}_${1//:/%3a}_"*.deb 2>/dev/null | head -n 1; }

# Downloads the two versions into $BENCH_WORK/debs, unless they are there.
download_debs() {
  local version
  mkdir -p "$BENCH_WORK/debs"
  for version in "$deb_old" "$deb_new"; do
    [[ -n $(deb_file "$version") ]] ||
      (cd "$BENCH_WORK/debs" && apt-get download "$deb_package=$version") >>"$BENCH_LOG" 2>&1 || return 1
  done
}

# Unpacks the two versions as SET/game/v1 and SET/game/v2-deb. Links are
# dropped: publish serves files, and a package's links point outside its
# own tree.
unpack_debs() {
  local set=$BENCH_WORK/$1
  mkdir -p "$set/game/v1" "$set/game/v2-deb"
  dpkg-deb -x "$(deb_file "$deb_old")" "$set/game/v1"
  dpkg-deb -x "$(deb_file "$deb_new")" "$set/game/v2-deb"
  find "$set/game" -type l -delete
}

# One variant: ROUNDS rounds of the patched update, the whole-file update
# and rsync, each from a fresh copy of v1, each result checked against the
# version it must be. Adds the rows (LABEL names the data) and the notes.
# TARGET: the largest ratio of our bytes on the wire to rsync's.
case_update() {
  local set=$1 variant=$2 label=$3 target=$4
  local folder=$BENCH_WORK/$set key patched_url whole_url rsync_url counted up down
  local patched=() patched_cpu=() patched_peak=() patched_wire=() whole=() whole_cpu=() whole_peak=()
  local whole_wire=() reference=() reference_cpu=() reference_peak=() reference_wire=() stats_wire=()
  local patched_connections whole_connections sent received file_list
  key=$(cat "$folder/key.hex")
  start_server "$folder/server-$variant"
  helper_pids+=("$server_pid") server_pid=
  start_proxy patched "$(port_of "$address")"
  patched_url=http://127.0.0.1:$proxy_port/
  start_server "$folder/whole-$variant"
  helper_pids+=("$server_pid") server_pid=
  start_proxy whole "$(port_of "$address")"
  whole_url=http://127.0.0.1:$proxy_port/
  start_rsync_daemon "$folder/game/$variant"
  start_proxy rsync "$rsync_port"
  rsync_url=rsync://127.0.0.1:$proxy_port/game/
  for ((round = 0; round < ROUNDS; ++round)); do
    rm -rf "$folder/client" && cp -a "$folder/client-v1" "$folder/client"
    timed "$CONSOLE" --key "$key" "$patched_url" "$folder/client"
    patched+=("$elapsed") patched_cpu+=("$cpu") patched_peak+=("$peak_kib")
    counted=$(wire_bytes patched)
    read -r up down patched_connections _ <<<"$counted"
    patched_wire+=($((up + down)))
    require_tree "$folder/client" "$folder/$variant.md5" "the update with patches"

    rm -rf "$folder/rsync" && cp -a "$folder/game/v1" "$folder/rsync"
    timed bash -c 'rsync -az --stats --no-human-readable "$1" "$2" >"$3"' _ "$rsync_url" "$folder/rsync/" \
      "$folder/rsync.stats"
    reference+=("$elapsed") reference_cpu+=("$cpu") reference_peak+=("$peak_kib")
    counted=$(wire_bytes rsync)
    read -r up down _ <<<"$counted"
    reference_wire+=($((up + down)))
    sent=$(sed -n 's/^Total bytes sent: *//p' "$folder/rsync.stats")
    received=$(sed -n 's/^Total bytes received: *//p' "$folder/rsync.stats")
    stats_wire+=($((sent + received)))
    file_list=$(sed -n 's/^File list size: *//p' "$folder/rsync.stats")
    require_tree "$folder/rsync" "$folder/$variant.md5" "rsync's update"

    rm -rf "$folder/client" && cp -a "$folder/client-v1" "$folder/client"
    timed "$CONSOLE" --key "$key" "$whole_url" "$folder/client"
    whole+=("$elapsed") whole_cpu+=("$cpu") whole_peak+=("$peak_kib")
    counted=$(wire_bytes whole)
    read -r up down whole_connections _ <<<"$counted"
    whole_wire+=($((up + down)))
    require_tree "$folder/client" "$folder/$variant.md5" "the update with whole files"
  done
  stop_helpers
  rm -rf "$folder/client" "$folder/rsync"

  local ratio peak
  ratio=$(paired_ratio patched_wire reference_wire)
  add_row "$label: bytes on the wire, both ways, the list included" \
    "$(wire_text "$(median "${patched_wire[@]}")") ($patched_connections connections)" \
    "$(wire_text "$(median "${reference_wire[@]}")") (\`rsync -az\`)" \
    "$ratio" "<= $target (bytes)" "$(judge "$ratio" "$target" 'x <= y')"
  ratio=$(paired_ratio patched_cpu whole_cpu)
  add_row "$label: client CPU, patches against whole files" \
    "$(cpu_median "${patched_cpu[@]}") s" "$(cpu_median "${whole_cpu[@]}") s (whole files)" \
    "$ratio" "<= 1.0 (CPU time)" "$(judge "$ratio" 1 'x <= y')"
  peak=$(largest "${patched_peak[@]}")
  add_row "$label: peak memory, with patches / with whole files" \
    "$(mebibytes "$peak") / $(mebibytes "$(largest "${whole_peak[@]}")")" \
    "$(mebibytes "$(largest "${reference_peak[@]}")") (rsync)" "-" "< 192 MiB" \
    "$(judge "$peak" 0 'x < 192 * 1024')"

  local server=$folder/server-$variant index list_bytes store patches extra publish_cpu publish_elapsed publish_peak
  index=$(sed -n 's/.*patches="\([^"]*\)".*/\1/p' "$server/files.xml" | head -n 1)
  # The list as the launcher gets it: files.xml.gz where publish wrote one.
  local list=$server/files.xml.gz
  [[ -f $list ]] || list=$server/files.xml
  list_bytes=$(($(stat -c %s "$list") + $(stat -c %s "$server/files.xml.sig") +
    $([[ -n $index ]] && stat -c %s "$server/$index" || echo 0)))
  store=$(du -sb "$server/.publish-store" | cut -f1)
  patches=$([[ -d $server/patches ]] && du -sb "$server/patches" | cut -f1 || echo 0)
  # Hard links counted once: the store's links to current objects cost nothing.
  extra=$(($(du -sb "$server" | cut -f1) - $(du -sb "$folder/whole-$variant" | cut -f1)))
  read -r publish_cpu publish_elapsed publish_peak <"$server.publish"
  note "$label: wall time (median) with patches $(seconds "$(median "${patched[@]}")"), with whole files $(seconds "$(median "${whole[@]}")") ($(wire_text "$(median "${whole_wire[@]}")") on the wire, $whole_connections connections), rsync $(seconds "$(median "${reference[@]}")"); rsync's client CPU $(cpu_median "${reference_cpu[@]}") s. Of our bytes, the list costs $(wire_text "$list_bytes") (\`$(basename "$list")\`, its signature and the patch index, as served), rsync's file list $(wire_text "$file_list"). rsync's own count (\`--stats\`, sent and received) is $(wire_text "$(median "${stats_wire[@]}")") against the proxy's $(wire_text "$(median "${reference_wire[@]}")"). Publishing this version with patches took $(awk -v s="$publish_cpu" 'BEGIN { printf "%.1f", s }') CPU seconds ($(seconds "$publish_elapsed") wall, peak $(mebibytes "$publish_peak"), measured when the data was made); the server keeps \`.publish-store/\` of $(wire_text "$store") and \`patches/\` of $(wire_text "$patches"): $(wire_text "$extra") on disk beyond the same version published without patches."
}
