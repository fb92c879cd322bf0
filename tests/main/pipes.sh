#!/usr/bin/env bash
# quarn-cli in pipelines, as a shell runs it: TAR and TAR.GZ from standard input (list,
# test, extract, -O), a ZIP from a pipe refused, -O to a file and a pipe but never a
# terminal, and standard output closed or full reported as a failure.
# Usage: pipes.sh QUARN_CLI
set -uo pipefail
cli=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0
passed=0
check() {  # check NAME WANT_EXIT WANT_TEXT_IN_STDERR_OR_EMPTY -- command...
  local name=$1 want=$2 text=$3
  shift 4
  "$@" >out 2>err
  local code=$?
  if [ "$code" != "$want" ] || { [ -n "$text" ] && ! grep -qF -- "$text" err; }; then
    echo "FAIL: $name: exit $code (want $want); stderr: $(cat err)" >&2
    failures=$((failures + 1))
  else
    passed=$((passed + 1))
  fi
}
same() {  # same NAME FILE1 FILE2
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else
    echo "FAIL: $1: $2 and $3 differ" >&2
    failures=$((failures + 1))
  fi
}

mkdir -p tree/docs && printf 'alpha\n' >tree/a.txt && head -c 300000 /dev/urandom >tree/docs/b.bin
tar -cf t.tar tree && tar -czf t.tar.gz tree
"$cli" create -q x.zip tree

# TAR and TAR.GZ from standard input.
check "tar | list -" 0 "" -- sh -c "'$cli' list -q - <t.tar"
grep -q ' tree/docs/b.bin$' out || { echo "FAIL: list - lists: $(cat out)" >&2; failures=$((failures + 1)); }
check "tar.gz | list --json -" 0 "" -- sh -c "cat t.tar.gz | '$cli' list --json -"
grep -q '"format":"TAR.GZ"' out && grep -q '"path":"-"' out ||
  { echo "FAIL: list --json - says: $(cat out)" >&2; failures=$((failures + 1)); }
check "tar.gz | test -" 0 "" -- sh -c "cat t.tar.gz | '$cli' test -q -"
check "tar.gz | extract - out" 0 "" -- sh -c "cat t.tar.gz | '$cli' extract -q - from-pipe"
same "extracted from a pipe" tree/docs/b.bin from-pipe/tree/docs/b.bin
check "tar | extract - (no DEST)" 2 "DEST is required when the archive comes from standard input" -- \
  sh -c "'$cli' extract - <t.tar"
check "tar | extract --reclaim -" 2 "cannot read the archive from standard input" -- \
  sh -c "'$cli' extract --reclaim - r <t.tar"
check "tar.gz | extract -O - member" 0 "" -- sh -c "cat t.tar.gz | '$cli' extract -O - tree/docs/b.bin"
same "-O from a pipe" tree/docs/b.bin out
ls /tmp/quarn-stdin-* >/dev/null 2>&1 && { echo "FAIL: a temporary copy of standard input was left" >&2; failures=$((failures + 1)); }

# ZIP needs a file.
check "zip | list -" 1 "ZIP needs a file" -- sh -c "cat x.zip | '$cli' list -"
check "zip | extract - out" 1 "ZIP needs a file" -- sh -c "cat x.zip | '$cli' extract - zip-out"
[ ! -e zip-out ] || { echo "FAIL: a refused ZIP from a pipe made its destination" >&2; failures=$((failures + 1)); }

# -O: data to a file or a pipe, nothing created; never to a terminal.
check "extract -O zip member" 0 "" -- "$cli" extract -O x.zip tree/a.txt
same "-O to a file" tree/a.txt out
check "extract -O | cmp" 0 "" -- sh -c "'$cli' extract -O x.zip tree/docs/b.bin | cmp - tree/docs/b.bin"
check "extract -O, no such member" 1 "No entry matches the selection" -- "$cli" extract -O x.zip nothing
if command -v script >/dev/null; then
  check "extract -O to a terminal" 2 "" -- script -qec "'$cli' extract -O x.zip tree/a.txt" /dev/null
  grep -q "which is a terminal here" out ||
    { echo "FAIL: -O to a terminal says: $(cat out)" >&2; failures=$((failures + 1)); }
fi

# Standard output closed or full is a failure, not a silent success.
check "list >&-" 1 "Cannot write to standard output: Bad file descriptor" -- sh -c "'$cli' list x.zip >&-"
check "list >/dev/full" 1 "Cannot write to standard output: No space left on device" -- \
  sh -c "'$cli' list x.zip >/dev/full"
check "list --json >/dev/full" 1 "Cannot write to standard output" -- sh -c "'$cli' list --json x.zip >/dev/full"
check "extract -O >/dev/full" 1 "No space left on device" -- sh -c "'$cli' extract -O x.zip >/dev/full"
check "--version >&-" 1 "Cannot write to standard output" -- sh -c "'$cli' --version >&-"
check "extract >&- still extracts" 1 "Cannot write to standard output" -- sh -c "'$cli' extract x.zip closed-out >&-"
same "extracted with stdout closed" tree/docs/b.bin closed-out/tree/docs/b.bin

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
