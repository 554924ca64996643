#!/usr/bin/env bash
# Cross-compiles the Windows programs with mingw-w64 into build-windows/,
# installing the cross compiler and Wine when missing, and packs ZelvoSvc.exe
# for Windows administrators into build-windows/zelvo-VERSION-win64.zip. With "test", also runs
# the Windows tests under Wine (scripts/wine-tests.sh).
#   scripts/build-windows.sh [test]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 googletest \
  cmake ninja-build openssl python3 nlohmann-json3-dev

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S packaging/windows -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}"
cmake --build build-windows -j "${ZELVO_BUILD_JOBS:-2}"

# Only DLLs that every Windows has: no runtime of the compiler beside it.
allowed='^(kernel32|user32|advapi32|secur32|crypt32|ws2_32|iphlpapi|version|msvcrt|bcrypt|shell32|ole32)\.dll$'
for exe in build-windows/*.exe; do
  bad=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' |
    grep -Ev "$allowed" || true)
  if [ -n "$bad" ]; then
    echo "$exe needs DLLs that are not part of Windows: $bad" >&2
    exit 1
  fi
done

# The zip for Windows administrators.
version=$(sed -n 's/^project(ZelvoWindows VERSION \([0-9.]*\).*/\1/p' packaging/windows/CMakeLists.txt)
# The program without its debug information (which stays in build-windows/).
x86_64-w64-mingw32-strip -o build-windows/ZelvoSvc-stripped.exe build-windows/ZelvoSvc.exe
python3 packaging/windows/make-zip.py . build-windows/ZelvoSvc-stripped.exe \
  "build-windows/zelvo-$version-win64.zip"

if [ "${1:-}" = test ]; then
  bash scripts/wine-tests.sh build-windows
fi
