#!/usr/bin/env bash
# Times the analysis helper program against fpcalc on a generated 3-minute
# track (tones, drums, noise, speech) in every format acoustor decodes.
#
#   bench/acoustor.sh [ACOUSTOR] [RUNS]
#
# ACOUSTOR defaults to $ACOUSTOR or build/bin/acoustor; RUNS (default 5)
# rounds per format. Each round runs "acoustor fp", "acoustor analyze",
# "fpcalc -length 135" and, when aubio-tools is installed, "aubio tempo" once
# each, one after the other, so that a busy machine slows them alike; the
# median time and the largest peak resident size of each are reported, and
# the ratios to fpcalc. Targets: fp at most 1.0 times fpcalc's time and 1.5
# times its peak memory, analyze at most 4.0 times its time. The records are
# checked by bench/golden_records.sh, not here.
# Then, per format, the decode time of our decoders alone (decode_bench,
# beside ACOUSTOR or at $DECODE_BENCH; the first 135 s, as for a print)
# next to "ffmpeg -benchmark -t 135": user CPU and wall seconds, medians of
# RUNS runs. The times are printed, never checked.
#
#   bench/acoustor.sh --corpus DIR [ACOUSTOR] [RUNS]
#
# Corpus mode: every audio file of DIR (as bench/make_corpus.sh makes it)
# instead, RUNS (default 1) rounds of "acoustor fp", "acoustor analyze" and
# "fpcalc -length 135" each, timed as CPU time (user + system, the median of
# the rounds). Prints each file's seconds and ratios to fpcalc, then per
# format and overall the ratio of the summed times, the median file's ratio
# and the worst file's. Targets: analyze at most 4.0 times fpcalc overall and
# 5.0 on the worst format (summed times).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=
if [ "${1:-}" = --corpus ]; then
  corpus=${2:?usage: acoustor.sh --corpus DIR [ACOUSTOR] [RUNS]}
  shift 2
fi
acoustor=${1:-${ACOUSTOR:-$root/build/bin/acoustor}}
runs=${2:-5}
[ -z "$corpus" ] || runs=${2:-1}

for tool in sox espeak-ng /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "acoustor.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$acoustor" ] || { echo "acoustor.sh: no program at $acoustor" >&2; exit 1; }
have_fpcalc=1
command -v fpcalc >/dev/null || have_fpcalc=0
have_aubio=1
command -v aubio >/dev/null || have_aubio=0
decode_bench=${DECODE_BENCH:-$(dirname "$acoustor")/decode_bench}
have_ffmpeg=1
command -v ffmpeg >/dev/null || have_ffmpeg=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# median VALUES...: the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {
    if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2];
    else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }

# --- Corpus mode ----------------------------------------------------------------
# cpu COMMAND...: the user + system seconds of one run (the shell's own
# timing of its children, to the millisecond); the output is discarded.
cpu() {
  local TIMEFORMAT='%3U %3S' line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
  awk '{ printf "%.3f", $1 + $2 }' <<<"$line"
}

