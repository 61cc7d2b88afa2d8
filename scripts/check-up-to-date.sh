#!/usr/bin/env bash
# Configures a built folder once more, the way every script does, and builds
# it again: nothing may be out of date. A configure that changed a compile
# flag or a generated file would make the next `scripts/run.sh` or
# `scripts/test.sh` rebuild objects that nothing changed; this says which.
# Takes the folder as BUILD_DIR (and SANITIZE=1 for the sanitized one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
# Only Make's steps are read below: a folder of another generator would pass
# unseen.
generator="$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
if [ "$generator" != "Unix Makefiles" ]; then
  echo "$build was made with the generator '${generator:-none}', not Make: remove it and build again." >&2
  exit 1
fi
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
bash "$root/scripts/build.sh" >"$log" 2>&1 || { cat "$log"; exit 1; }
# Make prints a "[ NN%]" line for each step it runs. The automatic moc/uic
# check runs at every build and changes nothing when nothing changed; every
# other step means something was out of date.
if grep -E '^\[ *[0-9]+%\] ' "$log" | grep -vE '\] (Built target |Automatic MOC and UIC for target )' >"$log.steps"; then
  echo "A second configure left $(wc -l <"$log.steps") steps out of date in $build, among them:" >&2
  head -n 20 "$log.steps" >&2
  rm -f "$log.steps"
  exit 1
fi
rm -f "$log.steps"
echo "Configured again: nothing out of date in $build."
