#!/usr/bin/env bash
# Reads the built manual pages with `man -l`, as a user reads them, and
# holds them against the built program: each page renders without a
# warning, shows the program's version, and documents every command and
# option that the program's --help lists and every key its settings file
# takes (as the program itself names them when it meets an unknown key).
#
# Usage: man_pages_test.sh MAN PROGRAM PAGES_DIR
set -uo pipefail
man=$1
program=$2
pages=$3

work=$(mktemp -d /tmp/wanmeter-man-XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

# A wide page without hyphenation, in ASCII, so that every name stands whole.
render() {
  MANWIDTH=200 "$man" --warnings -E ascii -l "$pages/$1" >"$work/$1.txt" 2>"$work/$1.err"
  local rc=$?
  [ $rc -eq 0 ] || fail "man -l $1 exits $rc: $(cat "$work/$1.err")"
  [ ! -s "$work/$1.err" ] || fail "man -l $1 warns: $(cat "$work/$1.err")"
  grep -q '^NAME' "$work/$1.txt" || fail "man -l $1 shows no NAME section"
}
render wanmeter.1
render wanmeter.toml.5

version=$("$program" --version)
for page in wanmeter.1 wanmeter.toml.5; do
  grep -qF "$version" "$work/$page.txt" || fail "$page does not name the program's version \"$version\""
done

# The commands, from the list under "Subcommands:" in the program's --help.
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
[ -n "$commands" ] || fail "the program's --help lists no commands"
for command in $commands; do
  grep -qE "^ {7}$command( |$)" "$work/wanmeter.1.txt" ||
    fail "wanmeter.1 does not document the command $command"
done

# The options of the program and of each command.
options=$( { "$program" --help; for command in $commands; do "$program" "$command" --help; done; } |
  grep -oE '(^|[ ,])--[a-z][a-z-]*' | sed 's/^[ ,]*//' | sort -u)
[ -n "$options" ] || fail "the program's --help lists no options"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/wanmeter.1.txt" ||
    fail "wanmeter.1 does not document the option $option"
done

# The settings keys, as the program names them for an unknown one.
printf '[plan]\nno_such_key = 1\n' >"$work/probe.toml"
said=$("$program" --config "$work/probe.toml" plan 2>&1 >/dev/null)
keys=$(printf '%s\n' "$said" | sed -n 's/.*the keys are //p' | tr -d ',')
[ -n "$keys" ] || fail "the program does not name the settings keys: $said"
for key in $keys; do
  grep -qE "^ +$key = " "$work/wanmeter.toml.5.txt" || fail "wanmeter.toml.5 does not document the key $key"
  option="--${key//_/-}"
  if [ "$key" != units ] && ! grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/wanmeter.1.txt"; then
    fail "wanmeter.1 does not document $option, the option of the key $key"
  fi
done

[ $status -eq 0 ] && echo "the manual pages render and document every command, option and settings key"
exit $status
