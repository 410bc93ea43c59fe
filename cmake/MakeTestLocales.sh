#!/bin/sh
# MakeTestLocales.sh <directory> <locale>...: each locale (de_DE, fr_FR, ...) in UTF-8, made by
# localedef from glibc's locale sources (Debian's locales package) into <directory>/<locale>.UTF-8,
# where LOCPATH=<directory> finds it: the machine need not have it generated, nor the build root.
set -u
directory=$1
shift
mkdir -p "$directory" || exit 1
for locale in "$@"; do
  if [ ! -f "/usr/share/i18n/locales/$locale" ]; then
    echo "MakeTestLocales.sh: no source of the locale $locale in /usr/share/i18n/locales (scripts/setup.sh installs the locales package)" >&2
    exit 1
  fi
  rm -rf "$directory/$locale.UTF-8"
  # localedef also ends with status 1 for warnings about its sources; the locale is made then.
  localedef -i "$locale" -f UTF-8 "$directory/$locale.UTF-8" || [ -s "$directory/$locale.UTF-8/LC_NUMERIC" ] || {
    echo "MakeTestLocales.sh: localedef could not make $locale.UTF-8 in $directory" >&2
    exit 1
  }
done
