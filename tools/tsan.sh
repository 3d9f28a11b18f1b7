#!/usr/bin/env bash
# Builds the suites where threads share state with ThreadSanitizer into build/tsan and runs
# them; any data race the sanitizer reports fails the run. In the client: the sessions, the
# runner, the push subscription and the dispatch. In kserver: the store's connection pool,
# listener and packet cache, the push server's event loop with its store workers, and front
# ends sharing one database.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$top/build/tsan"
jobs=${LINTARA_BUILD_JOBS:-$(nproc)}
suites=(service_session_test service_client_test service_units_test service_store_test service_protocol_test
        service_frontends_test)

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
