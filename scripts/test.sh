#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test; then
# builds the platform, broker-client and signal-intake suites again under
# AddressSanitizer and UndefinedBehaviorSanitizer (in ./build-asan, or
# $SANITIZE_BUILD_DIR) and runs them there, where any report fails its test.
# After each build, the folder is configured and built once more, and the
# script fails when that second pass finds anything out of date. Both runs
# always happen; the script fails when any step does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
# Scripted peers and the third-party protocol servers they are tested against.
(cd "$root/tests/peers" && npm ci --no-audit --no-fund --loglevel=error)
bash "$root/scripts/build.sh"
status=0
bash "$root/scripts/check-up-to-date.sh" || status=$?
(cd "${BUILD_DIR:-$root/build}" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@") || status=$?

sanitized="${SANITIZE_BUILD_DIR:-$root/build-asan}"
BUILD_DIR="$sanitized" SANITIZE=1 bash "$root/scripts/build.sh"
BUILD_DIR="$sanitized" SANITIZE=1 bash "$root/scripts/check-up-to-date.sh" || status=$?
(cd "$sanitized" && ctest --output-on-failure -j "$(nproc)" --timeout 900 "$@") || status=$?
exit "$status"
