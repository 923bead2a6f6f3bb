#!/usr/bin/env bash
# Weighs several checkouts side by side and writes the Markdown tables:
#   tools/encoding-weigh/compare.sh <figures.md> <checkout or revision>...
# e.g. compare.sh /tmp/figures.md 1c04921 2433f55 HEAD /work/wt/enc-table
# Results of a revision are kept in $WEIGH_RESULTS (default /tmp/encoding-weigh) under its commit
# and the driver's source, so only what changed is weighed again; a folder is always weighed anew,
# as it may hold changes not committed. Two checkouts are weighed at a time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
figures=$1
shift
results=${WEIGH_RESULTS:-/tmp/encoding-weigh}
mkdir -p "$results"
driver=$(sha1sum "$here/EncodingWeigh.cpp" | cut -c1-10)
labels=()
pids=()
for target in "$@"; do
  if [ -d "$target" ]; then
    label=$(basename "$target")@$(git -C "$target" rev-parse --short HEAD)
    file="$results/$(basename "$target")-$driver-$$.tsv"
  else
    label=$(git -C "$here" rev-parse --short "$target^{commit}")
    file="$results/$label-$driver.tsv"
  fi
  labels+=("$label=$file")
  if [ ! -s "$file" ]; then
    "$here/weigh.sh" "$target" "$file.part" && mv "$file.part" "$file" &
    pids+=($!)
    if [ ${#pids[@]} -ge 2 ]; then
      wait "${pids[0]}"
      pids=("${pids[@]:1}")
    fi
  fi
done
for pid in "${pids[@]}"; do
  wait "$pid"
done
"$here/figures.py" "${labels[@]}" > "$figures"
echo "$figures"
