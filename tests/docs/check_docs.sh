#!/usr/bin/env bash
# The manual pages and shell completions as users meet them: the built pages in
# docs/man/ match their scdoc sources (the date line aside), man renders both without a
# warning, `cmake --install` puts every file where man and the shells look, and the
# installed completions of bash, zsh and fish complete commands, options and archives.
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
# The words as bash splits a typed line (COMP_WORDBREAKS makes "--level=" two words).
bash_offers() { (cd "$scratch/here" && bash -c "source '$src/completions/bash/quarn-cli'
  shopt -q extglob && echo 'extglob turned on'
  COMP_WORDS=($1); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1)); _quarn_cli; echo \"\${COMPREPLY[*]}\""); }
mkdir "$scratch/here" && touch "$scratch/here/a.zip" "$scratch/here/a.txt" && mkdir "$scratch/here/sub"
for case in "quarn-cli ext|extract" "quarn-cli create --le|--level" \
  "quarn-cli create --level =|0 1 2 3 4 5 6 7 8 9" "quarn-cli create --level = 7|7" \
  "quarn-cli create --level ''|0 1 2 3 4 5 6 7 8 9" "quarn-cli extract a.zip ''|sub" \
  "quarn-cli extract --include '*.txt' a.zip ''|sub" "quarn-cli list ''|sub a.zip" \
  "quarn-cli create -C ''|sub" "quarn-cli extract a.zip out ''|"; do
  typed=${case%%|*} want=${case#*|}
  got=$(bash_offers "$typed")
  [ "$got" = "$want" ] || fail "bash completes '$typed' to '$got', not '$want'"
done

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in share/man/man1/quarn.1.gz share/man/man1/quarn-cli.1.gz \
  share/bash-completion/completions/quarn-cli share/zsh/site-functions/_quarn-cli \
  share/fish/vendor_completions.d/quarn-cli.fish bin/quarn-cli; do
  [ -f "$scratch/prefix/$file" ] || fail "cmake --install left out $file"
done
MANWIDTH=80 man -l "$scratch/prefix/share/man/man1/quarn-cli.1.gz" | grep -q -- '--include' ||
  fail "the installed quarn-cli(1) does not describe --include"

# In a folder with an archive and a text file, as a user's Tab meets them. zsh runs
# interactive in a pseudo-terminal with only the installed function on its path.
zsh_line() { (cd "$scratch/here" &&
  zsh -f "$src/tests/docs/zsh_complete.zsh" "$scratch/prefix/share/zsh/site-functions" "$1"); }
for case in 'quarn-cli ext|quarn-cli extract ' 'quarn-cli create --le|quarn-cli create --level=' \
  'quarn-cli extract --rec|quarn-cli extract --reclaim ' 'quarn-cli list a|quarn-cli list a.zip '; do
  typed=${case%%|*} want=${case#*|}
  got=$(zsh_line "$typed")
  [ "$got" = "$want" ] || fail "zsh completes '$typed' to '$got', not '$want'"
done
fish_offers() { (cd "$scratch/here" && fish --no-config -c \
  "source '$scratch/prefix/share/fish/vendor_completions.d/quarn-cli.fish'; complete -C '$1'" |
  cut -f1 | tr '\n' ' '); }
for case in 'quarn-cli ext|extract ' 'quarn-cli list -|-l -q --help --json --long --quiet ' \
  'quarn-cli create --level=|--level=0 --level=1 --level=2 --level=3 --level=4 --level=5 --level=6 --level=7 --level=8 --level=9 ' \
  'quarn-cli extract a|a.txt a.zip '; do
  typed=${case%%|*} want=${case#*|}
  got=$(fish_offers "$typed")
  [ "$got" = "$want" ] || fail "fish offers '$got' for '$typed', not '$want'"
done
echo "docs ok"
