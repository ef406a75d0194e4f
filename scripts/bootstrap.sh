#!/usr/bin/env bash
# Installs what building and testing Quillory needs on Debian 12, and does
# nothing when everything is already present.
set -euo pipefail

packages=(
  build-essential make cmake pkg-config
  libsqlite3-dev libargon2-dev libssl-dev nlohmann-json3-dev libbrotli-dev
  libcpp-httplib-dev libical-dev python3-icalendar
  libxml2-dev libcurl4-openssl-dev ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  argon2 clang-14 libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  webkit2gtk-driver xvfb xauth xdotool x11-utils imagemagick dbus fonts-noto-cjk fonts-noto-color-emoji
  chromium
  lintian desktop-file-utils
)
# The interface is built with Node.js; Debian's own (18) is enough where the
# machine has none.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface's npm packages.
bash "$(dirname "$0")/build-ui.sh" --install-only
