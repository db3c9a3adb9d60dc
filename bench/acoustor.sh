#!/usr/bin/env bash
# Times the analysis helper program against fpcalc on a generated 3-minute
# track (tones, drums, noise, speech) in every format acoustor decodes.
#
#   bench/acoustor.sh [ACOUSTOR] [RUNS]
#
# ACOUSTOR defaults to $ACOUSTOR or build/bin/acoustor; RUNS (default 5)
# runs per measurement, of which the median time and the largest peak
# resident size are reported. With GOLDEN_DIR set, the records of the first
# run are compared byte for byte with those kept there (and kept there when
# missing): optimisations must not change a single output value.
# Targets: "acoustor fp" no slower than "fpcalc -length 135", "acoustor
# analyze" no slower than three times that.
# Then, per format, the decode time of our decoders alone (decode_bench,
# beside ACOUSTOR or at $DECODE_BENCH; the first 135 s, as for a print)
# next to "ffmpeg -benchmark -t 135": user CPU and wall seconds, medians of
# RUNS runs. The times are printed, never checked.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
acoustor=${1:-${ACOUSTOR:-$root/build/bin/acoustor}}
runs=${2:-5}
golden=${GOLDEN_DIR:-}

for tool in sox espeak-ng /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "acoustor.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$acoustor" ] || { echo "acoustor.sh: no program at $acoustor" >&2; exit 1; }
have_fpcalc=1
command -v fpcalc >/dev/null || have_fpcalc=0
decode_bench=${DECODE_BENCH:-$(dirname "$acoustor")/decode_bench}
have_ffmpeg=1
command -v ffmpeg >/dev/null || have_ffmpeg=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The track ----------------------------------------------------------------
# -R: the same noise on every run, so records can be compared between runs.
s() { sox -D -R -q "$@"; }
r=(-r 44100 -b 16 -c 1)
# The rate goes before -n: it sets the rate the tones are made at.
n=(-r 44100 -n -b 16 -c 1)
# 45 s of chords, three triads of 15 s.
chord() { s -r 44100 -n -b 16 -c 3 "$work/triad.wav" synth 15 sine "$1" sine "$2" sine "$3"
  s "$work/triad.wav" -c 1 "$4" vol 0.5; }
chord 220 277 330 "$work/c1.wav"
chord 196 247 294 "$work/c2.wav"
chord 175 220 262 "$work/c3.wav"
s "$work/c1.wav" "$work/c2.wav" "$work/c3.wav" "$work/chords.wav"
# 45 s of a 120 BPM drum loop.
s "${n[@]}" "$work/kick.wav" synth 0.12 sine 80:40 fade q 0.002 0.12 0.1 pad 0 0.38
s "${n[@]}" "$work/snare.wav" synth 0.1 whitenoise vol 0.6 fade q 0.001 0.1 0.09 pad 0 0.4
s "${n[@]}" "$work/hat.wav" synth 0.03 whitenoise vol 0.15 fade q 0.001 0.03 0.02 pad 0 0.22
s "$work/kick.wav" "$work/snare.wav" "$work/kick.wav" "$work/snare.wav" "$work/beats.wav"
s "$work"/hat.wav "$work"/hat.wav "$work"/hat.wav "$work"/hat.wav \
  "$work"/hat.wav "$work"/hat.wav "$work"/hat.wav "$work"/hat.wav "$work/hats.wav"
s -m "$work/beats.wav" "$work/hats.wav" "$work/bar.wav"
s "$work/bar.wav" "$work/drums.wav" repeat 23 trim 0 45
# 45 s of drums over pink noise and a bass line.
s "${n[@]}" "$work/noise.wav" synth 45 pinknoise vol 0.2
s "${n[@]}" "$work/bass.wav" synth 45 sine 55 vol 0.3 tremolo 2 80
s -m "$work/drums.wav" "$work/noise.wav" "$work/bass.wav" "$work/busy.wav"
# 45 s of speech over a quiet tone.
espeak-ng -w "$work/voice.wav" "This is the benchmark track. It holds tones, drums, noise and \
speech, and it lasts three minutes. The analysis helper program computes its fingerprint and \
its analysis values, and the time and memory it takes are compared with another fingerprinter."
s "$work/voice.wav" "${r[@]}" "$work/voice44.wav"
s "$work/voice44.wav" "$work/speech.wav" repeat 9 trim 0 45
s "${n[@]}" "$work/bed.wav" synth 45 sine 440 vol 0.05
s -m "$work/speech.wav" "$work/bed.wav" "$work/talk.wav"
s "$work/chords.wav" "$work/drums.wav" "$work/busy.wav" "$work/talk.wav" "$work/mono.wav"
s "$work/mono.wav" -c 2 "$work/track.wav" remix 1 1v0.9
rm -f "$work"/{triad,c1,c2,c3,chords,kick,snare,hat,beats,hats,bar,drums,noise,bass,busy,voice,voice44,speech,bed,talk,mono}.wav

