#!/bin/sh
# Rebuilds the pictures of this folder with the project's own generator.
# Run from the top of the source tree; needs g++, pkg-config and Qt 5 Gui.
set -e
out="${1:-src/resources/icons}"
bin="${TMPDIR:-/tmp}/make_icons"
g++ -std=c++17 -O2 -fPIC tools/make_icons.cpp -o "$bin" \
    $(pkg-config --cflags --libs Qt5Gui)
QT_QPA_PLATFORM=offscreen "$bin" "$out"
echo "pictures written to $out"
