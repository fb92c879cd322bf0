#!/usr/bin/env bash
# The manual pages and shell completions as users meet them: the built pages in
# docs/man/ match their scdoc sources (the date line aside), man renders both without a
# warning, the bash completion loads and completes, and `cmake --install` puts every
# file where man and the shells look.
# Usage: check_docs.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for page in quarn quarn-cli; do
  scdoc <"$src/docs/man/$page.1.scd" >"$scratch/$page.1"
  diff <(grep -v '^\.TH ' "$src/docs/man/$page.1") <(grep -v '^\.TH ' "$scratch/$page.1") ||
    fail "docs/man/$page.1 is out of date: rebuild it with scdoc <docs/man/$page.1.scd"
  text=$(MANWIDTH=80 man --warnings -l "$src/docs/man/$page.1" 2>"$scratch/warnings")
  [ ! -s "$scratch/warnings" ] || fail "man warns about $page.1: $(cat "$scratch/warnings")"
  grep -q "^NAME" <<<"$text" || fail "$page.1 renders without a NAME section"
  grep -q "EXIT STATUS" <<<"$text" || fail "$page.1 renders without EXIT STATUS"
done

bash -c "source '$src/completions/bash/quarn-cli'; complete -p quarn-cli" |
  grep -q -- '-F _quarn_cli quarn-cli' || fail "the bash completion does not register"
got=$(bash -c "source '$src/completions/bash/quarn-cli'
  COMP_WORDS=(quarn-cli ext); COMP_CWORD=1; _quarn_cli; echo \"\${COMPREPLY[*]}\"
  COMP_WORDS=(quarn-cli create --le); COMP_CWORD=2; _quarn_cli; echo \"\${COMPREPLY[*]}\"")
[ "$got" = $'extract\n--level' ] || fail "bash completion offers: $got"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in share/man/man1/quarn.1.gz share/man/man1/quarn-cli.1.gz \
  share/bash-completion/completions/quarn-cli share/zsh/site-functions/_quarn-cli \
  share/fish/vendor_completions.d/quarn-cli.fish bin/quarn-cli; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install left out $file"
done
MANWIDTH=80 man -l "$scratch/prefix/share/man/man1/quarn-cli.1.gz" | grep -q -- '--include' ||
  fail "the installed quarn-cli(1) does not describe --include"
echo "docs ok"
