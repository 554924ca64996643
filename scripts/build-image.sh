#!/usr/bin/env bash
# Builds Zelvo's container image from the program and Debian's packages, with
# no shell and no package manager in it:
#   build-image/zelvo-oci/                  OCI layout, tag 1.3.3.0 (umoci, skopeo, podman)
#   build-image/zelvo-1.3.3.0-docker.tar    for `docker load` / `podman load`
#   build-image/zelvo-image.manifest        every file with its Debian package and version
# The program is built in build-image/build unless ZELVO_EXE names a built
# ZelvoSvc (not a sanitizer build: the image carries only glibc and OpenSSL).
# ZELVO_IMAGE_DIR replaces build-image/. The same program and packages give the
# same image digest (SOURCE_DATE_EPOCH, or the last commit's time, stamps it).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${ZELVO_IMAGE_DIR:-$PWD/build-image}
name=zelvo
version=$(sed -n 's/^project(Zelvo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
packages=(libc6 libssl3 ca-certificates)

bash scripts/deps.sh umoci skopeo python3 binutils
mkdir -p "$out"

exe=${ZELVO_EXE:-}
if [ -z "$exe" ]; then
  bash scripts/deps.sh build-essential cmake ninja-build libssl-dev
  cmake -S . -B "$out/build" -G Ninja -DZELVO_TESTS=OFF >/dev/null
  cmake --build "$out/build" --target ZelvoSvc
  exe=$out/build/ZelvoSvc
fi
strip --strip-all -o "$out/ZelvoSvc" "$exe"

# The packages as Debian's archive has them now; apt's lists are refreshed
# once when a download fails (a fresh machine, or an old list).
debs=$out/debs
rm -rf "$debs" "$out/packages"
mkdir -p "$debs" "$out/packages"
download() { (cd "$debs" && apt-get download -q=2 "${packages[@]}" 2>&1 | grep -v "unsandboxed as root" || true); }
download
if [ "$(ls "$debs" | wc -l)" -ne ${#packages[@]} ]; then
  apt-get update -qq
  download
fi
for deb in "$debs"/*.deb; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -x "$deb" "$out/packages/$package"
  echo "$package $(dpkg-deb -f "$deb" Version)" >>"$out/packages/versions"
done
for package in "${packages[@]}"; do
  [ -d "$out/packages/$package" ] || { echo "build-image: $package could not be downloaded" >&2; exit 1; }
done

epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
layout=$out/$name-oci
rm -rf "$layout"
python3 scripts/oci-image.py --exe "$out/ZelvoSvc" --packages "$out/packages" \
  --layout "$layout" --manifest "$out/$name-image.manifest" --name "$name" \
  --version "$version" --epoch "$epoch"

# The layout must be one that umoci, the reference tool, reads.
umoci stat --image "$layout:$version" >/dev/null

archive=$out/$name-$version-docker.tar
rm -f "$archive"
skopeo copy --quiet "oci:$layout:$version" "docker-archive:$archive:$name:$version"
echo "wrote $layout (tag $version), $archive and $out/$name-image.manifest"
