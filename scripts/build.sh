#!/usr/bin/env bash
# Configures and builds everything into ./build (or $BUILD_DIR). With
# SANITIZE=1 the folder holds only the test suites that run under
# AddressSanitizer and UndefinedBehaviorSanitizer (the PEXARON_SANITIZE option).
# The generator is always Make, whatever CMAKE_GENERATOR says: the check that
# nothing is rebuilt for nothing (check-up-to-date.sh) reads Make's steps.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
options=()
[ -z "${SANITIZE:-}" ] || options+=(-DPEXARON_SANITIZE=ON)
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${options[@]}" >/dev/null
# A job count the caller set (CMAKE_BUILD_PARALLEL_LEVEL, or -j/--jobs in
# MAKEFLAGS) holds; otherwise every processor is used.
jobs=(-j "$(nproc)")
if [ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] || [[ " ${MAKEFLAGS:-}" =~ [[:space:]](-[a-zA-Z]*j|--jobs)|^\ [a-zA-Z]*j ]]; then
  jobs=()
fi
cmake --build "$build" "${jobs[@]}" "$@"
