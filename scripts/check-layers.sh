#!/usr/bin/env bash
# Fails on any include in src/ that points up the layers
#   main -> app -> engine -> zip_layout -> formats -> platform
# (a module may include its own headers and those of the layers below it), and on any
# operating-system header included outside src/platform/.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(platform formats zip_layout engine app main)
rank() {
  local i
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$1" ]; then echo "$i"; return; fi
  done
  echo -1
}

# Headers that belong to one operating system (POSIX, Linux, Windows).
os_headers='^(unistd|fcntl|dirent|signal|pthread|dlfcn|poll|termios|pwd|grp|spawn|libgen|windows|winbase|winnt|winerror|windef|winioctl|shlobj|shellapi|shlwapi|objbase|io|direct|process|fileapi|handleapi|synchapi|ntdef|linux/.*|sys/.*|mach/.*)\.h$'

failures=0
while IFS= read -r file; do
  module=${file#src/}
  module=${module%%/*}
  own=$(rank "$module")
  if [ "$own" -lt 0 ]; then
    echo "$file: src/$module is not one of the layers (${layers[*]})"
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r hit; do
    line=${hit%%:*}
    target=${hit#*:}
    target=${target#*\"}
    target=${target%%/*}
    other=$(rank "$target")
    if [ "$other" -gt "$own" ]; then
      echo "$file:$line: $module includes $target, a layer above it"
      failures=$((failures + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]+/' "$file" |
           sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:"\2/' || true)
  if [ "$module" != platform ]; then
    while IFS= read -r hit; do
      echo "$file:${hit%%:*}: an operating-system header outside src/platform: ${hit#*:}"
      failures=$((failures + 1))
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]+>' "$file" |
             sed -E 's/^([0-9]+):.*<([^>]+)>.*/\1:\2/' | grep -E ":${os_headers#^}" || true)
  fi
done < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.hpp' 'src/*.h')

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) break the layers"
  exit 1
fi
echo "includes follow the layers: ${layers[*]}"
