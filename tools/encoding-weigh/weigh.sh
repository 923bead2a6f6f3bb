#!/usr/bin/env bash
# Builds the weighing driver against the core library of a checkout and runs it:
#   tools/encoding-weigh/weigh.sh <checkout> <results.tsv> [words] [invoices] [pastes]
# The checkout's viverada_core is built in <checkout>/build by its own scripts/build.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$1" && pwd)
results=$2
shift 2
frequencies=${WORD_FREQUENCIES:-/work/shared/word-frequencies}
(cd "$checkout" && scripts/build.sh viverada_core >/dev/null)
driver="$checkout/build/encoding-weigh"
# The core's own compile flags and include folders, so the driver reads its headers as it does.
g++ -std=c++20 -O2 -I"$checkout/src" -I"$checkout/build/src" "$here/EncodingWeigh.cpp" \
    "$checkout/build/src/libviverada_core.a" \
    -lpugixml -lxml2 -lcurl -lsodium -licui18n -licuuc -licudata -lpthread -ldl -o "$driver"
"$driver" "$frequencies" "$@" > "$results"
echo "$(git -C "$checkout" rev-parse --short HEAD) -> $results"
