#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Safe to run again:
# it asks dpkg first and touches apt only when a package is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config
  # the linker CMake picks when present: most of a tree's programs are tests
  mold
  qtbase5-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 util-linux
  tshark
  libusb-0.1-4 libusb-dev libudev-dev
  # one font, so the widget tests' screenshots look alike everywhere
  fonts-dejavu-core
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
