#!/usr/bin/env bash
# Builds everything and runs every test: natively, and each code path that
# the processor may lack under an emulated older processor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --workflow --preset test
