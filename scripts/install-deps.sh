#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Safe to run again: packages already present are skipped by apt-get.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev clang-format-14
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libfluidsynth-dev timgm6mb-soundfont planetblupi-music-midi
  libcairo2-dev libcups2-dev libffi-dev libpixman-1-dev liblua5.4-dev
  libxml2-dev libglib2.0-dev dbus-daemon
  imagemagick ffmpeg sox xvfb poppler-utils
  libfreetype-dev fonts-dejavu-core
  unifont
  clang-tidy lld ccache
  locales
  libuemf-dev libwmf-bin fonts-urw-base35
  libpango1.0-dev
  gmt-gshhg-low libnetcdf-dev
)

# One question to dpkg for every package (a package it does not know is
# missing as well).
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }' || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
