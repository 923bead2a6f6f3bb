#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Ends with one line on the
# tests that did not run, most of them for want of ../shared; exits with CTest's status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
shared=$(cd .. && pwd)/shared
cd build
report=$PWD/Testing/test-report.xml
rm -f "$report"
status=0
# The passed-output limit is raised so that every skipped test's reason reaches the report.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --output-junit "$report" \
  --test-output-size-passed 65536 || status=$?

if [ -f "$report" ]; then
  # Skipped tests say why in their output; those that need the schemas or samples name ../shared.
  read -r notrun needshared < <(awk -v folder="$shared" '
    /<testcase / { inside = /status="notrun"/; named = 0; if (inside) notrun++ }
    inside && (/\.\.\/shared/ || index($0, folder)) { named = 1 }
    /<\/testcase>/ { if (inside && named) needshared++; inside = 0 }
    END { print notrun + 0, needshared + 0 }' "$report") || { notrun=0; needshared=0; }
  other=$((notrun - needshared))
  what="../shared ($shared: the UBL 2.1 schemas and the official Peppol example documents, kept beside the project and not copied in; see README.md)"
  tests() { if [ "$1" -eq 1 ]; then echo "1 test"; else echo "$1 tests"; fi; }
  if [ "$notrun" -eq 0 ]; then
    echo "Every test ran, those that need ../shared included."
  elif [ "$other" -eq 0 ]; then
    echo "$(tests "$notrun") did not run: they need $what."
  elif [ "$needshared" -eq 0 ]; then
    echo "$(tests "$notrun") did not run, none of them for want of ../shared (listed above)."
  else
    echo "$(tests "$notrun") did not run: $needshared need $what, $other for other reasons (listed above)."
  fi
fi
exit "$status"
