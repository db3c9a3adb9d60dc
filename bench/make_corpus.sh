#!/usr/bin/env bash
# Makes the benchmark corpus: 50 distinct 3-minute tracks, ten of each
# format acoustor decodes (WAVE, MP3, FLAC, Ogg Vorbis, AAC in MP4), from
# sox, espeak-ng and the encoders, all in one folder.
#
#   bench/make_corpus.sh OUTDIR [JOBS]
#
# JOBS (default 6) tracks are made at a time. Writes OUTDIR/NN-STYLE-TEMPO-
# METER.EXT (for example 07-gaps-140-7of8.flac) and prints the files made,
# one a line, in order. The same bytes on every run with the same tools: no
# dither, fixed noise seeds, fixed encoder settings and stream serials, no
# encoder time stamps.
#
# Ten styles, each in five variants that change the tempo, meter, key, rate
# (22050 to 48000 Hz), channels and format, so that every format has every
# style once:
#   band      drums, plucked arpeggios and a bass line
#   pad       drums under a sustained filtered chord pad and a bass line
#   pluck     plucked arpeggios alone
#   ambient   sustained chords with a slow tremolo over pink noise
#   talk      speech with pauses over a quiet brown-noise room
#   talkmusic speech over drums and a pad
#   drums     drums alone over noise, clipped
#   gaps      the band with silent gaps and a fade at the end
#   noise     a noise bed with tremolo and slow sweeps, no beat
#   loud      drums, saw bass, pad and hiss pushed far into clipping
set -euo pipefail

