#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; quiet when all is there.
usage() {
  cat <<'EOF'
usage: scripts/setup.sh
       scripts/setup.sh --help

Installs the Debian packages the project needs to build, test and run (apt-get, as root or
through sudo): only those missing, and quietly when none is. scripts/demo.sh and
scripts/test.sh run it first.

Exit status: 0 when every package is installed, 2 for a wrong command line, else apt-get's.
EOF
}
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    *) echo "setup.sh: unknown argument $argument (scripts/setup.sh --help for the usage)" >&2; exit 2 ;;
  esac
done
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev liblzma-dev libtinyxml2-dev libstb-dev libpng-dev libjpeg62-turbo-dev
  libogg-dev libvorbis-dev vorbis-tools
  zip python3
  angelscript-dev libangelscript-addon2.35.1 angelscript-doc
  directx-headers-dev
  libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslang-dev glslang-tools spirv-tools libspirv-cross-c-shared-dev
  libsdl2-dev libgtk-3-dev libcairo2-dev libpango1.0-dev libfreetype-dev fonts-dejavu-core
  xvfb xauth xdotool x11-apps x11-utils imagemagick xfonts-base
  strace
  clang libclang-rt-14-dev lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
