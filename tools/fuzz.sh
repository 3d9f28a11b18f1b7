#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang with ASan and UBSan) into build/fuzz and runs
# each one for LINTARA_FUZZ_SECONDS (default 20) from its committed seed corpus. Exits
# non-zero when a fuzzer crashes, trips a sanitizer or does not build; the input that did it
# is kept in build/fuzz/artifacts/.
#   tools/fuzz.sh                  every fuzzer
#   tools/fuzz.sh NAME...          only these (e.g. packet_parser_fuzzer)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src="$top/tests/fuzz"
out="$top/build/fuzz"
seconds=${LINTARA_FUZZ_SECONDS:-20}
jobs=${LINTARA_BUILD_JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the fuzzers and what they link: the modules' folders also hold windows no fuzzer needs.
mapfile -t all < <(find "$src" -maxdepth 1 -name '*_fuzzer.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
cmake --build "$out" -j "$jobs" --target "${all[@]}"

if [[ $# -gt 0 ]]; then
    fuzzers=("$@")
else
    mapfile -t fuzzers < <(find "$out/bin" -maxdepth 1 -type f -name '*_fuzzer' -perm -u+x -printf '%f\n' | sort)
fi
[[ ${#fuzzers[@]} -gt 0 ]] || { echo "fuzz: no fuzzers built" >&2; exit 1; }

# Readable stacks when a fuzzer fails.
symbolizer=$(command -v llvm-symbolizer || ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | head -n1 || true)
[[ -n "$symbolizer" ]] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

mkdir -p "$out/artifacts" "$out/logs"
status=0
for name in "${fuzzers[@]}"; do
    seeds="$src/corpus/$name"
    # New inputs go to a scratch corpus so the committed seeds stay small and reviewed.
    work="$out/corpus/$name"
    mkdir -p "$work"
    corpora=("$work")
    if [[ -d "$seeds" ]]; then corpora+=("$seeds"); else echo "fuzz: $name has no seed corpus at $seeds" >&2; fi
    log="$out/logs/$name.log"
    echo "fuzz: $name for ${seconds}s"
    if "$out/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
        "${corpora[@]}" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $name clean after ${runs:-?} runs"
    else
        status=1
        echo "fuzz: $name FAILED (log: $log)" >&2
        tail -n 40 "$log" >&2
    fi
done
exit $status
