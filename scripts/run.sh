#!/usr/bin/env bash
# Installs what is missing, builds the program and the fake access point the README tries it
# with (no tests, no benchmarks) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh viverada fake-accesspoint
exec build/bin/viverada "$@"
