#!/usr/bin/env bash
# Configures Viverada into ./build (Release with debug info) and builds the named targets, or
# everything (program, tools, tests, benchmarks) when none is named. A build/ configured before,
# by hand or by the README's command for the access point's URL, keeps its generator and cache.
set -euo pipefail
cd "$(dirname "$0")/.."
# CMake refuses a generator other than the one a configured folder was made with.
generator=(-G Ninja)
if [ -f build/CMakeCache.txt ]; then
  generator=()
fi
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Make builds one target at a time unless told otherwise.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
if [ $# -gt 0 ]; then
  cmake --build build --parallel "$jobs" --target "$@"
else
  cmake --build build --parallel "$jobs"
fi
