#!/usr/bin/env bash
# Builds the suite. The programs themselves join as their parts land.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF > /dev/null
cmake --build build/release -j "$(nproc)"
echo
echo "Built the shared device and login-item code."
echo "Not there yet: the QLX-MV26Utility window, the Tolvane agent and the uninstaller,"
echo "and the Linux USB and desktop-session backends they run on."
