#!/usr/bin/env bash
# A private virtual X display, the one display fixture of the tests and of
# tools/run.sh:
#
#   tools/xvfb.sh [WIDTHxHEIGHT [XVFB_OPTION...]]
#
# Starts Xvfb on the first free display number (24-bit colour, default
# 1600x1000, no TCP) and writes that number on the first line of its standard
# output once the server accepts clients (use it as DISPLAY=":<number>"). The
# script becomes the server (same process id): end it with TERM.
set -euo pipefail
size=${1:-1600x1000}
shift $(($# > 0 ? 1 : 0))
exec Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp "$@" 2>/dev/null
