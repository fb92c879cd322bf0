#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# but only when one of them is missing, so a warm machine pays nothing.
# The window's fonts beyond DejaVu (about 13 MiB installed) show the names of other
# scripts: fonts-noto-ui-core (Thai, Arabic, Indic and South-East Asian scripts, 5 MiB),
# fonts-wqy-microhei (Chinese, Japanese kana and Korean Hangul in one 5 MiB face) and
# fonts-symbola (monochrome emoji and symbols, 3 MiB).
# Usage: scripts/deps.sh [build|test|bench|package]   (each includes build)
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ clang-14 pkg-config
  libisal-dev libdeflate-dev zlib1g-dev libssl-dev libicu-dev nlohmann-json3-dev unicode-data python3
  libexpected-dev libfmt-dev
  libglfw3-dev libgl-dev libimgui-dev libstb-dev libfreetype-dev libgtk-3-dev
  fonts-dejavu-core libgl1-mesa-dri libfontconfig-dev
  fonts-noto-ui-core fonts-wqy-microhei fonts-symbola
  scdoc
  libgtest-dev libgmock-dev libbenchmark-dev
)
test_pkgs=(
  xvfb xauth xdotool xclip zip unzip p7zip-full libarchive-tools python3 tar gzip git
  libfuse3-dev fuse3
  libclang-rt-14-dev llvm-14
  man-db zsh fish
)
bench_pkgs=(hyperfine time linux-perf strace e2fsprogs bc)
# The Debian package: CPack's DEB generator runs file, objcopy and dpkg-shlibdeps; the
# package, its desktop file and its metainfo are checked with their own validators.
package_pkgs=(dpkg-dev binutils file xz-utils lintian desktop-file-utils appstream)

want=("${build_pkgs[@]}")
case "${1:-build}" in
  test) want+=("${test_pkgs[@]}") ;;
  bench) want+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  package) want+=("${package_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

. "$(dirname "$0")/apt.sh"
echo "Installing: ${missing[*]}" >&2
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >&2
