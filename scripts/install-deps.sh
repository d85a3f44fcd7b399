#!/usr/bin/env bash
# Installs the Debian 12 packages the station needs to build, run and test.
# Only what is missing is installed, so a second run costs a few seconds.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ pkg-config git clang libclang-rt-14-dev dpkg-dev file
  # Qt and database drivers
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-odbc unixodbc unixodbc-dev tdsodbc libsqlite3-dev
  # sound
  libasound2-dev libsndfile1-dev alsa-utils sound-theme-freedesktop
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # desktop and end-to-end checks
  xvfb xdotool x11-utils x11-apps imagemagick fonts-crosextra-carlito fonts-dejavu-core xauth
  # reviewing the package as Debian would (lintian, desktop-file-validate, man)
  lintian desktop-file-utils man-db
  # a window manager that maximises the station as a desk's would
  openbox
  # reading the window's texts in the end-to-end test
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-por
  # importing the journal and the conflicts file into real spreadsheets
  # (Gnumeric's ssconvert, LibreOffice Calc headless) in their tests
  gnumeric libreoffice-calc-nogui
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
