#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" --target pexaron-signal
# The program looks for its font and pictures relative to the working folder,
# which a fresh clone does not have yet.
bash "$root/scripts/prepare-runtime.sh" "$root/runtime"
cd "$root/runtime"
exec "${BUILD_DIR:-$root/build}/src/pexaron-signal" "$@"
