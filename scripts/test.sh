#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: plain, and under ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
for variant in plain sanitize; do
    dir=build/test-$variant
    flags=(-DQLX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug)
    [[ $variant == sanitize ]] && flags+=(-DQLX_SANITIZE=ON)
    cmake -S . -B "$dir" -G Ninja "${flags[@]}" > /dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== tests ($variant)"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
