#!/usr/bin/env bash
# Makes clip.wav, the voice call's default speech: a few seconds of synthetic
# speech as 16 kHz mono 16-bit PCM, the input the AMR-WB encoder takes. Run
# once; the clip is committed, so the call itself needs neither tool.
# Needs espeak-ng and sox (Debian: espeak-ng sox).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
espeak-ng -v en-us -s 175 -w "$tmp/speech.wav" \
  "Hello. This is a voice call over R T P. One, two, three."
# Resample to the codec's rate, trim the silence at both ends but keep a
# short pause before and after, and leave headroom below full scale.
sox "$tmp/speech.wav" -r 16000 -c 1 -b 16 -e signed-integer "$tmp/trimmed.wav" \
  silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse gain -n -3
sox "$tmp/trimmed.wav" clip.wav pad 0.2 0.2
soxi clip.wav
