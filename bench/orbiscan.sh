#!/usr/bin/env bash
# The identifier tool's own cost, in two modes.
#
#   bench/orbiscan.sh [ORBISCAN] [FILES]
#   bench/orbiscan.sh --corpus DIR [ORBISCAN]
#
# ORBISCAN defaults to $ORBISCAN or build/bin/orbiscan. The figures are
# printed, never checked.
#
# Without --corpus: FILES (default 500) small generated WAVE files whose file
# digests the stand-in server (127.0.0.1) knows, so every song is identified
# by its digest and no helper runs. One run builds the cache (tags, digests,
# cache, one loopback exchange per song); a second run over the same files
# loads that cache and needs no exchange. Targets: at most 10 ms per file for
# the first run, 2 ms per file from the cache.
#
# With --corpus: one run over the audio files in DIR (read in place; the
# stand-in knows none of them, so nothing is written to them), so that every
# file is fingerprinted, analysed and submitted. The tool runs from a folder
# of its own whose acoustor is a small timer around the real one, beside
# ORBISCAN; the timer logs each helper run's wall time. Target: the tool's
# wall time at most 1.05 times the sum of its helpers' run times.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=
if [ "${1:-}" = "--corpus" ]; then
  [ -n "${2:-}" ] || { echo "orbiscan.sh: --corpus needs a folder" >&2; exit 1; }
  corpus=$(cd "$2" && pwd)
  shift 2
fi
orbiscan=${1:-${ORBISCAN:-$root/build/bin/orbiscan}}
count=${2:-500}
key=0123456789abcdef0123456789abcdef
[ -x "$orbiscan" ] || { echo "orbiscan.sh: no program at $orbiscan" >&2; exit 1; }
command -v /usr/bin/time >/dev/null 2>&1 || { echo "orbiscan.sh: /usr/bin/time is missing" >&2; exit 1; }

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

# The stand-in with the given scenario ("" for none); sets $port.
start_server() {
  local scenario=()
  [ -n "$1" ] && scenario=(--scenario "$1")
  python3 "$root/tests/support/standin_server.py" --port-file "$work/port" "${scenario[@]}" \
    --record "$work/requests.jsonl" --lifetime 3600 >/dev/null &
  server_pid=$!
  for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
}

# Wall time in microseconds on standard output; the tool's own CPU seconds
# (user + system) in $work/cpu.
run() {
  local program=$1 folder=$2 start end
  start=$(date +%s%N)
  /usr/bin/time -o "$work/cpu" -f '%U %S' "$program" "$key" -host "127.0.0.1:$port" -r -nopath \
    "-tqlib=$work/library.tqlib" "$folder" >"$work/out.txt" 2>"$work/err.txt"
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

requests_of() {
  grep -c "\"class\": \"$1\"" "$work/requests.jsonl" || true
}

if [ -n "$corpus" ]; then
  files=$(find "$corpus" -type f \( -iname '*.mp3' -o -iname '*.m4a' -o -iname '*.mp4' -o -iname '*.aac' \
    -o -iname '*.flac' -o -iname '*.ogg' -o -iname '*.wav' \) | wc -l)
  [ "$files" -gt 0 ] || { echo "orbiscan.sh: no audio files in $corpus" >&2; exit 1; }
  bin=$(cd "$(dirname "$orbiscan")" && pwd)
  [ -x "$bin/acoustor" ] || { echo "orbiscan.sh: no acoustor beside $orbiscan" >&2; exit 1; }
  # The tool looks for acoustor (and its resources) in its own folder: a
  # copy of it runs beside the timer.
  mkdir "$work/bin"
  cp "$orbiscan" "$work/bin/orbiscan"
  [ -e "$bin/Contents" ] && ln -s "$bin/Contents" "$work/bin/Contents"
  # The timer starts the real helper at once and waits for it blocking, so
  # its own cost (one more exec per run) counts as the tool's, not the
  # helpers'. One line per run: verb, start and end (monotonic microseconds).
  cat >"$work/timer.c" <<'C'
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
static long long now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}
int main(int argc, char** argv) {
  const char* real = getenv("BENCH_ACOUSTOR");
  const char* log = getenv("BENCH_HELPER_LOG");
  if (!real || !log) return 127;
  argv[0] = (char*)real;
  long long start = now_us();
  pid_t child;
  if (posix_spawn(&child, real, NULL, NULL, argv, environ) != 0) return 127;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 127;
  long long end = now_us();
  int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dprintf(fd, "%s %lld %lld\n", argc > 1 ? argv[1] : "?", start, end);
    close(fd);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
C
  ${CC:-cc} -O2 -static -o "$work/bin/acoustor" "$work/timer.c" 2>/dev/null ||
    ${CC:-cc} -O2 -o "$work/bin/acoustor" "$work/timer.c"
  start_server ""
  export BENCH_ACOUSTOR="$bin/acoustor" BENCH_HELPER_LOG="$work/helpers.txt"
  : >"$work/helpers.txt"
  wall=$(run "$work/bin/orbiscan" "$corpus")
  cpu=$(awk '{ print $1 + $2 }' "$work/cpu")
  scanned=$(sed -n 's/^Songs to be scanned: //p' "$work/out.txt")
  awk -v n="$files" -v sc="$scanned" -v wall="$wall" -v cpu="$cpu" \
      -v fpl="$(requests_of FPLookupRequest)" -v submits="$(requests_of SubmitAnalysisRequest)" \
      -v all="$(wc -l <"$work/requests.jsonl")" '
    { runs[$1]++; took[$1] += $3 - $2; sum += $3 - $2
      if (last) { gap += $2 - last; gaps++ }
      last = $3 }
    END {
      printf "files                  %d (songs scanned: %s)\n", n, sc
      printf "helper runs            fp %d (%.1f ms), analyze %d (%.1f ms)\n", runs["fp"], took["fp"] / 1000,
             runs["analyze"], took["analyze"] / 1000
      printf "requests               %d: FPLookup %d, SubmitAnalysis %d\n", all, fpl, submits
      printf "tool wall time         %.1f ms (CPU of the tool and its helpers %.1f ms)\n", wall / 1000, cpu * 1000
      printf "sum of helper runs     %.1f ms\n", sum / 1000
      if (sum > 0) printf "wall / helpers         %.3f (target at most 1.05)\n", wall / sum
      if (gaps) printf "between helper runs    %.1f ms on average (the tool alone: exchanges, digests, waits)\n", gap / gaps / 1000
    }' "$work/helpers.txt"
  exit 0
fi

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

start_server "$work/scenario.json"
first=$(run "$orbiscan" "$work/songs")
cpu_first=$(awk '{ print $1 + $2 }' "$work/cpu")
requests_first=$(wc -l <"$work/requests.jsonl" 2>/dev/null || echo 0)
second=$(run "$orbiscan" "$work/songs")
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
