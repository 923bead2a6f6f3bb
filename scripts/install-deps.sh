#!/usr/bin/env bash
# Installs the Debian packages Viverada needs; quiet and quick when all are present.
set -euo pipefail

packages=(
  cmake ninja-build make g++ pkg-config
  qt6-base-dev qt6-translations-l10n
  libpugixml-dev nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libxml2-utils tzdata
  bindfs # a file system that keeps no file modes, for the claim key's test; skipped without it
  sshfs openssh-server # an sshfs share over an sshd of the test's own, for the share tests; skipped without them
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
