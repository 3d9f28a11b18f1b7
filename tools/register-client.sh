#!/usr/bin/env bash
# Records the client program under the App Paths key of "KWardex.exe" in the registry of the
# program home, which is where the extension looks when it has to start the client. The
# client's install command does the same; the run command calls this until then.
#   tools/register-client.sh [PATH-TO-KWARDEX]     (default: build/bin/kwardex)
# The home is $KWARDEX_HOME, else $XDG_DATA_HOME/Lintara, else ~/.local/share/Lintara.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$(realpath -m "${1:-$top/build/bin/kwardex}")
home=${KWARDEX_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/Lintara}
dir="$home/registry"
mkdir -p "$dir"
chmod 700 "$dir"
# One line per value; a later line of the same value wins, and every write of the program
# rewrites the file compactly. "%" and control bytes are written as %XX.
escape() { printf '%s' "$1" | sed -e 's/%/%25/g' -e 's/\t/%09/g'; }
key='Software\Microsoft\Windows\CurrentVersion\App Paths\KWardex.exe'
(
    flock 9
    umask 077
    printf 'S\t%s\t\t%s\n' "$key" "$(escape "$program")" >> "$dir/HKLM.reg"
) 9>>"$dir/HKLM.lock"
echo "registered $program as the client the extension starts"
