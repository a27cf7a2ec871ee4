#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the conformance checks need, when missing
# (with --run: only those the program needs to build and run).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libjpeg-dev zlib1g-dev libtiff-dev libfontconfig-dev libfreetype-dev libsane-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev fonts-liberation fonts-dejavu-core
  fonts-noto-cjk
  imagemagick netpbm libtiff-tools pngcheck qpdf poppler-utils ghostscript img2pdf
  libpng-dev libgif-dev giflib-tools libopenjp2-7-dev libjpeg-turbo-progs libmagick++-6.q16-dev
  exiv2 libexiv2-dev libimage-exiftool-perl xvfb xauth xdotool sane-utils libsane1
  ccache libvips-tools libvips-dev tidy libxml2-utils libssl-dev xdg-utils chromium
  libx11-dev x11-xserver-utils dbus-daemon
)
# scripts/run.sh needs only what builds and runs the program; the rest is for tests and checks.
run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libjpeg-dev zlib1g-dev libtiff-dev libfontconfig-dev libfreetype-dev libsane-dev
  libopenjp2-7-dev xdg-utils libx11-dev
)
[ "${1:-}" = "--run" ] && packages=("${run_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi
