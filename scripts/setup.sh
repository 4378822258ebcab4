#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when something is missing.
set -euo pipefail

need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
for pkg in cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev \
           dosfstools mtools tmux clang libclang-rt-dev util-linux fdisk dpkg-dev man-db \
           gettext python3 pkg-config libfuse3-dev fuse3 attr imagemagick ghostscript zip \
           sleuthkit libjpeg-turbo-progs qpdf; do
  have_pkg "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
