#!/usr/bin/env bash
# Writes dist/quarn-<version>-windows-x86_64.zip from the Windows build
# (scripts/build-windows.sh first): quarn.exe, quarn-cli.exe (stripped), README.txt,
# LICENSE and THIRD_PARTY_NOTICES.md with every licence of the code built into the
# programs in full. The zip is made by the Windows quarn-cli.exe itself (under Wine) and
# then tested by it. Two packagings of one build give the same bytes: the stripped
# programs carry the PE time stamp of SOURCE_DATE_EPOCH (the last commit's time unless
# set) and every file in the zip that time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
deps=$out/deps
for exe in quarn.exe quarn-cli.exe; do
  [ -f "$out/bin/$exe" ] || { echo "$out/bin/$exe is missing: run scripts/build-windows.sh first" >&2; exit 1; }
done

version=$(sed -n 's/^project(Quarn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
name=quarn-$version-windows-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for exe in quarn.exe quarn-cli.exe; do
  # strip stamps the PE header with SOURCE_DATE_EPOCH instead of the time of packaging.
  x86_64-w64-mingw32-strip -o "$stage/$name/$exe" "$out/bin/$exe"
  # Both carry their version resource (UTF-16 strings in the resource section).
  strings -el "$stage/$name/$exe" | grep -qx "$version" ||
    { echo "$exe has no version resource" >&2; exit 1; }
done
cp LICENSE "$stage/$name/LICENSE"
# Windows line ends, so that Notepad of any age shows it as lines.
sed "s/@VERSION@/$version/; s/\$/\r/" packaging/windows/README.txt.in >"$stage/$name/README.txt"

# The notices, then each licence as its Debian package states it.
notice_file() {
  local title=$1 file=$2
  [ -f "$file" ] || { echo "missing licence file: $file" >&2; exit 1; }
  printf '\n## %s\n\n```\n' "$title"
  cat "$file"
  printf '```\n'
}
source_copyright() { echo "$(dirname "$(compgen -G "$deps/$1-*/debian/copyright" | head -1)")/copyright"; }
{
  cat THIRD_PARTY_NOTICES.md
  printf '\n# Licences of the code in the Windows programs\n'
  notice_file "Dear ImGui" "$(source_copyright imgui)"
  notice_file "GLFW" "$(source_copyright glfw3)"
  notice_file "FreeType" "$(source_copyright freetype)"
  notice_file "Intel ISA-L" "$(source_copyright libisal)"
  notice_file "libdeflate" "$(source_copyright libdeflate)"
  notice_file "zlib" /usr/share/doc/libz-mingw-w64/copyright
  notice_file "stb" /usr/share/doc/libstb-dev/copyright
  notice_file "JSON for Modern C++" /usr/share/doc/nlohmann-json3-dev/copyright
  notice_file "tl::expected" /usr/share/doc/libexpected-dev/copyright
  notice_file "{fmt}" /usr/share/doc/libfmt-dev/copyright
  notice_file "mingw-w64 runtime and winpthreads" /usr/share/doc/mingw-w64-x86-64-dev/copyright
  notice_file "GCC runtime libraries (libstdc++, libgcc)" /usr/share/doc/gcc-mingw-w64-base/copyright
} >"$stage/$name/THIRD_PARTY_NOTICES.md"

# Every entry's time is the release's, not the time of this packaging.
find "$stage/$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p dist
zip=dist/$name.zip
rm -f "$zip"
export WINEPREFIX=${WINEPREFIX:-$out/wine} WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
# Relative paths: the stage is entered, so the entries are "<name>/...".
(cd "$stage" && wine "$out/bin/quarn-cli.exe" create --quiet "$name.zip" "$name" </dev/null)
wine "$out/bin/quarn-cli.exe" test --quiet "$stage/$name.zip" </dev/null
mv "$stage/$name.zip" "$zip"
echo "$zip: $(stat -c %s "$zip") bytes"
