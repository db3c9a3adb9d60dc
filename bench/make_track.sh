#!/usr/bin/env bash
# Makes the 3-minute benchmark track (tones, drums, noise, speech) in every
# format acoustor decodes, from sox, espeak-ng and the encoders present.
#
#   bench/make_track.sh DIR
#
# Writes DIR/track.wav and, where the encoder is installed, DIR/track.mp3,
# .flac, .ogg and .m4a; prints the files made, one a line. The same bytes on
# every run.
set -euo pipefail

work=${1:?usage: make_track.sh DIR}
for tool in sox espeak-ng; do
  command -v "$tool" >/dev/null || { echo "make_track.sh: $tool is missing" >&2; exit 1; }
done
mkdir -p "$work"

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

echo "$work/track.wav"
if command -v lame >/dev/null; then
  lame --quiet -b 192 "$work/track.wav" "$work/track.mp3" && echo "$work/track.mp3"
fi
if command -v flac >/dev/null; then
  flac --silent -f -o "$work/track.flac" "$work/track.wav" && echo "$work/track.flac"
fi
if command -v oggenc >/dev/null; then
  oggenc --quiet -o "$work/track.ogg" "$work/track.wav" && echo "$work/track.ogg"
fi
if command -v ffmpeg >/dev/null; then
  ffmpeg -nostdin -y -loglevel error -i "$work/track.wav" -c:a aac -b:a 192k "$work/track.m4a" &&
    echo "$work/track.m4a"
fi
