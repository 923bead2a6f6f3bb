#!/usr/bin/env bash
# Builds the weighing driver against the core library of a checkout and runs it:
#   tools/encoding-weigh/weigh.sh <checkout or revision> <results.tsv> [words] [invoices] [examples] [pastes]
# A revision (a commit or branch of this repository) is checked out detached into
# $WEIGH_WORKTREES/old-<commit> (default: beside this worktree) first, so no one's worktree is
# built in; kept for the next run.
# The checkout's viverada_core is built in its build/ by its own scripts/build.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -d "$1" ]; then
  checkout=$(cd "$1" && pwd)
else
  commit=$(git -C "$here" rev-parse --short "$1^{commit}")
  checkout=${WEIGH_WORKTREES:-$(dirname "$(git -C "$here" rev-parse --show-toplevel)")}/old-$commit
  [ -d "$checkout" ] || git -C "$here" worktree add --detach "$checkout" "$commit" >/dev/null
fi
results=$2
shift 2
frequencies=${WORD_FREQUENCIES:-/work/shared/word-frequencies}
(cd "$checkout" && scripts/build.sh viverada_core >/dev/null)
driver="$checkout/build/encoding-weigh"
g++ -std=c++20 -O2 -I"$checkout/src" -I"$checkout/build/src" "$here/EncodingWeigh.cpp" \
    "$checkout/build/src/libviverada_core.a" \
    -lpugixml -lxml2 -lcurl -lsodium -licui18n -licuuc -licudata -lpthread -ldl -o "$driver"
"$driver" "$frequencies" "$@" > "$results"
echo "$(git -C "$checkout" rev-parse --short HEAD) -> $results"