files=("$work/track.wav")
command -v lame >/dev/null && lame --quiet -b 192 "$work/track.wav" "$work/track.mp3" &&
  files+=("$work/track.mp3")
command -v flac >/dev/null && flac --silent -o "$work/track.flac" "$work/track.wav" &&
  files+=("$work/track.flac")
command -v oggenc >/dev/null && oggenc --quiet -o "$work/track.ogg" "$work/track.wav" &&
  files+=("$work/track.ogg")
command -v ffmpeg >/dev/null &&
  ffmpeg -loglevel error -i "$work/track.wav" -c:a aac -b:a 192k "$work/track.m4a" &&
  files+=("$work/track.m4a")

# --- Measuring ----------------------------------------------------------------
# measure NAME COMMAND...: runs it $runs times; sets m_time (median seconds),
# m_mem (largest peak resident size in MiB) and m_status (of the last run).
measure() {
  local name=$1
  shift
  local times=() mem=0 i line t k
  for ((i = 0; i < runs; i++)); do
    m_status=0
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/$name.err" ||
      m_status=$?
    line=$(tail -n 1 "$work/time.txt")
    t=${line% *}
    k=${line#* }
    times+=("$t")
    ((k > mem)) && mem=$k
  done
  m_time=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {
    if (NR % 2) print a[(NR + 1) / 2]; else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }')
  m_mem=$(awk -v k="$mem" 'BEGIN { printf "%.1f", k / 1024 }')
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }

golden_check() {
  local record=$1 name=$2
  [ -n "$golden" ] || return 0
  mkdir -p "$golden"
  if [ -f "$golden/$name" ]; then
    if cmp -s "$record" "$golden/$name"; then
      golden_result+=("$name identical")
    else
      golden_result+=("$name DIFFERENT")
      golden_failed=1
    fi
  else
    cp "$record" "$golden/$name"
    golden_result+=("$name saved")
  fi
}

golden_result=()
golden_failed=0
printf '%-11s %18s %18s %18s %9s %9s\n' file "acoustor fp" "acoustor analyze" \
  "fpcalc -length 135" "fp/fpc" "an/fpc"
printf '%-11s %18s %18s %18s %9s %9s\n' "" "s / MiB" "s / MiB" "s / MiB" "<= 1" "<= 3"
for f in "${files[@]}"; do
  base=$(basename "$f")
  # A format acoustor does not decode yet validates to zero durations.
  "$acoustor" validate "$f" "$work/validate.out" >/dev/null 2>&1 || true
  if [ "$(od -An -j1 -N8 -tx1 "$work/validate.out" 2>/dev/null | tr -d ' 0\n')" = "" ]; then
    printf '%-11s %18s %18s\n' "$base" "not decoded" "not decoded"
    rm -f "$work/validate.out"
    continue
  fi
  rm -f "$work/validate.out"

  rm -f "$work/fp.out"
  measure fp sh -c 'rm -f "$2"; exec "$0" fp "$1" "$2"' "$acoustor" "$f" "$work/fp.out"
  fp_time=$m_time fp_mem=$m_mem fp_status=$m_status
  [ "$fp_status" = 0 ] && golden_check "$work/fp.out" "$base.fp"
  measure an sh -c 'rm -f "$2"; exec "$0" analyze "$1" "$2"' "$acoustor" "$f" "$work/an.out"
  an_time=$m_time an_mem=$m_mem an_status=$m_status
  [ "$an_status" = 0 ] && golden_check "$work/an.out" "$base.an"
  if [ $have_fpcalc = 1 ]; then
    measure fpcalc fpcalc -length 135 "$f"
    fc_time=$m_time fc_mem=$m_mem
  else
    fc_time=0 fc_mem=0
  fi
  fp_cell="$fp_time / $fp_mem"
  an_cell="$an_time / $an_mem"
  [ "$fp_status" = 0 ] || fp_cell="status $fp_status"
  [ "$an_status" = 0 ] || an_cell="status $an_status"
  printf '%-11s %18s %18s %18s %9s %9s\n' "$base" "$fp_cell" "$an_cell" \
    "$fc_time / $fc_mem" "$(ratio "$fp_time" "$fc_time")" "$(ratio "$an_time" "$fc_time")"
done
[ $have_fpcalc = 1 ] || echo "(fpcalc is not installed: libchromaprint-tools)"

# --- Decoding alone -------------------------------------------------------------
# median VALUES...: the median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {
    if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2];
    else printf "%.3f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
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
if [ -n "$golden" ]; then
  printf 'golden records in %s:\n' "$golden"
  printf '  %s\n' "${golden_result[@]}"
  exit $golden_failed
fi
