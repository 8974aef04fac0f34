#!/usr/bin/env bash
# The COM ports of the serial tests' Wine prefix, mapped as a shop's
# machine has them: a COMn value under HKLM\Software\Wine\Ports naming the
# device (here the link that the virtual scale keeps to its
# pseudo-terminal). Wine's mount manager reads the values when the prefix's
# wineserver starts, so a new or changed value restarts it.
#
#   wine_ports.sh setup PREFIX PORTS_DIR COMn...   map COMn to PORTS_DIR/COMn
#   wine_ports.sh stop PREFIX                      end the prefix's wineserver
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_sh="$here/../../../tools/windows-wine.sh"
action=$1 prefix=$2
export TEVARA_WINEPREFIX="$prefix" WINEPREFIX="$prefix" WINEDEBUG=-all
if [ "$action" = stop ]; then
  exec bash "$wine_sh" --stop
fi
ports_dir=$3
shift 3
mkdir -p "$ports_dir"
bash "$wine_sh" --init
changed=0
for com in "$@"; do
  want="$ports_dir/$com"
  have=$(wine reg query 'HKLM\Software\Wine\Ports' /v "$com" 2>/dev/null | tr -d '\r' |
         awk -v c="$com" '$1 == c { print $3 }' || true)
  if [ "$have" != "$want" ]; then
    wine reg add 'HKLM\Software\Wine\Ports' /v "$com" /t REG_SZ /d "$want" /f >/dev/null
    changed=1
  fi
done
if [ "$changed" = 1 ]; then
  wineserver -k || true
  wineserver -w || true
  bash "$wine_sh" --init
fi
for com in "$@"; do
  link=$(readlink "$prefix/dosdevices/${com,,}" || true)
  if [ "$link" != "$ports_dir/$com" ]; then
    echo "wine_ports: $com is not mapped to $ports_dir/$com (${link:-no link})" >&2
    exit 1
  fi
done
