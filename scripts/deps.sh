#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tessarine needs,
# skipping what is already there. The package list lives here and nowhere else.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  qt6-base-dev libqt6opengl6-dev qt6-image-formats-plugins libgl-dev libgl1-mesa-dri
  # the X11 platform's own interface: its connection's time, which the clipboard claims with
  qt6-base-private-dev
  libsodium-dev zlib1g-dev libzip-dev libsecret-1-dev libpam0g-dev
  # a file dragged out is served from a private file system, so its readers are seen reading it
  libfuse3-dev fuse3
  # tests and benchmarks
  libgtest-dev libgmock-dev libxcb1-dev libbenchmark-dev pandoc nodejs xclip libgcrypt20-dev
  # drives the pointer through real drags between the window and a helper process
  xdotool
  # a real window manager, which frames the window and places it
  openbox
  # a real file manager as a drop target
  pcmanfm
  # reads and restores what the program puts in the Trash, as the desktop's own tools do
  trash-cli
  # the fuzz programs: clang with its sanitizer and libFuzzer runtimes
  clang libclang-rt-14-dev
  # services the program and the tests start
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools libpam-wrapper
  desktop-file-utils shared-mime-info xdg-utils libglib2.0-bin
  # the desktop's portals, as on any desktop machine: the test session must keep them out
  xdg-desktop-portal xdg-desktop-portal-gtk
  # fonts looked up by family
  fonts-noto-core fonts-material-design-icons-iconfont fonts-dkg-handwriting fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm comes with some Node.js builds and as its own package with Debian's; ask for it only when absent.
command -v npm >/dev/null || missing+=(npm)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Khronos glTF validator, which a test runs over the generated models; kept under build/.
validator_version=2.0.0-dev.3.10
validator_dir="$(cd "$(dirname "$0")/.." && pwd)/build/npm"
if [ "$(node -p "require('$validator_dir/node_modules/gltf-validator/package.json').version" 2>/dev/null)" \
     != "$validator_version" ]; then
  npm install --no-audit --no-fund --prefix "$validator_dir" "gltf-validator@$validator_version"
fi