# corpus_mode: times every file of $corpus and prints the summary.
corpus_mode() {
  [ -d "$corpus" ] || { echo "acoustor.sh: no folder $corpus" >&2; exit 1; }
  [ $have_fpcalc = 1 ] || { echo "acoustor.sh: fpcalc is missing (libchromaprint-tools)" >&2; exit 1; }
  mapfile -t files < <(find -L "$corpus" -maxdepth 1 -type f \
    \( -name '*.wav' -o -name '*.mp3' -o -name '*.flac' -o -name '*.ogg' -o -name '*.m4a' \) | sort)
  [ ${#files[@]} -gt 0 ] || { echo "acoustor.sh: no audio files in $corpus" >&2; exit 1; }
  local data=$work/corpus.txt f i fp an fc
  : >"$data"
  printf '%-30s %8s %8s %8s %7s %7s\n' file "fp s" "an s" "fpc s" "fp/fpc" "an/fpc"
  for f in "${files[@]}"; do
    local fps=() ans=() fcs=() failed=
    for ((i = 0; i < runs; i++)); do
      fp=$(cpu "$acoustor" fp "$f" "$work/fp.out") || failed="fp failed"
      an=$(cpu "$acoustor" analyze "$f" "$work/an.out") || failed="analyze failed"
      fc=$(cpu fpcalc -length 135 "$f") || failed="fpcalc failed"
      rm -f "$work/fp.out" "$work/an.out"
      fps+=("$fp") ans+=("$an") fcs+=("$fc")
    done
    if [ -n "$failed" ]; then
      printf '%-30s %s\n' "$(basename "$f")" "$failed"
      continue
    fi
    fp=$(median "${fps[@]}") an=$(median "${ans[@]}") fc=$(median "${fcs[@]}")
    printf '%-30s %8s %8s %8s %7s %7s\n' "$(basename "$f")" "$fp" "$an" "$fc" \
      "$(ratio "$fp" "$fc")" "$(ratio "$an" "$fc")"
    echo "$(basename "$f") ${f##*.} $fp $an $fc" >>"$data"
  done
  echo
  printf '%-8s %5s %8s %8s %8s | %7s %7s %7s | %7s %7s %7s %s\n' format files "fp s" "an s" \
    "fpc s" "fp/fpc" median worst "an/fpc" median worst "(worst analyze file)"
  local ext
  for ext in wav mp3 flac ogg m4a all; do
    awk -v want="$ext" '
      function sorted_median(v, n,   i, j, t) {
        for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) {
          t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      }
      want == "all" || $2 == want {
        if ($5 <= 0) next
        n++; fp += $3; an += $4; fc += $5
        rf[n] = $3 / $5; ra[n] = $4 / $5
        if (rf[n] > wf) wf = rf[n]
        if (ra[n] > wa) { wa = ra[n]; worst = $1 }
      }
      END {
        if (n == 0) exit
        printf "%-8s %5d %8.2f %8.2f %8.2f | %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %s\n",
          want, n, fp, an, fc, fp / fc, sorted_median(rf, n), wf, an / fc,
          sorted_median(ra, n), wa, worst
      }' "$data"
  done
  echo "(ratios of summed CPU seconds; median and worst over the files; targets: an/fpc at most 4.0"
  echo " overall and 5.0 on the worst format)"
}

if [ -n "$corpus" ]; then
  corpus_mode
  exit 0
fi

mapfile -t files < <("$root/bench/make_track.sh" "$work")

# --- Measuring ----------------------------------------------------------------

# once NAME COMMAND...: one timed run; appends its seconds to the array
# NAME_times, raises NAME_mem (KiB) to its peak and sets NAME_status.
once() {
  local name=$1 status=0 line start end
  shift
  # time(1) gives the peak size; its elapsed time has only 10 ms steps, so
  # the clock is read around it.
  start=$(date +%s%N)
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" || status=$?
  end=$(date +%s%N)
  line=$(tail -n 1 "$work/time.txt")
  eval "${name}_times+=(\"$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')\")"
  local k=${line#* }
  eval "((k > ${name}_mem)) && ${name}_mem=$k || true"
  eval "${name}_status=$status"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

printf '%-11s %14s %14s %14s %7s %7s %7s %7s %7s\n' file "acoustor fp" "analyze" \
  "fpcalc" "aubio" "fp/fpc" "an/fpc" "mem" "aub/fpc"
printf '%-11s %14s %14s %14s %7s %7s %7s %7s %7s\n' "" "s / MiB" "s / MiB" "s / MiB" "s" \
  "<= 1" "<= 4" "<= 1.5" ""
for f in "${files[@]}"; do
  base=$(basename "$f")
  # A format acoustor does not decode yet validates to zero durations.
  "$acoustor" validate "$f" "$work/validate.out" >/dev/null 2>&1 || true
  if [ "$(od -An -j1 -N8 -tx1 "$work/validate.out" 2>/dev/null | tr -d ' 0\n')" = "" ]; then
    printf '%-11s %14s %14s\n' "$base" "not decoded" "not decoded"
    rm -f "$work/validate.out"
    continue
  fi
  rm -f "$work/validate.out"

  fp_times=() an_times=() fc_times=() au_times=()
  fp_mem=0 an_mem=0 fc_mem=0 au_mem=0
  fp_status=0 an_status=0 fc_status=0 au_status=0
  for ((i = 0; i < runs; i++)); do
    once fp sh -c 'rm -f "$2"; exec "$0" fp "$1" "$2"' "$acoustor" "$f" "$work/fp.out"
    once an sh -c 'rm -f "$2"; exec "$0" analyze "$1" "$2"' "$acoustor" "$f" "$work/an.out"
    [ $have_fpcalc = 0 ] || once fc fpcalc -length 135 "$f"
    [ $have_aubio = 0 ] || once au aubio tempo "$f"
  done
  fp_time=$(median "${fp_times[@]}") an_time=$(median "${an_times[@]}")
  fc_time=0 au_time=0
  [ $have_fpcalc = 0 ] || fc_time=$(median "${fc_times[@]}")
  [ $have_aubio = 0 ] || [ "$au_status" != 0 ] || au_time=$(median "${au_times[@]}")
  fp_cell="$fp_time / $(mib "$fp_mem")"
  an_cell="$an_time / $(mib "$an_mem")"
  [ "$fp_status" = 0 ] || fp_cell="status $fp_status"
  [ "$an_status" = 0 ] || an_cell="status $an_status"
  au_cell=$au_time
  [ "$au_time" != 0 ] || au_cell=-
  printf '%-11s %14s %14s %14s %7s %7s %7s %7s %7s\n' "$base" "$fp_cell" "$an_cell" \
    "$fc_time / $(mib "$fc_mem")" "$au_cell" "$(ratio "$fp_time" "$fc_time")" \
    "$(ratio "$an_time" "$fc_time")" "$(ratio "$fp_mem" "$fc_mem")" "$(ratio "$au_time" "$fc_time")"
done
[ $have_fpcalc = 1 ] || echo "(fpcalc is not installed: libchromaprint-tools)"
[ $have_aubio = 1 ] || echo "(aubio is not installed: aubio-tools)"

# --- Decoding alone -------------------------------------------------------------
# field NAME LINE: the seconds of "NAME=1.234s" in LINE.
field() { sed -n "s/.*$1=\([0-9.]*\)s.*/\1/p" <<<"$2"; }

echo
printf '%-11s %22s %22s %9s\n' file "our decoders" "ffmpeg -t 135" "rt ratio"
printf '%-11s %22s %22s %9s\n' "" "utime / rtime s" "utime / rtime s" "ours/ff"
for f in "${files[@]}"; do
  base=$(basename "$f")
  ours="not built"
  our_rt=0
  if [ -x "$decode_bench" ]; then
    if line=$("$decode_bench" "$f" "$runs" 135000 2>"$work/decode.err"); then
      our_rt=$(field rtime "$line")
      ours="$(field utime "$line") / $our_rt"
    else
      ours="not decoded"
    fi
  fi
  theirs="no ffmpeg"
  ff_rt=0
  if [ $have_ffmpeg = 1 ]; then
    uts=() rts=()
    for ((i = 0; i < runs; i++)); do
      line=$(ffmpeg -nostdin -hide_banner -benchmark -t 135 -i "$f" -f null - 2>&1 |
        grep 'bench: utime=' | tail -n 1) || true
      [ -n "$line" ] || continue
      uts+=("$(field utime "$line")")
      rts+=("$(field rtime "$line")")
    done
    if [ ${#rts[@]} -gt 0 ]; then
      ff_rt=$(median "${rts[@]}")
      theirs="$(median "${uts[@]}") / $ff_rt"
    else
      theirs="failed"
    fi
  fi
  printf '%-11s %22s %22s %9s\n' "$base" "$ours" "$theirs" "$(ratio "$our_rt" "$ff_rt")"
done
[ -x "$decode_bench" ] || echo "(no decode_bench at $decode_bench: build the bench folder)"
