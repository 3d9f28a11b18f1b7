#!/usr/bin/env bash
# Runs the product: installs missing packages, builds, then starts what exists.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/deps.sh"
bash "$top/tools/build.sh"
exec bash "$top/tools/start.sh" "$@"
