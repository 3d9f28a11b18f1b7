#!/usr/bin/env bash
# Configures and builds the project into build/ (Ninja). Warnings are errors when CI=true.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLINTARA_WERROR=$werror >/dev/null
cmake --build "$top/build" -j "$(nproc)"
