#!/usr/bin/env bash
# Prints the settings table of the README from src/platform/settings_defaults.inc.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
echo "| key | default |"
echo "|---|---|"
grep -E '^\{"' "$root/src/platform/settings_defaults.inc" |
  sed -E 's/^\{"([^"]*)", "(.*)"\},.*$/| `\1` | `\2` |/' | sed 's/| `` |/| (empty) |/'
