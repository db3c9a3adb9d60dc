#!/usr/bin/env bash
# Holds the fingerprint and analysis records of a set of varied inputs to
# those of the plain build of the same source, within the stated tolerance:
# every fingerprint value within 4 units and the key notes equal, every
# analysis value within 2 units, and the same exit status and the same
# presence of a record for every run. Every record of the checked build must
# also be the same bytes when it is run again.
#
#   bench/golden_records.sh [--small] [--corpus DIR] [ACOUSTOR [REFERENCE]]
#
# ACOUSTOR defaults to $ACOUSTOR or build/bin/acoustor, REFERENCE (the plain
# build's program) to $REFERENCE or acoustor_plain beside ACOUSTOR. With
# GOLDEN_DIR set, reference records found there are used instead of running
# REFERENCE, and those made are kept there. --small leaves out the long
# inputs (the 150 s file and the 3-minute track in every format). --corpus
# adds every audio file of DIR (a folder of bench/make_corpus.sh, or one with
# a few of its tracks). Prints, per record, the largest difference and how
# many values differ; exits 1 past the tolerance.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
small=0
corpus=
while [ $# -gt 0 ]; do
  case $1 in
    --small) small=1; shift ;;
    --corpus) corpus=${2:?golden_records.sh: --corpus needs a folder}; shift 2 ;;
    *) break ;;
  esac
done
[ -z "$corpus" ] || [ -d "$corpus" ] || { echo "golden_records.sh: no folder $corpus" >&2; exit 1; }
acoustor=${1:-${ACOUSTOR:-$root/build/bin/acoustor}}
reference=${2:-${REFERENCE:-$(dirname "$acoustor")/acoustor_plain}}
golden=${GOLDEN_DIR:-}
fp_tolerance=4
an_tolerance=2

for tool in sox espeak-ng od awk; do
  command -v "$tool" >/dev/null || { echo "golden_records.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$acoustor" ] || { echo "golden_records.sh: no program at $acoustor" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The inputs ---------------------------------------------------------------
# -R: the same noise on every run.
s() { sox -D -R -q "$@"; }
d=$work/in
mkdir -p "$d"

# A plain tone, and the same with a DC offset (the offset is removed).
s -r 44100 -n -b 16 -c 1 "$d/tone20.wav" synth 20 sine 440 vol 0.5
s -r 44100 -n -b 16 -c 1 "$d/dc20.wav" synth 20 sine 330 vol 0.4 dcshift 0.05
# A 120 BPM drum loop, stereo.
s -r 44100 -n -b 16 -c 1 "$d/kick.wav" synth 0.12 sine 80:40 fade q 0.002 0.12 0.1 pad 0 0.38
s -r 44100 -n -b 16 -c 1 "$d/snare.wav" synth 0.1 whitenoise vol 0.6 fade q 0.001 0.1 0.09 pad 0 0.4
s "$d/kick.wav" "$d/snare.wav" "$d/kick.wav" "$d/snare.wav" "$d/bar.wav"
s "$d/bar.wav" -c 2 "$d/drums40.wav" repeat 20 trim 0 40 remix 1 1v0.8
# Speech at the speech synthesiser's own rate (upsampled for the print).
espeak-ng -w "$d/voice.wav" "Golden records keep every output byte of the fingerprint and of \
the analysis, for tones, drums, noise and speech at several rates."
s "$d/voice.wav" "$d/speech.wav" repeat 4
# Opposite channels: the difference is mixed, not the sum.
s -r 44100 -n -b 16 -c 1 "$d/chirp.wav" synth 30 sine 200:2000 vol 0.5
s "$d/chirp.wav" -c 2 "$d/opposed30.wav" remix 1 1i
# A low rate, a loud noise that reaches full scale, an 8-bit file.
s -r 11025 -n -b 16 -c 1 "$d/low11k.wav" synth 25 square 150 vol 0.3 tremolo 4 50
s -r 44100 -n -b 16 -c 1 "$d/loud.wav" synth 25 whitenoise vol 1.0 gain -n
s -r 22050 -n -b 8 -c 1 "$d/byte8.wav" synth 25 sawtooth 110 vol 0.6
# Too short for a print; silence only; not audio at all.
s -r 44100 -n -b 16 -c 1 "$d/short.wav" synth 0.5 sine 440
s -r 44100 -n -b 16 -c 1 "$d/silent.wav" trim 0 5
printf 'not a sound file\n' >"$d/text.wav"
inputs=(tone20.wav dc20.wav drums40.wav speech.wav opposed30.wav low11k.wav loud.wav byte8.wav
  short.wav silent.wav text.wav)
if [ $small = 0 ]; then
  # 150 s at 48 kHz stereo: the print's middle view, a resampling phase that moves.
  s -r 48000 -n -b 16 -c 2 "$d/pad.wav" synth 150 sine 220 sine 330 vol 0.3 tremolo 3 60
  s -r 48000 -n -b 16 -c 2 "$d/hiss.wav" synth 150 pinknoise vol 0.1
  s -m "$d/pad.wav" "$d/hiss.wav" "$d/long150.wav"
  inputs+=(long150.wav)
  # In a folder of its own: the track's scratch names are those of the inputs above.
  while read -r file; do
    inputs+=("track/$(basename "$file")")
  done < <("$root/bench/make_track.sh" "$d/track")
fi
if [ -n "$corpus" ]; then
  # Linked into a folder of their own, under their own names.
  mkdir -p "$d/corpus"
  while read -r file; do
    ln -s "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")" "$d/corpus/$(basename "$file")"
    inputs+=("corpus/$(basename "$file")")
  done < <(find -L "$corpus" -maxdepth 1 -type f \( -name '*.wav' -o -name '*.mp3' -o -name '*.flac' \
    -o -name '*.ogg' -o -name '*.m4a' \) | sort)
