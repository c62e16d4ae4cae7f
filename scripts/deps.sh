#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tessarine needs,
# skipping what is already there. The package list lives here and nowhere else.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins libgl-dev libgl1-mesa-dri
  libsodium-dev zlib1g-dev libzip-dev libsecret-1-dev libpam0g-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev pandoc
  # services the program and the tests start
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libpam-wrapper
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
  # fonts looked up by family
  fonts-noto-core fonts-material-design-icons-iconfont fonts-dkg-handwriting fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
