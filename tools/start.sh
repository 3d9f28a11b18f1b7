#!/usr/bin/env bash
# Starts the built product. Each deliverable joins here as it lands.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$top/build/bin"
if [[ ! -x "$bin/kserver" && ! -x "$bin/kwardex" && ! -x "$bin/nubo" ]]; then
    echo "Built so far: the shared libraries and their tests (build/). No program to start yet."
    exit 0
fi
