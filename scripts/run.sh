#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" --target pexaron-signal
# The program looks for its font and pictures relative to the working folder.
cd "$root/runtime"
mkdir -p image
[ -e image/Roboto-Regular.ttf ] || ln -sf "$(fc-match -f '%{file}' 'Roboto:style=Regular')" image/Roboto-Regular.ttf
exec "${BUILD_DIR:-$root/build}/src/pexaron-signal" "$@"
