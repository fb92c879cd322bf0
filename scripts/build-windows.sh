#!/usr/bin/env bash
# Cross-builds the Windows x86-64 programs (engine, quarn-cli.exe and the test
# executables; not the window yet) into build-windows/ with mingw-w64, statically
# linked. Installs the Debian packages it needs when they are missing, like deps.sh.
# Third-party sources that must be cross-built are fetched and built into
# build-windows/deps/ once:
#   - googletest, from /usr/src/googletest (Debian's googletest package);
#   - ISA-L, from Debian's libisal source package (assembled with nasm).
# Usage: scripts/build-windows.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
. "$root/scripts/apt.sh"

pkgs=(
  cmake ninja-build make dpkg-dev xz-utils python3
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nasm wine wine64
  googletest unicode-data nlohmann-json3-dev libexpected-dev libfmt-dev libcli11-dev
)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

mkdir -p "$deps" "$prefix"

# Header-only libraries: only their own folders are visible to the cross compiler,
# never the whole of /usr/include.
headers=$deps/header-only
if [ ! -f "$headers/.done" ]; then
  rm -rf "$headers"
  mkdir -p "$headers"
  for d in nlohmann tl fmt CLI; do cp -r "/usr/include/$d" "$headers/"; done
  touch "$headers/.done"
fi

# googletest: the sources Debian ships, cross-built once.
if [ ! -f "$prefix/lib/libgtest.a" ]; then
  echo "Cross-building googletest" >&2
  cmake -S /usr/src/googletest -B "$deps/build-gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=ON \
    -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$deps/build-gtest" >/dev/null
  cmake --install "$deps/build-gtest" >/dev/null
fi

# ISA-L: Debian's source package, fetched through a deb-src entry of our own that is
# removed again right after, and assembled with nasm for Win64.
fetch_isal_source() {
  local list=/etc/apt/sources.list.d/quarn-build-windows-src.sources
  # The deb entries of the system's own list, as deb-src.
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo_cmd[@]}" tee "$list" >/dev/null
  trap '"${sudo_cmd[@]}" rm -f "'"$list"'"' EXIT
  apt_get update -qq
  (cd "$deps" && apt-get source -qq libisal 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  "${sudo_cmd[@]}" rm -f "$list"
  trap - EXIT
  apt_get update -qq
}
if [ ! -f "$prefix/lib/libisal.a" ]; then
  if ! compgen -G "$deps/libisal-*/Makefile.unx" >/dev/null; then
    echo "Fetching the ISA-L sources" >&2
    fetch_isal_source
  fi
  src=$(compgen -G "$deps/libisal-*/Makefile.unx" | head -1)
  src=$(dirname "$src")
  echo "Cross-building ISA-L" >&2
  # Only the units Quarn uses: inflate (igzip) and CRC. nasm writes Win64 objects.
  make -C "$src" -f Makefile.unx -j"$(nproc)" arch=mingw AS=nasm DEBUG= DEBUG_nasm= \
    CC=x86_64-w64-mingw32-gcc-posix units="igzip crc" lib >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include/isa-l"
  cp "$src/bin/isa-l.a" "$prefix/lib/libisal.a"
  cp "$src/include/"*.h "$prefix/include/isa-l/"
fi

if [ ! -f "$out/build.ninja" ]; then
  # -O2 as the Linux build: GCC's -O3 finds false string-overflow warnings in the tests.
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARN_WINDOWS_DEPS="$prefix" \
    -DQUARN_HEADER_ONLY_INCLUDE="$headers" -DQUARN_BUILD_GUI=OFF -DQUARN_WERROR=ON "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake "$out" "$@" >/dev/null
fi
cmake --build "$out"
