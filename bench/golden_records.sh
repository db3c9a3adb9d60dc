#!/usr/bin/env bash
# Keeps the fingerprint and analysis records of a set of varied inputs, and
# the exit status of every run, so that a change to the analysis can be shown
# to leave every output byte as it was.
#
#   GOLDEN_DIR=DIR bench/golden_records.sh [ACOUSTOR]
#
# ACOUSTOR defaults to $ACOUSTOR or build/bin/acoustor. A record or status
# missing from GOLDEN_DIR is saved there; one that is present is compared
# byte for byte. Exits 1 when anything differs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
acoustor=${1:-${ACOUSTOR:-$root/build/bin/acoustor}}
golden=${GOLDEN_DIR:?set GOLDEN_DIR to the folder of the kept records}

for tool in sox espeak-ng; do
  command -v "$tool" >/dev/null || { echo "golden_records.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$acoustor" ] || { echo "golden_records.sh: no program at $acoustor" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The inputs ---------------------------------------------------------------
# -R: the same noise on every run.
s() { sox -D -R -q "$@"; }
d=$work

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
# 150 s at 48 kHz stereo: the print's middle view, a resampling phase that moves.
s -r 48000 -n -b 16 -c 2 "$d/pad.wav" synth 150 sine 220 sine 330 vol 0.3 tremolo 3 60
s -r 48000 -n -b 16 -c 2 "$d/hiss.wav" synth 150 pinknoise vol 0.1
s -m "$d/pad.wav" "$d/hiss.wav" "$d/long150.wav"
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
rm -f "$d"/{kick,snare,bar,voice,pad,hiss,chirp}.wav

inputs=(tone20 dc20 drums40 speech long150 opposed30 low11k loud byte8 short silent text)

# --- Comparing ----------------------------------------------------------------
mkdir -p "$golden"
results=()
failed=0
keep() {
  local file=$1 name=$2
  if [ -f "$golden/$name" ]; then
    if cmp -s "$file" "$golden/$name"; then
      results+=("$name identical")
    else
      results+=("$name DIFFERENT")
      failed=1
    fi
  else
    cp "$file" "$golden/$name"
    results+=("$name saved")
  fi
}

for input in "${inputs[@]}"; do
  for verb in fp analyze; do
    out="$work/$verb.out"
    rm -f "$out"
    status=0
    "$acoustor" "$verb" "$d/$input.wav" "$out" >/dev/null 2>&1 || status=$?
    echo "$status" >"$work/status"
    keep "$work/status" "$input.$verb.status"
    # A run that writes no record keeps an empty marker in its place.
    if [ -f "$out" ]; then
      name=$input.$verb other=$input.$verb.none
    else
      : >"$out"
      name=$input.$verb.none other=$input.$verb
    fi
    if [ -f "$golden/$other" ]; then
      results+=("$name DIFFERENT (kept: $other)")
      failed=1
    else
      keep "$out" "$name"
    fi
  done
done

printf 'golden records in %s:\n' "$golden"
printf '  %s\n' "${results[@]}"
exit $failed
