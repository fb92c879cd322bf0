#!/usr/bin/env bash
# Builds the Debian packages dist/quarn-cli_<version>_amd64.deb (the command line) and
# dist/quarn_<version>_amd64.deb (the window, depending on quarn-cli), and their debug
# symbols dist/<package>-dbgsym_<version>_amd64.ddeb, with CPack from a build folder; the
# desktop file and the AppStream metainfo are validated first and the packages are
# checked with lintian (any error fails). Installs what it needs when something is missing.
# Usage: scripts/package-deb.sh [build-dir]
#   build-dir defaults to build-release/ (made here: RelWithDebInfo, no tests). Any
#   RelWithDebInfo build with the window and without sanitizers will do: CI passes
#   build/, which the test suite has just built, so nothing is compiled twice.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-release}"

scripts/deps.sh package

cache() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
if [ -f "$dir/CMakeCache.txt" ]; then
  # The package carries optimised programs and their debug info split off by build ID.
  if [ "$(cache CMAKE_BUILD_TYPE)" != RelWithDebInfo ] || [ "$(cache QUARN_BUILD_GUI)" = OFF ] ||
     [ "$(cache QUARN_SANITIZE)" = ON ] || [ "$(cache QUARN_BUILD_FUZZ)" = ON ]; then
    echo "$dir is not a RelWithDebInfo build with the window and without sanitizers;" \
         "give another folder (default: build-release)" >&2
    exit 1
  fi
  scripts/build.sh "$dir" >/dev/null
else
  scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_BUILD_TESTS=OFF >/dev/null
fi

version="$(cache CMAKE_PROJECT_VERSION)"
app_id="$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$dir"/*.metainfo.xml)"
desktop-file-validate assets/quarn.desktop
appstreamcli validate --no-net --pedantic "$dir/$app_id.metainfo.xml"

# Reproducible: every time stamp in the package is the last commit's.
if SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null)"; then
  export SOURCE_DATE_EPOCH
fi
rm -rf "$dir/_CPack_Packages"
rm -f "$dir"/quarn*_*.deb "$dir"/quarn*-dbgsym_*.ddeb
(cd "$dir" && cpack -G DEB >/dev/null)

arch="$(dpkg --print-architecture)"
mkdir -p dist
rm -f dist/quarn*_*.deb dist/quarn*-dbgsym_*.ddeb
staging="$(mktemp -d)"
trap 'rm -rf "$staging"' EXIT
checked=()
for package in quarn-cli quarn; do
  deb="dist/${package}_${version}_${arch}.deb"
  ddeb="dist/${package}-dbgsym_${version}_${arch}.ddeb"
  mv "$dir/${package}_${version}_${arch}.deb" "$deb"
  mv "$dir/${package}-dbgsym_${version}_${arch}.ddeb" "$ddeb"

  # CPack 3.25 lists the debug package's files in md5sums by their staging paths and
  # gives it no documentation folder: rebuild it as Debian's own tools make one (md5sums
  # by package path; the documentation is its program's package, which it depends on at
  # the same version).
  rm -rf "$staging/$package" && mkdir "$staging/$package"
  dpkg-deb --raw-extract "$ddeb" "$staging/$package"
  (cd "$staging/$package" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  mkdir -p "$staging/$package/usr/share/doc"
  ln -s "$package" "$staging/$package/usr/share/doc/$package-dbgsym"
  if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    find "$staging/$package" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  fi
  dpkg-deb --root-owner-group -Zgzip --build "$staging/$package" "$ddeb" >/dev/null
  checked+=("$deb" "$ddeb")
done

echo "== lintian"
lintian --display-info --fail-on error "${checked[@]}"
for deb in dist/quarn-cli_*.deb dist/quarn_*.deb; do
  echo "== $deb"
  dpkg-deb --field "$deb" Package Version Installed-Size Depends Recommends Suggests
  dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {printf "%10d  %s\n", $3, $6}'
done
