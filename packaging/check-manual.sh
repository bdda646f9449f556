#!/usr/bin/env bash
# The manual page holds every command and every long option that the program's help shows,
# and the sections a reader looks for:
#   check-manual.sh VOLTARIX_PORT MANUAL.1.gz
set -euo pipefail
program=$1 page=$2
manual=$(zcat "$page" | sed 's/\\-/-/g')
missing=()
commands=$("$program" --help | sed -n '/^Commands:/,/^$/p' | awk '/^  [a-z]/ { print $1 }')
[ -n "$commands" ] || { echo "FAIL: no command found in $program --help"; exit 1; }
for command in $commands; do
    grep -q "Command $command:" <<<"$manual" || missing+=("command $command")
    for option in $("$program" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option\b" <<<"$manual" || missing+=("$command $option")
    done
done
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -q -- "$option\b" <<<"$manual" || missing+=("$option")
done
for heading in "EXIT STATUS" FILES ENVIRONMENT "SHARING A PORT"; do
    grep -q "^\.SH \"*$heading" <<<"$manual" || missing+=("section $heading")
done
for variable in XDG_RUNTIME_DIR TMPDIR VOLTARIX_SIM_BROKEN VOLTARIX_SIM_SHORTED VOLTARIX_ROOT; do
    grep -q "$variable" <<<"$manual" || missing+=("variable $variable")
done
if [ ${#missing[@]} -gt 0 ]; then
    printf 'FAIL: the manual page lacks %s\n' "${missing[@]}"
    exit 1
fi
echo "the manual page has $(wc -w <<<"$commands") commands, their options and its sections"
