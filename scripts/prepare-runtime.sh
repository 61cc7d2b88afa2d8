#!/usr/bin/env bash
# Prepares the working folder the program runs in (default: ./runtime): the
# program looks for its font and its Deriv picture under image/ there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runtime="${1:-$root/runtime}"
mkdir -p "$runtime/image"
# The program's own Deriv picture, the one compiled into its icon bundle.
cp -f "$root/src/resources/icons/deriv.png" "$runtime/image/deriv.png"
# The Roboto font comes from the fonts-roboto package. Only a real Roboto
# file is linked: fontconfig answers with a fallback font when Roboto is
# missing, and the program then says "Failed to load embedded font".
if [ ! -e "$runtime/image/Roboto-Regular.ttf" ]; then
  font="$(fc-match -f '%{file}' 'Roboto:style=Regular' 2>/dev/null || true)"
  if [ "$(basename "${font:-none}")" = "Roboto-Regular.ttf" ]; then
    ln -sfn "$font" "$runtime/image/Roboto-Regular.ttf"
  fi
fi
