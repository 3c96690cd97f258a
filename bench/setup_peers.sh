#!/usr/bin/env bash
# Installs the peers' .X readers that bench/compare.sh measures ours against
# (Debian's Irrlicht and assimp), and the picture renderer that bench/render.sh
# measures ours against (f3d, with assimp's command-line tool to export the
# models to OBJ for it), when they are missing; bench/export.sh measures
# `tolvane --export` against the same assimp tool, under GNU time for peak
# memory. sudo when not root.
set -euo pipefail
packages=(libirrlicht-dev libassimp-dev f3d assimp-utils xvfb time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
