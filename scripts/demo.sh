#!/usr/bin/env bash
# Builds the library and runs the demo; extra arguments go to the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quorvex_demo
exec build/default/examples/quorvex_demo "$@"
