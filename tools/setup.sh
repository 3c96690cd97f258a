#!/usr/bin/env bash
# Installs what Tolvane needs to build, run and test on Debian 12, when it is
# missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-qpa-plugins libqt6opengl6-dev libgl-dev libegl-dev libegl1-mesa-dev
  libgl1-mesa-dri mesa-utils zlib1g-dev libisal-dev libstb-dev libjpeg62-turbo-dev libspng-dev libx11-dev libxfixes-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth xdotool x11-xserver-utils x11-utils openbox imagemagick fonts-dejavu-core locales xclip
  shared-mime-info desktop-file-utils appstream xdg-utils libfile-mimeinfo-perl libglib2.0-bin man-db
  bubblewrap
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
