#!/usr/bin/env bash
# The identifier tool's own cost per file: 500 small generated WAVE files whose
# file digests the stand-in server (127.0.0.1) knows, so every song is
# identified by its digest and no helper runs. One run builds the cache (tags,
# digests, cache, one loopback exchange per song); a second run over the same
# files loads that cache and needs no exchange.
#
#   bench/orbiscan.sh [ORBISCAN] [FILES]
#
# ORBISCAN defaults to $ORBISCAN or build/bin/orbiscan; FILES to 500. Targets:
# at most 10 ms per file for the first run, 2 ms per file from the cache. The
# figures are printed, never checked.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
orbiscan=${1:-${ORBISCAN:-$root/build/bin/orbiscan}}
count=${2:-500}
key=0123456789abcdef0123456789abcdef
[ -x "$orbiscan" ] || { echo "orbiscan.sh: no program at $orbiscan" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/orbiscan-bench-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Half a second of a tone each, a different pitch per file so that no two
# digests are equal; the scenario knows every one.
python3 - "$work/songs" "$count" "$work/scenario.json" <<'PY'
import hashlib, json, math, os, struct, sys
folder, count, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
os.makedirs(folder)
songs = []
rate = 8000
for n in range(count):
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * (200 + n) * i / rate)))
                      for i in range(rate // 2))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
    data = b"RIFF" + struct.pack("<I", len(body)) + body
    with open(os.path.join(folder, "song%04d.wav" % n), "wb") as f:
        f.write(data)
    digest = hashlib.sha1(data).hexdigest()
    songs.append({"match": {"sha1": digest},
                  "record": {"number": 1 + n, "processed": True,
                             "orbin": hashlib.sha1(digest.encode()).hexdigest()[:32],
                             "analysis": list(range(35))}})
json.dump({"songs": songs}, open(scenario, "w"))
PY

python3 "$root/tests/support/standin_server.py" --port-file "$work/port" \
  --scenario "$work/scenario.json" --record "$work/requests.jsonl" --lifetime 600 >/dev/null &
server_pid=$!
command -v /usr/bin/time >/dev/null 2>&1 || { echo "orbiscan.sh: /usr/bin/time is missing" >&2; exit 1; }
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

# Wall time in microseconds on standard output; the tool's own CPU seconds
# (user + system) in $work/cpu.
run() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -o "$work/cpu" -f '%U %S' "$orbiscan" "$key" -host "127.0.0.1:$port" -r -nopath "-tqlib=$work/library.tqlib" \
    "$work/songs" >"$work/out.txt" 2>"$work/err.txt"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}
first=$(run)
cpu_first=$(awk '{ print $1 + $2 }' "$work/cpu")
requests_first=$(wc -l <"$work/requests.jsonl" 2>/dev/null || echo 0)
second=$(run)
cpu_second=$(awk '{ print $1 + $2 }' "$work/cpu")
requests_second=$(( $(wc -l <"$work/requests.jsonl" 2>/dev/null || echo 0) - requests_first ))
identified=$(grep -c ' orbin: ' "$work/out.txt" || true)
scanned=$(sed -n 's/^Songs to be scanned: //p' "$work/out.txt")

awk -v n="$count" -v a="$first" -v b="$second" -v ra="$requests_first" -v rb="$requests_second" \
    -v id="$identified" -v sc="$scanned" -v ca="$cpu_first" -v cb="$cpu_second" 'BEGIN {
  printf "files                  %d (songs in the library: %s)\n", n, sc
  printf "first run              %.1f ms  %.2f ms/file (target 10)  %d requests\n", a / 1000, a / 1000 / n, ra
  printf "second run, from cache %.1f ms  %.2f ms/file (target 2)   %d requests\n", b / 1000, b / 1000 / n, rb
  printf "tool CPU (user+system) first run %.2f ms/file, from cache %.2f ms/file\n", ca * 1000 / n, cb * 1000 / n
  printf "identified after the second run: %d of %d\n", id, n
}'