fi
rm -f "$d"/{kick,snare,bar,voice,pad,hiss,chirp}.wav

# --- Comparing ----------------------------------------------------------------
# run PROGRAM VERB INPUT RECORD STATUSFILE: one run; a run that writes no
# record leaves no file.
run() {
  local status=0
  rm -f "$4"
  "$1" "$2" "$d/$3" "$4" >/dev/null 2>&1 || status=$?
  echo "$status" >"$5"
}

# The reference record and status of one run, from GOLDEN_DIR or REFERENCE.
reference_of() {
  local verb=$1 input=$2 record=$3 status=$4 name=$input.$verb
  if [ -n "$golden" ] && [ -f "$golden/$name.status" ]; then
    cp "$golden/$name.status" "$status"
    rm -f "$record"
    [ ! -f "$golden/$name" ] || cp "$golden/$name" "$record"
    return 0
  fi
  [ -x "$reference" ] || { echo "golden_records.sh: no reference program at $reference" >&2; exit 1; }
  run "$reference" "$verb" "$input" "$record" "$status"
  if [ -n "$golden" ]; then
    mkdir -p "$(dirname "$golden/$name")"
    cp "$status" "$golden/$name.status"
    [ ! -f "$record" ] || cp "$record" "$golden/$name"
  fi
}

# compare VERB CHECKED REFERENCE: "LARGEST COUNT KEYS" over the 16-bit values
# (after the version byte; for a print the last four bytes are key notes).
compare() {
  paste <(od -An -v -tu1 -w1 "$2") <(od -An -v -tu1 -w1 "$3") | awk -v verb="$1" '
    { a[NR] = $1; b[NR] = $2 }
    END {
      values = verb == "fp" ? 280 : 35
      largest = 0; count = 0; keys = 0
      if (NR != 1 + 2 * values + (verb == "fp" ? 4 : 0) || a[1] != b[1]) { print "layout"; exit }
      for (i = 0; i < values; i++) {
        x = a[2 + 2 * i] * 256 + a[3 + 2 * i]; if (x >= 32768) x -= 65536
        y = b[2 + 2 * i] * 256 + b[3 + 2 * i]; if (y >= 32768) y -= 65536
        diff = x > y ? x - y : y - x
        if (diff > 0) count++
        if (diff > largest) largest = diff
      }
      if (verb == "fp")
        for (i = NR - 3; i <= NR; i++) if (a[i] != b[i]) keys++
      print largest, count, keys
    }'
}

present() { if [ -f "$1" ]; then echo 1; else echo 0; fi; }

failed=0
printf '%-32s %-8s %8s %8s %s\n' record verb largest differ result
for input in "${inputs[@]}"; do
  for verb in fp analyze; do
    mine=$work/mine.$verb again=$work/again.$verb theirs=$work/theirs.$verb
    run "$acoustor" "$verb" "$input" "$mine" "$work/mine.status"
    run "$acoustor" "$verb" "$input" "$again" "$work/again.status"
    reference_of "$verb" "$input" "$theirs" "$work/theirs.status"
    result=ok largest=- count=-
    limit=$an_tolerance
    [ "$verb" = fp ] && limit=$fp_tolerance
    if ! cmp -s "$work/mine.status" "$work/again.status" ||
      [ "$(present "$mine")" != "$(present "$again")" ]; then
      result="NOT REPEATABLE (status)"
    elif [ -f "$mine" ] && ! cmp -s "$mine" "$again"; then
      result="NOT REPEATABLE (bytes)"
    elif ! cmp -s "$work/mine.status" "$work/theirs.status"; then
      result="STATUS $(cat "$work/mine.status"), reference $(cat "$work/theirs.status")"
    elif [ -f "$mine" ] && [ ! -f "$theirs" ]; then
      result="RECORD WITHOUT A REFERENCE RECORD"
    elif [ ! -f "$mine" ] && [ -f "$theirs" ]; then
      result="NO RECORD, the reference has one"
    elif [ -f "$mine" ]; then
      read -r largest count keys < <(compare "$verb" "$mine" "$theirs")
      if [ "$largest" = layout ]; then
        result="LAYOUT DIFFERS" largest=- count=-
      elif ((largest > limit)); then
        result="PAST THE TOLERANCE ($limit)"
      elif [ "${keys:-0}" != 0 ]; then
        result="KEY NOTES DIFFER ($keys)"
      fi
    else
      result="ok (no record, status $(cat "$work/mine.status"))"
    fi
    case $result in ok*) ;; *) failed=1 ;; esac
    printf '%-32s %-8s %8s %8s %s\n' "$input" "$verb" "$largest" "$count" "$result"
  done
done
exit $failed
