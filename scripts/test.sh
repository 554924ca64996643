#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds Zelvo, and runs every
# test: once in a plain build and once with AddressSanitizer and
# UndefinedBehaviorSanitizer; the Windows build's tests under Wine; then each
# fuzz target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build-essential cmake ninja-build libgtest-dev \
  nginx tinyproxy apache2-utils systemd git logrotate groff-base openssl libssl-dev \
  clang clang-format lintian man-db iproute2 chromium python3-prometheus-client \
  umoci skopeo jq python3 python3-yaml binutils \
  bind9 bind9-dnsutils bind9-utils \
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest
# The JSON library the providers' APIs are read with (header-only).
bash scripts/deps.sh nlohmann-json3-dev

# Every C++ file as .clang-format wants it.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

jobs=${ZELVO_TEST_JOBS:-4}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
(cd build && ctest --output-on-failure -j "$jobs")

# The Windows programs, cross-built, and their tests under Wine.
bash scripts/build-windows.sh test

# The demo test builds and runs the plain program from a fresh clone, and the
# image carries the plain program only; they ran above, so the sanitizer pass
# leaves them out, as it does the run without /proc, where the sanitizers'
# own runtime cannot work.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVO_SANITIZE=ON
cmake --build build-sanitize
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -E '^(Demo|Package|Image|NoProc)\.')

bash scripts/fuzz.sh