out=${1:?usage: make_corpus.sh OUTDIR [JOBS]}
jobs=${2:-6}
for tool in sox espeak-ng lame flac oggenc ffmpeg awk xargs; do
  command -v "$tool" >/dev/null || { echo "make_corpus.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

styles=(band pad pluck ambient talk talkmusic drums gaps noise loud)
formats=(wav mp3 flac ogg m4a)
tempos=(72 84 90 100 110 120 128 140 160 174)
# Eighth-note steps per bar, the meter's name and its drum pattern
# (K kick, S snare, H hat, B kick and hat, X snare and hat, . rest).
meter_names=(4of4 3of4 6of8 5of4 7of8 4of4half)
meter_patterns=(BHXHBBXH BHXHXH BHHXHH BHXHBHXHXH BHXHBHX K.S.KKS.)
# Most tracks at 44100 Hz, as in a library of disc copies; in every format
# six of ten at 44100, two at 48000, one at 32000 and one at 22050.
rates=(44100 48000 44100 44100 22050 44100 48000 44100 32000 44100)
texts=("The corpus holds tracks of many kinds, so that the time the helper program takes on \
a real library is known before a user finds it out."
  "Some tracks have drums and some have none; some are loud and clipped, some are quiet; some \
are speech alone, with long pauses between the sentences."
  "A slow tempo, a fast tempo, three beats to the bar or seven eighths: the beat tracker has \
to try them all, and each trial costs time."
  "Silence, noise and speech are harder than music for a tempo search, because nothing in \
them repeats at the length of a bar.")

# track INDEX: makes one track and prints its file name.
track() {
  local i=$1
  local st=$((i % 10)) v=$((i / 10))
  local style=${styles[st]}
  local tempo=${tempos[$(((st * 3 + v * 7) % 10))]}
  local m=$(((st + v * 2) % 6))
  local meter=${meter_names[m]} pattern=${meter_patterns[m]}
  local rate=${rates[$(((st * 7 + v * 3) % 10))]}
  local channels=2
  (((st * 2 + v) % 3 == 0)) && channels=1
  local ext=${formats[$(((st + v) % 5))]}
  local name
  name=$(printf '%02d-%s-%d-%s' "$i" "$style" "$tempo" "$meter")
  local w=$out/.work-$name
  rm -rf "$w"
  mkdir -p "$w"

  # -R: the same noise on every run; -D: no dither.
  s() { sox -D -R -V1 "$@"; }
  # gen FILE EFFECTS...: a mono 16-bit file at the track's rate from nothing.
  gen() { local f=$1; shift; s -r "$rate" -n -b 16 -c 1 "$w/$f" "$@"; }
  calc() { awk "BEGIN { $1 }"; }

  local step steps bar
  step=$(calc "printf \"%d\", $rate * 30 / $tempo + 0.5")
  steps=${#pattern}
  bar=$((step * steps))
  # The key: a root between 98 and 185 Hz; a progression of four chords
  # (semitones above the root: I, V, vi, IV).
  local root
  root=$(calc "printf \"%.3f\", 98 * 2 ^ ((($st * 5 + $v * 2) % 12) / 12)")
  local chords=("0 4 7" "7 11 14" "9 12 16" "5 9 12")
  note() { calc "printf \"%.3f\", $root * 2 ^ ($1 / 12)"; }

  # One step of each drum sound, exactly one step long.
  drum_steps() {
    gen K.wav synth 0.14 sine 95:42 fade q 0.002 0.14 0.12 pad 0 2 trim 0 "${step}s"
    gen S.wav synth 0.12 whitenoise vol 0.55 fade q 0.001 0.12 0.11 pad 0 2 trim 0 "${step}s"
    gen H.wav synth 0.03 whitenoise highpass 6000 vol 0.4 fade q 0.001 0.03 0.025 pad 0 2 \
      trim 0 "${step}s"
    gen ..wav trim 0 "${step}s"
    s -m -v 1 "$w/K.wav" -v 1 "$w/H.wav" "$w/B.wav"
    s -m -v 1 "$w/S.wav" -v 1 "$w/H.wav" "$w/X.wav"
  }
  # drums FILE: the meter's pattern over 180 s.
  drums() {
    drum_steps
    local parts=() k
    for ((k = 0; k < steps; k++)); do parts+=("$w/${pattern:k:1}.wav"); done
    s "${parts[@]}" "$w/drumbar.wav"
    s "$w/drumbar.wav" "$w/$1" repeat $((180 * rate / bar + 1)) trim 0 180
  }
  # phrase FILE KIND: four bars of the progression, repeated over 180 s.
  # KIND pluck: arpeggios of plucked notes; pad: sustained filtered squares;
  # sine: sustained sine chords; bass: a saw (loud) or sine bass per bar.
  phrase() {
    local file=$1 kind=$2 bars=() c k
    for ((c = 0; c < 4; c++)); do
      read -r a b d <<<"${chords[c]}"
      local fa fb fd
      fa=$(note "$a") fb=$(note "$b") fd=$(note "$d")
      case $kind in
        pluck)
          local notes=()
          for ((k = 0; k < steps; k++)); do
            local tone=("$fa" "$fb" "$fd")
            local f=${tone[k % 3]}
            ((k % 4 == 3)) && f=$(calc "printf \"%.3f\", $f * 2")
            # The plucked string is made at 44100 Hz only.
            s -r 44100 -n -b 16 -c 1 "$w/n$c-$k.wav" synth 1 pluck "$f" vol 0.7 rate "$rate" \
              pad 0 1 trim 0 "${step}s"
            notes+=("$w/n$c-$k.wav")
          done
          s "${notes[@]}" "$w/bar$c.wav"
          ;;
        pad)
          s -r "$rate" -n -b 16 -c 3 "$w/tri.wav" synth "${bar}s" square "$fa" square "$fb" \
            square "$fd"
          s "$w/tri.wav" -c 1 "$w/bar$c.wav" lowpass 1500 vol 0.3 fade t 0.05 "${bar}s" 0.05
          ;;
        sine)
          s -r "$rate" -n -b 16 -c 3 "$w/tri.wav" synth "${bar}s" sine "$fa" sine "$fb" \
            sine "$fd"
          s "$w/tri.wav" -c 1 "$w/bar$c.wav" vol 0.5
          ;;
        bass | sawbass)
          local low wave=sine
          low=$(calc "printf \"%.3f\", $fa / 2")
          [ "$kind" = sawbass ] && wave=sawtooth
          gen "bar$c.wav" synth "${bar}s" "$wave" "$low" vol 0.6 fade q 0.01 "${bar}s" 0.1
          ;;
      esac
      bars+=("$w/bar$c.wav")
    done
    s "${bars[@]}" "$w/phrase.wav"
    s "$w/phrase.wav" "$w/$file" repeat $((180 * rate / (4 * bar) + 1)) trim 0 180
  }
  # speech FILE PAUSE: the texts in turn, PAUSE seconds apart, over 180 s.
  speech() {
    local voices=(en en-us en+f3 en-gb-scotland) k parts=()
    for ((k = 0; k < 4; k++)); do
      local n=$(((k + i) % 4))
      espeak-ng -s $((140 + 10 * ((i + k) % 4))) -v "${voices[n]}" -w "$w/say$k.wav" "${texts[n]}"
      s "$w/say$k.wav" -r "$rate" -b 16 -c 1 "$w/said$k.wav" pad 0 "$2"
      parts+=("$w/said$k.wav")
    done
    s "${parts[@]}" "$w/sentences.wav"
    s "$w/sentences.wav" "$w/$1" repeat 4 trim 0 180
  }
  # mix FILE INPUT VOLUME...: the inputs added at the given volumes.
  # The volumes are divided by the number of inputs, so that the sum does
  # not clip before the final gain.
  mix() {
    local file=$1 args=() n=$((($# - 1) / 2))
    shift
    while (($# > 0)); do
      args+=(-v "$(calc "print $2 / $n")" "$w/$1")
      shift 2
    done
    if ((${#args[@]} == 2)); then
      s "${args[@]}" "$w/$file"
    else
      s -m "${args[@]}" "$w/$file"
    fi
  }

  # Each style makes mono.wav and sets the final gain (dB over full scale
  # after normalising; above 0 clips).
  local gain=-1
  case $style in
    band)
      drums drums.wav; phrase arp.wav pluck; phrase bass.wav bass
      mix mono.wav drums.wav 1 arp.wav 0.8 bass.wav 0.6
      gain=-3 ;;
    pad)
      drums drums.wav; phrase pad.wav pad; phrase bass.wav bass
      mix mono.wav drums.wav 1 pad.wav 0.7 bass.wav 0.7
      gain=-1 ;;
    pluck)
      phrase mono.wav pluck
      gain=-6 ;;
    ambient)
      phrase chords.wav sine
      gen bed.wav synth 180 pinknoise vol 0.3
      s "$w/chords.wav" "$w/slow.wav" tremolo 0.2 60
      mix mono.wav slow.wav 1 bed.wav 0.5
      gain=-12 ;;
    talk)
      speech said.wav 1.5
      gen room.wav synth 180 brownnoise vol 0.05
      mix mono.wav said.wav 1 room.wav 1
      gain=-2 ;;
    talkmusic)
      speech said.wav 0.4; drums drums.wav; phrase pad.wav pad
      mix mono.wav said.wav 1 drums.wav 0.5 pad.wav 0.4
      gain=-1 ;;
    drums)
      drums drums.wav
      gen bed.wav synth 180 whitenoise vol 0.1
      mix mono.wav drums.wav 1 bed.wav 1
      gain=4 ;;
    gaps)
      drums drums.wav; phrase arp.wav pluck; phrase bass.wav bass
      mix band.wav drums.wav 1 arp.wav 0.8 bass.wav 0.6
      # Gaps of 3, 1.5 and 6 s at 35, 90 and 130 s.
      gen gap3.wav trim 0 3
      gen gap15.wav trim 0 1.5
      gen gap6.wav trim 0 6
      s "$w/band.wav" "$w/p1.wav" trim 0 35
      s "$w/band.wav" "$w/p2.wav" trim 38 52
      s "$w/band.wav" "$w/p3.wav" trim 91.5 38.5
      s "$w/band.wav" "$w/p4.wav" trim 136
      s "$w/p1.wav" "$w/gap3.wav" "$w/p2.wav" "$w/gap15.wav" "$w/p3.wav" "$w/gap6.wav" \
        "$w/p4.wav" "$w/mono.wav" fade t 0 180 8
      gain=-4 ;;
    noise)
      gen bed.wav synth 180 pinknoise tremolo 0.7 80
      gen sweep.wav synth 180 sine 300-3000 vol 0.2 tremolo 0.05 100
      mix mono.wav bed.wav 1 sweep.wav 1
      gain=-8 ;;
    loud)
      drums drums.wav; phrase pad.wav pad; phrase bass.wav sawbass
      gen hiss.wav synth 180 whitenoise vol 0.2
      mix mono.wav drums.wav 1 pad.wav 0.8 bass.wav 0.8 hiss.wav 0.5
      gain=9 ;;
  esac

  # Stereo: the right channel a little quieter and later.
  local wav=$w/$name.wav
  if ((channels == 2)); then
    s "$w/mono.wav" -c 2 "$w/wide.wav" remix 1 1v0.85 delay 0 0.011 trim 0 180
    s "$w/wide.wav" "$wav" gain -n "$gain"
  else
    s "$w/mono.wav" "$wav" gain -n "$gain"
  fi

  local file=$out/$name.$ext
  case $ext in
    wav) mv "$wav" "$file" ;;
    mp3) if ((v % 2 == 0)); then lame --quiet -b 192 "$wav" "$file"
         else lame --quiet -V 4 "$wav" "$file"; fi ;;
    flac) flac --silent -f -o "$file" "$wav" ;;
    ogg) oggenc --quiet -q 4 --serial $((1000 + i)) -o "$file" "$wav" ;;
    m4a) ffmpeg -nostdin -y -loglevel error -i "$wav" -map_metadata -1 -fflags +bitexact \
           -flags:a +bitexact -c:a aac -b:a 160k "$file" ;;
  esac
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$w"
  echo "$file"
}
export -f track
export out
# Arrays do not pass through the environment: each job sources them again.
decl=$(declare -p styles formats tempos meter_names meter_patterns rates texts)
export decl

printf '%s\n' $(seq 0 49) |
  xargs -P "$jobs" -I{} bash -c 'set -euo pipefail; eval "$decl"; track {}' >"$out/.made"
sort "$out/.made"
rm -f "$out/.made"
[ "$(ls "$out" | grep -c '^[0-9][0-9]-')" -ge 50 ] ||
  { echo "make_corpus.sh: some tracks were not made" >&2; exit 1; }
