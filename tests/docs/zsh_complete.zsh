#!/usr/bin/env zsh
# Prints what zsh's line holds after typing TEXT and pressing Tab, in an interactive zsh
# (in a pseudo-terminal) that has only the completion functions found in FUNCTION_DIR.
# Usage: zsh -f zsh_complete.zsh FUNCTION_DIR TEXT   (run in the folder to complete in)
emulate -L zsh
zmodload zsh/zpty
function_dir=$1
text=$2
line_file=$(mktemp)
trap 'rm -f $line_file; zpty -d shell 2>/dev/null' EXIT

zpty shell zsh -f -i
# A widget on Ctrl+T writes the line to a file: read back from there, it carries none of
# the terminal's escape codes.
zpty -w shell "fpath=(${(q)function_dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "save-line() { print -r -- \"\$BUFFER\" > ${(q)line_file} }; zle -N save-line; bindkey '^T' save-line"
zpty -w shell "print RE''ADY"
zpty -r shell ignored '*READY*' || exit 1
zpty -w -n shell "$text"$'\t\x14'
for i in {1..100}; do
  [[ -s $line_file ]] && break
  sleep 0.05
done
cat $line_file
