#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: packages
# already present are not touched, and nothing is fetched when all are there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  nlohmann-json3-dev libcurl4-openssl-dev libminizip-dev zlib1g-dev libssl-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-dev libsecret-1-dev libidn2-dev
  libx11-dev libxext-dev libxft-dev libjpeg62-turbo-dev xvfb xdotool imagemagick openbox xclip
  chromium nodejs npm cups-client
  fonts-noto-color-emoji fonts-wqy-microhei
  v2ray shadowsocks-libev simple-obfs shadowsocks-v2ray-plugin trojan openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# A node from elsewhere on PATH serves the shim tests as well as Debian's.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
  read -r -a missing <<<"${missing[*]}"
fi
# Likewise an npm already on PATH (the MCP client suite installs its SDK with it).
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
  read -r -a missing <<<"${missing[*]}"
fi

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
