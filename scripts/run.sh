#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" --target pexaron-signal
# The program looks for its font and pictures relative to the working folder,
# which a fresh clone does not have yet.
mkdir -p "$root/runtime/image"
cd "$root/runtime"
# The Roboto font comes from the fonts-roboto package. Only a real Roboto
# file is linked: fontconfig answers with a fallback font when Roboto is
# missing, and the program then says "Failed to load embedded font".
if [ ! -e image/Roboto-Regular.ttf ]; then
  font="$(fc-match -f '%{file}' 'Roboto:style=Regular' 2>/dev/null || true)"
  if [ "$(basename "${font:-none}")" = "Roboto-Regular.ttf" ]; then
    ln -sfn "$font" image/Roboto-Regular.ttf
  fi
fi
exec "${BUILD_DIR:-$root/build}/src/pexaron-signal" "$@"
