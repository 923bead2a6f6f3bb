#!/usr/bin/env bash
# Builds the core's tests with LeakSanitizer into ./build-lsan (build/ stays as it is) and runs
# them; a test whose process leaks fails with LeakSanitizer's report. CI runs it after the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
folders=(platform model config xml accesspoint)
cmake -S . -B build-lsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVIVERADA_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=leak -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=leak" >/dev/null
# The fake access point's own tests start it as a program.
cmake --build build-lsan --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target "${folders[@]/#/test_}" fake-accesspoint
cd build-lsan
# Stacks through libraries built without frame pointers (libcurl's) stop there; for a whole one,
# run the test again with LSAN_OPTIONS=fast_unwind_on_malloc=0.
# The tests that fork batches (or a batch's lock, or looks) from their multithreaded process are
# left out: under this LeakSanitizer runtime (GCC 12) a forked child hangs in the sanitizer's
# thread registry as it starts or joins a thread (a child has none of its parent's kept threads, and
# every batch needs one, to write its lock on a timer). Their children end with _exit and are never
# leak-checked anyway. All of them run in the ordinary test run.
forked='SendBatchReliability\.KilledBatches|TwoInstallations\.|ReceiveBatchReliability\.KillAtAnyStep'
forked+='|SendBatchShareGone\.(DocumentAcceptedWhileAnSshfsShareHangsIsPostedOnceAfterAStop|DocumentAnsweredIsPostedOnceWhereTheProgramEnds)'
forked+='|SendBatchSetAside\.(ClaimLeftByAKill|RejectedDocumentNeverStandsInErrorWithoutItsAnswer)'
forked+='|ShareLinks\.|SideBySideLooks\.AChildForkedFromTheProgram'
ctest --output-on-failure -j "$(nproc)" -L "^($(IFS='|'; echo "${folders[*]}"))\$" \
  -E "^(${forked})"
