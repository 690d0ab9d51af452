#!/usr/bin/env bash
# Makes the IMA ADPCM files that the decoder tests read, with ffmpeg and sox,
# and beside each one a reference decoding as raw 16-bit PCM (FILE.s16,
# little-endian, channels interleaved): ffmpeg's for QuickTime IMA, sox's for
# IMA ADPCM WAV files (ffmpeg's WAV decoder rounds each step as
# (2 x code + 1) x step / 8, which is not the sum of shifted steps that the
# product's sounds are coded with; its QuickTime decoder is). QuickTime IMA is kept as its raw
# packets (FILE.qt, 34 bytes per channel and packet, channels in turn), which
# is what "ffmpeg -map 0:a -c copy -f data" writes. Run it in this folder; the results
# are committed.
set -euo pipefail
cd "$(dirname "$0")"
F="ffmpeg -loglevel error -y"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A tone with noise and a loud stretch, so that the step index runs over
# most of its range; the right channel differs from the left.
src="aevalsrc=0.5*sin(2*PI*440*t)*(1+0.9*floor(t/0.15))/2+0.05*(random(0)-0.5)|0.3*sin(2*PI*1250*t)+0.2*(random(1)-0.5):s=22050:d=0.3"
$F -f lavfi -i "$src" -ac 1 -c:a pcm_s16le "$work/mono.wav"
$F -f lavfi -i "$src" -ac 2 -c:a pcm_s16le "$work/stereo.wav"

$F -i "$work/mono.wav" -c:a adpcm_ima_wav ff_ima_wav_mono.wav
sox "$work/stereo.wav" -e ima-adpcm sox_ima_wav_stereo.wav
$F -i "$work/mono.wav" -c:a adpcm_ima_qt "$work/qt_mono.mov"
$F -i "$work/stereo.wav" -c:a adpcm_ima_qt "$work/qt_stereo.mov"
for f in ff_ima_wav_mono.wav sox_ima_wav_stereo.wav; do
  sox "$f" -t raw -e signed-integer -b 16 -L "$f.s16"
done
for f in qt_mono qt_stereo; do
  $F -i "$work/$f.mov" -map 0:a -c copy -f data "ff_ima_$f.qt"
  $F -i "$work/$f.mov" -f s16le -c:a pcm_s16le "ff_ima_$f.qt.s16"
done
