#!/usr/bin/env bash
# Runs a link test program with a real peer beside it:
#   run_with_peer.sh PEER_COMMAND... -- TEST_PROGRAM ARGS...
# The peer prints the port of its control listener on its first line; the
# program finds it in TEVARA_LINK_PEER (127.0.0.1:PORT). The peer ends when
# this script does (its stdin closes). A Windows program runs under Wine
# (TEVARA_WINE: tools/windows-wine.sh).
set -euo pipefail
peer=()
while [ "$1" != "--" ]; do peer+=("$1"); shift; done
shift
coproc PEER { exec "${peer[@]}"; }
# Bash forgets the coprocess's id and pipes once it has ended: kept here.
peer_pid=$PEER_PID
peer_out=${PEER[0]}
peer_in=${PEER[1]}
read -r -t 20 port <&"$peer_out" || { echo "run_with_peer: the peer did not start" >&2; exit 1; }
# "PORT", or a line that ends in it ("listening on 127.0.0.1:PORT").
port=${port##*:}
export TEVARA_LINK_PEER="127.0.0.1:$port"
status=0
if [ -n "${TEVARA_WINE:-}" ]; then
  "$TEVARA_WINE" "$@" || status=$?
else
  "$@" || status=$?
fi
eval "exec ${peer_in}>&-"
# A peer that does not end with its standard input (the virtual printer)
# is ended after a moment.
( sleep 2; kill "$peer_pid" 2>/dev/null ) &
wait "$peer_pid" 2>/dev/null || true
exit "$status"
