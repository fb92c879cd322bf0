#!/usr/bin/env bash
# Cross-builds the Windows x86-64 programs (quarn.exe, quarn-cli.exe and the test
# executables) into build-windows/ with mingw-w64, statically linked. Installs the Debian packages it needs when they are missing, like deps.sh.
# Third-party sources that must be cross-built are fetched and built into
# build-windows/deps/ once:
#   - googletest, from /usr/src/googletest (Debian's googletest package);
#   - from Debian's source packages: ISA-L (assembled with nasm), GLFW, FreeType and
#     libdeflate; Dear ImGui's sources are compiled by the project's own build.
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
  googletest unicode-data nlohmann-json3-dev libexpected-dev libfmt-dev libstb-dev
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
if [ ! -f "$headers/.done-2" ]; then
  rm -rf "$headers"
  mkdir -p "$headers"
  for d in nlohmann tl fmt CLI stb; do cp -r "/usr/include/$d" "$headers/"; done
  touch "$headers/.done-2"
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

# Debian's source packages of what must be cross-built, fetched through a deb-src entry
# of our own that is removed again right after. Each is fetched once into $deps.
fetch_sources() {
  local list=/etc/apt/sources.list.d/quarn-build-windows-src.sources
  # The deb entries of the system's own list, as deb-src.
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo_cmd[@]}" tee "$list" >/dev/null
  trap '"${sudo_cmd[@]}" rm -f "'"$list"'"' EXIT
  apt_get update -qq
  (cd "$deps" && apt-get source -qq "$@" 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true)
  "${sudo_cmd[@]}" rm -f "$list"
  trap - EXIT
  apt_get update -qq
}
# package name -> a file that exists once its sources are unpacked
declare -A source_marker=(
  [libisal]='libisal-*/Makefile.unx'
  [imgui]='imgui-*/imgui.cpp'
  [glfw3]='glfw3-*/CMakeLists.txt'
  [freetype]='freetype-*/CMakeLists.txt'
  [libdeflate]='libdeflate-*/libdeflate.h'
)
source_dir() { dirname "$(compgen -G "$deps/${source_marker[$1]}" | head -1)"; }
to_fetch=()
for package in "${!source_marker[@]}"; do
  compgen -G "$deps/${source_marker[$package]}" >/dev/null || to_fetch+=("$package")
done
if [ ${#to_fetch[@]} -gt 0 ]; then
  echo "Fetching the sources of: ${to_fetch[*]}" >&2
  fetch_sources "${to_fetch[@]}"
  for package in "${to_fetch[@]}"; do
    compgen -G "$deps/${source_marker[$package]}" >/dev/null ||
      { echo "Could not fetch the sources of $package" >&2; exit 1; }
  done
fi

# ISA-L, assembled with nasm for Win64.
if [ ! -f "$prefix/lib/libisal.a" ]; then
  src=$(source_dir libisal)
  echo "Cross-building ISA-L" >&2
  # Only the units Quarn uses: inflate (igzip) and CRC. nasm writes Win64 objects.
  make -C "$src" -f Makefile.unx -j"$(nproc)" arch=mingw AS=nasm DEBUG= DEBUG_nasm= \
    CC=x86_64-w64-mingw32-gcc-posix units="igzip crc" lib >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include/isa-l"
  cp "$src/bin/isa-l.a" "$prefix/lib/libisal.a"
  cp "$src/include/"*.h "$prefix/include/isa-l/"
fi

# A CMake project of a source package, cross-built and installed into $prefix.
cross_build_cmake() {
  local name=$1 src=$2
  shift 2
  echo "Cross-building $name" >&2
  cmake -S "$src" -B "$deps/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  cmake --build "$deps/build-$name" >/dev/null
  cmake --install "$deps/build-$name" >/dev/null
}

# The window's libraries: GLFW and FreeType (with the mingw zlib, which the programs
# link anyway, so FreeType's own copy of it is not built in; without the other optional
# codecs: the window only reads plain TrueType and OpenType outlines).
if [ ! -f "$prefix/lib/libglfw3.a" ]; then
  cross_build_cmake glfw "$(source_dir glfw3)" -DGLFW_BUILD_EXAMPLES=OFF \
    -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
fi
if [ ! -f "$prefix/lib/libfreetype.a" ]; then
  cross_build_cmake freetype "$(source_dir freetype)" -DFT_REQUIRE_ZLIB=TRUE \
    -DZLIB_USE_STATIC_LIBS=ON -DFT_DISABLE_BZIP2=TRUE -DFT_DISABLE_PNG=TRUE -DFT_DISABLE_HARFBUZZ=TRUE \
    -DFT_DISABLE_BROTLI=TRUE
fi
# libdeflate: its own Makefile, which names the static library libdeflatestatic.lib
# for mingw.
if [ ! -f "$prefix/lib/libdeflate.a" ]; then
  src=$(source_dir libdeflate)
  echo "Cross-building libdeflate" >&2
  make -C "$src" -j"$(nproc)" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
    libdeflatestatic.lib >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$src/libdeflate.h" "$prefix/include/"
fi
# Dear ImGui is compiled by the project itself from these sources (cmake/QuarnWindowsDependencies.cmake),
# with stb's headers from Debian's libstb-dev, as Debian builds it.
imgui_source=$(source_dir imgui)
# The icon tool runs on this machine at build time (the .ico for the resources).
icon_tool=$deps/icon_tool
if [ ! -x "$icon_tool" ] || [ tools/icon_tool.cpp -nt "$icon_tool" ]; then
  g++ -std=c++20 -O2 tools/icon_tool.cpp -I/usr/include/stb -lstb -lm -o "$icon_tool"
fi

if [ ! -f "$out/build.ninja" ]; then
  # -O2 as the Linux build: GCC's -O3 finds false string-overflow warnings in the tests.
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARN_WINDOWS_DEPS="$prefix" \
    -DQUARN_HEADER_ONLY_INCLUDE="$headers" -DQUARN_IMGUI_SOURCE="$imgui_source" \
    -DQUARN_HOST_ICON_TOOL="$icon_tool" \
    -DQUARN_WERROR=ON "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake "$out" "$@" >/dev/null
fi
cmake --build "$out"
