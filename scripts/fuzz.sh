#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time
# (ZELVO_FUZZ_SECONDS, 60 by default) from a copy of its seed corpus, two at a
# time. Fails when a target finds a crash, a leak or undefined behaviour.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ZELVO_FUZZ_SECONDS:-60}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DZELVO_FUZZ=ON -DZELVO_SANITIZE=ON -DZELVO_TESTS=OFF >/dev/null
cmake --build build-fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run_target() {
  local name=$1 dir="$work/$1"
  mkdir -p "$dir/corpus"
  cp -r "tests/fuzz/corpus/$name/." "$dir/corpus/" 2>/dev/null || true
  if (cd "$dir" && "$OLDPWD/build-fuzz/tests/fuzz/$name" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 corpus >"$dir/log" 2>&1); then
    echo "fuzz $name: ran ${seconds}s, $(grep -c . <(ls "$dir/corpus")) inputs in corpus, no failure"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$dir/log"; return 1
  fi
}
pids=() names=()
for exe in build-fuzz/tests/fuzz/*Fuzz; do
  name=$(basename "$exe")
  run_target "$name" & pids+=($!) names+=("$name")
  if [ ${#pids[@]} -ge 2 ]; then wait "${pids[0]}" || failed=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit ${failed:-0}
