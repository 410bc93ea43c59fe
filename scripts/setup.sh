#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; quiet when all is there.
# Run by another shell (sh scripts/setup.sh): bash runs it.
[ -n "${BASH_VERSION:-}" ] || exec bash "$0" "$@"
usage() {
  cat <<'EOF'
usage: scripts/setup.sh
       scripts/setup.sh --help

Installs the Debian packages the project needs to build, test and run (apt-get, as root or
through sudo): only those missing, and quietly when none is. scripts/demo.sh and
scripts/test.sh run it first.

Exit status: 0 when every package is installed, 1 when some are missing and this user cannot
install them (not root, no sudo: the missing ones are named), 2 for a wrong command line, else
apt-get's.
EOF
}
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    *) echo "setup.sh: unknown argument $argument (scripts/setup.sh --help for the usage)" >&2; exit 2 ;;
  esac
done
set -euo pipefail

# What the project needs, each as a file that shows it is there (a glob) and the package that
# brings it. Files, not package names: a release may rename a package (Debian 13 calls the
# AngelScript add-ons libangelscript-addon2.35.1t64, the old name only a virtual one), and a
# check by name would then call apt on every run. Where releases name a package differently,
# the names are separated by '|' and the first this release offers is installed.
NEEDS=(
  "/usr/bin/g++ /usr/bin/make /usr/include/stdio.h" build-essential
  /usr/bin/cmake cmake
  /usr/bin/ninja ninja-build
  /usr/bin/pkg-config pkg-config
  /usr/bin/git git
  /usr/src/googletest/googletest/CMakeLists.txt googletest
  /usr/include/gtest/gtest.h libgtest-dev
  /usr/include/gmock/gmock.h libgmock-dev
  /usr/include/benchmark/benchmark.h libbenchmark-dev
  /usr/include/zlib.h zlib1g-dev
  /usr/include/lzma.h liblzma-dev
  /usr/include/tinyxml2.h libtinyxml2-dev
  /usr/include/stb/stb_image.h libstb-dev
  /usr/include/png.h libpng-dev
  /usr/include/jpeglib.h libjpeg62-turbo-dev
  /usr/include/ogg/ogg.h libogg-dev
  /usr/include/vorbis/vorbisfile.h libvorbis-dev
  /usr/bin/oggenc vorbis-tools
  /usr/bin/zip zip
  /usr/bin/python3 python3
  /usr/include/angelscript.h angelscript-dev
  "/usr/lib/*/libangelscript-addon.so.2.35.1" "libangelscript-addon2.35.1t64|libangelscript-addon2.35.1"
  /usr/share/doc/angelscript/index.html angelscript-doc
  /usr/include/directx/d3d12.h directx-headers-dev
  /usr/include/vulkan/vulkan.h libvulkan-dev
  "/usr/share/vulkan/icd.d/lvp_icd*.json" mesa-vulkan-drivers
  "/usr/lib/*/libVkLayer_khronos_validation.so" vulkan-validationlayers
  /usr/bin/vulkaninfo vulkan-tools
  /usr/include/glslang/Public/ShaderLang.h glslang-dev
  /usr/bin/glslangValidator glslang-tools
  /usr/bin/spirv-val spirv-tools
  /usr/include/spirv_cross/spirv_cross_c.h libspirv-cross-c-shared-dev
  /usr/include/SDL2/SDL.h libsdl2-dev
  /usr/include/gtk-3.0/gtk/gtk.h libgtk-3-dev
  /usr/include/cairo/cairo.h libcairo2-dev
  /usr/include/pango-1.0/pango/pango.h libpango1.0-dev
  /usr/include/freetype2/ft2build.h libfreetype-dev
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf fonts-dejavu-core
  # The text tests' oblique face.
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf fonts-dejavu-extra
  /usr/bin/Xvfb xvfb
  /usr/bin/xauth xauth
  /usr/bin/xdotool xdotool
  /usr/bin/xwd x11-apps
  "/usr/bin/xdpyinfo /usr/bin/xwininfo /usr/bin/xprop" x11-utils
  "/usr/bin/convert /usr/bin/import" imagemagick
  /usr/share/fonts/X11/misc/fonts.dir xfonts-base
  # The test of a traced run.
  /usr/bin/strace strace
  /usr/bin/clang++ clang
  # The fuzzers' and sanitizers' runtime of the default clang.
  "/usr/lib/llvm-*/lib/clang/*/lib/*/libclang_rt.fuzzer*.a" libclang-rt-dev
  /usr/bin/ld.lld lld
  # The symbolizer LeakSanitizer's suppressions match function names with.
  /usr/bin/llvm-symbolizer llvm
  # GTK's SVG icons (the file dialog's) through gdk-pixbuf.
  "/usr/lib/*/gdk-pixbuf-2.0/*/loaders/libpixbufloader?svg.so" librsvg2-common
  # glibc's locale sources: the build makes the tests' decimal-comma locales from them.
  "/usr/share/i18n/locales/de_DE /usr/share/i18n/locales/fr_FR" locales
  # The scripts find and end their own processes with them (pgrep, pkill).
  /usr/bin/pkill procps
  # The Debian 13 leg of scripts/test.sh (CI) makes its root with it.
  /usr/sbin/debootstrap debootstrap
)

# present <globs>: every glob names at least one file.
present() {
  local glob
  for glob in $1; do
    compgen -G "$glob" >/dev/null || return 1
  done
}

missing=()
for ((i = 0; i < ${#NEEDS[@]}; i += 2)); do
  present "${NEEDS[i]}" || missing+=("${NEEDS[i + 1]}")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

# Installing needs root: another user goes through sudo. Without sudo the user learns what is
# missing and who can install it, before apt is tried.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup.sh: missing Debian package(s): ${missing[*]//|//}" >&2
    echo "setup.sh: installing them needs root, and there is no sudo here: run scripts/setup.sh as root first, then this command again" >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# A download the archive drops now and then is tried again rather than failing the run.
retries=(-o Acquire::Retries=3)
$SUDO apt-get "${retries[@]}" update -qq
packages=()
for names in "${missing[@]}"; do
  IFS='|' read -r -a choices <<<"$names"
  chosen=${choices[0]}
  for name in "${choices[@]}"; do
    # A name this release has a version of (a virtual name has none).
    if apt-cache show --no-all-versions "$name" 2>/dev/null | grep -q '^Version:'; then
      chosen=$name
      break
    fi
  done
  packages+=("$chosen")
done
echo "setup: installing ${#packages[@]} package(s): ${packages[*]}"
$SUDO apt-get "${retries[@]}" install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
