#!/usr/bin/env bash
# Builds the session and service-client suites with ThreadSanitizer into build/tsan and runs
# them; any data race the sanitizer reports fails the run. The sessions, the runner, the push
# subscription and the dispatch share state across threads, so these suites are where a race
# would show.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$top/build/tsan"
jobs=${LINTARA_BUILD_JOBS:-$(nproc)}
suites=(service_session_test service_client_test)

cmake -S "$top" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_C_FLAGS="-fsanitize=thread" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$out" -j "$jobs" --target "${suites[@]}"

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for suite in "${suites[@]}"; do
    echo "tsan: $suite"
    "$out/tests/$suite" --gtest_brief=1 || status=1
done
exit $status
