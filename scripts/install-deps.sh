#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  qtbase5-dev qtbase5-dev-tools libqt5websockets5-dev libqt5svg5-dev qttools5-dev-tools
  libcurl4-openssl-dev nlohmann-json3-dev
  libpaho-mqtt-dev libpaho-mqttpp-dev
  libzmq3-dev cppzmq-dev
  libssl-dev openssl
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  mosquitto mosquitto-clients tinyproxy
  fonts-roboto fonts-roboto-unhinted
  chromium chromium-driver
)

missing=()
# Node.js may come from another source than Debian; only ask for it when absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
