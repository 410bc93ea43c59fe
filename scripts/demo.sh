#!/usr/bin/env bash
# Installs what is needed, builds into build/ and runs the demo. Without a display the demo
# runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
. scripts/xvfb.sh
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  fws_start_xvfb
  trap fws_stop_xvfb EXIT
fi
exec_status=0
build/bin/fernwaystone "$@" || exec_status=$?
exit $exec_status
