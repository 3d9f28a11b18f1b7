#!/usr/bin/env bash
# The whole test suite: install missing packages, build, run every test through CTest, the
# threaded suites under ThreadSanitizer, then each fuzzer briefly. Exits non-zero when anything fails.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/tools/deps.sh"
bash "$top/tools/build.sh"
mkdir -p "$top/build/screens"
# Page-engine and UI tests run offscreen; as root the engine's sandbox cannot start.
export QT_QPA_PLATFORM=offscreen
[[ $(id -u) -eq 0 ]] && export QTWEBENGINE_DISABLE_SANDBOX=1
status=0
(cd "$top/build" && ctest --output-on-failure --timeout 600 -j "$(nproc)") || status=1
# The suites where threads share state (client sessions, kserver store and push loop), once more
# under ThreadSanitizer.
bash "$top/tools/tsan.sh" || status=1
if [[ -x "$top/tools/fuzz.sh" ]]; then
    bash "$top/tools/fuzz.sh" || status=1
fi
exit $status
