#!/usr/bin/env bash
# quarn-cli in pipelines, as a shell runs it: TAR and TAR.GZ from standard input in one
# pass (list, test, extract, -O; a later member that conflicts with an earlier one fails
# the job naming it, and what was written stays; nothing is kept in $TMPDIR), a ZIP from
# a pipe refused, -O to a file and a pipe but never a
# terminal, and standard output closed or full reported as a failure.
# Usage: pipes.sh QUARN_CLI
set -uo pipefail
cli=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
# The runs' own temporary folder: a one-pass read keeps nothing in it.
export TMPDIR=$scratch/tmp
mkdir "$TMPDIR"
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

# TAR and TAR.GZ from standard input, as tar writes them into a pipe.
check "tar -c | list -" 0 "" -- sh -c "tar -cf - tree | '$cli' list -q -"
grep -q ' tree/docs/b.bin$' out || { echo "FAIL: list - lists: $(cat out)" >&2; failures=$((failures + 1)); }
check "tar -cz | list --json -" 0 "" -- sh -c "tar -czf - tree | '$cli' list --json -"
grep -q '"format":"TAR.GZ"' out && grep -q '"path":"-"' out && grep -q '"file_count":2' out ||
  { echo "FAIL: list --json - says: $(cat out)" >&2; failures=$((failures + 1)); }
check "tar -c | test -" 0 "" -- sh -c "tar -cf - tree | '$cli' test -"
grep -q "^Tested 2 files" out || { echo "FAIL: test - says: $(cat out)" >&2; failures=$((failures + 1)); }
check "tar -cz | test -" 0 "" -- sh -c "tar -czf - tree | '$cli' test -q -"
check "tar -c | extract - out" 0 "" -- sh -c "tar -cf - tree | '$cli' extract -q - from-tar"
same "extracted from a TAR pipe" tree/docs/b.bin from-tar/tree/docs/b.bin
check "tar -cz | extract - out" 0 "" -- sh -c "tar -czf - tree | '$cli' extract -q - from-pipe"
same "extracted from a TAR.GZ pipe" tree/docs/b.bin from-pipe/tree/docs/b.bin
same "small member from a pipe" tree/a.txt from-pipe/tree/a.txt
[ "$(stat -c %Y tree/a.txt)" = "$(stat -c %Y from-pipe/tree/a.txt)" ] &&
  [ "$(stat -c %a tree/docs)" = "$(stat -c %a from-pipe/tree/docs)" ] ||
  { echo "FAIL: times and modes from a pipe" >&2; failures=$((failures + 1)); }
check "tar -cz | extract - out member" 0 "" -- sh -c "tar -czf - tree | '$cli' extract -q - chosen tree/a.txt"
[ -f chosen/tree/a.txt ] && [ ! -e chosen/tree/docs/b.bin ] ||
  { echo "FAIL: a member chosen from a pipe" >&2; failures=$((failures + 1)); }
check "tar -c | extract - out nothing" 1 "No entry matches the selection" -- \
  sh -c "tar -cf - tree | '$cli' extract - none nothing"
check "tar | extract - existing" 1 "A destination file already exists" -- sh -c "'$cli' extract - from-tar <t.tar"
check "tar -c | extract - (no DEST)" 2 "DEST is required when the archive comes from standard input" -- \
  sh -c "tar -cf - tree | '$cli' extract -"
check "tar | extract --reclaim -" 2 "cannot read the archive from standard input" -- \
  sh -c "'$cli' extract --reclaim - r <t.tar"
check "tar -cz | extract -O - member" 0 "" -- sh -c "tar -czf - tree | '$cli' extract -O - tree/docs/b.bin"
same "-O from a pipe" tree/docs/b.bin out
check "empty stdin" 1 "The stream is empty" -- sh -c "'$cli' list - </dev/null"
check "damaged tar.gz on stdin" 1 "" -- sh -c "head -c 2000 t.tar.gz | '$cli' test -"

# A later member that conflicts with an earlier one: refused when it arrives, naming it;
# what was written before it stays. A file refuses it before writing anything.
python3 - <<'PY'
import io, tarfile
def tar(name, members):
    with tarfile.open(name, "w") as archive:
        for member in members:
            data = member.encode()
            info = tarfile.TarInfo(member)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
tar("twice.tar", ["d/a.txt", "d/b.txt", "d/A.TXT"])
tar("file-then-folder.tar", ["d/x", "d/x/y"])
tar("link-later.tar", ["d/a.txt"])
PY
check "later duplicate from a pipe" 1 "Duplicate archive path: d/A.TXT" -- sh -c "'$cli' extract - dup <twice.tar"
grep -q "the 2 files written before it stay in" err || { echo "FAIL: says what stays: $(cat err)" >&2; failures=$((failures + 1)); }
same "written before the duplicate" dup/d/b.txt <(printf 'd/b.txt')
check "file then folder from a pipe" 1 "Conflicting file and folder paths in the archive: d/x/y" -- \
  sh -c "gzip -c file-then-folder.tar | '$cli' extract - conflict"
[ -f conflict/d/x ] || { echo "FAIL: the file before the conflict stays" >&2; failures=$((failures + 1)); }
check "later duplicate, test -" 1 "Duplicate archive path: d/A.TXT" -- sh -c "'$cli' test - <twice.tar"
check "later duplicate, list -" 1 "Duplicate archive path: d/A.TXT" -- sh -c "'$cli' list - <twice.tar"
check "later duplicate from a file" 1 "Duplicate archive path" -- "$cli" extract twice.tar dup-file
[ ! -e dup-file ] || { echo "FAIL: a refused file wrote before its check" >&2; failures=$((failures + 1)); }
ln -s d/a.txt alias && tar -cf link.tar alias && rm alias
check "a link from a pipe" 1 "TAR links and special file types are not supported" -- \
  sh -c "'$cli' extract - link-out <link.tar"
[ ! -e link-out ] || { echo "FAIL: a stream refused at its first member made DEST" >&2; failures=$((failures + 1)); }
[ -z "$(ls -A "$TMPDIR")" ] || { echo "FAIL: left in TMPDIR: $(ls -A "$TMPDIR")" >&2; failures=$((failures + 1)); }

# ZIP needs a file.
check "zip | list -" 1 "ZIP needs a file" -- sh -c "cat x.zip | '$cli' list -"
check "zip | extract - out" 1 "ZIP needs a file" -- sh -c "cat x.zip | '$cli' extract - zip-out"
check "zip | test -" 1 "ZIP needs a file" -- sh -c "cat x.zip | '$cli' test -"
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
