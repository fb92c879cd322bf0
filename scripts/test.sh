#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs the
# whole test suite (unit, interop with peer tools, window tests under Xvfb).
# Extra arguments go to ctest (for example: -R PathRules).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
scripts/build.sh build -DQUARN_WERROR=ON -DQUARN_BUILD_TESTS=ON
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
