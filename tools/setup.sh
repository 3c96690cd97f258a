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
  nodejs nlohmann-json3-dev
)
# npm comes with Debian's nodejs as a package of its own; a node installed
# from elsewhere brings its own npm (and conflicts with Debian's).
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# For the export tests: Khronos' glTF-Validator and three.js (its GLTFLoader
# as a real glTF consumer), npm packages pinned, in a prefix of their own
# (the tests look there, or in TOLVANE_GLTF_VALIDATOR_DIR).
validator_dir=${TOLVANE_GLTF_VALIDATOR_DIR:-/opt/tolvane/node}
for package in gltf-validator@2.0.0-dev.3.10 three@0.160.0; do
  name=${package%@*} version=${package##*@}
  if ! grep -qs "\"version\": \"$version\"" "$validator_dir/node_modules/$name/package.json"; then
    echo "Installing $package into $validator_dir"
    "${sudo_cmd[@]}" mkdir -p "$validator_dir"
    "${sudo_cmd[@]}" npm install --prefix "$validator_dir" --no-audit --no-fund "$package"
  fi
done
