#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds on its seed corpus.
# FUZZ_SEED picks the mutation sequence (default 1, so that a run here repeats one in CI; 0 draws one).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
scripts/setup.sh
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFATRESCUE_FUZZ=ON \
  -DFATRESCUE_TESTS=OFF -DFATRESCUE_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)"
shopt -s nullglob
for target in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$target")"
  corpus="build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="fuzz/corpus/${name%_fuzz}"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 -seed="${FUZZ_SEED:-1}" "$corpus" 2>&1 | tail -n 3
done
