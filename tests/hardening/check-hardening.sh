#!/usr/bin/env bash
# check-hardening.sh [--fortify[=yes|no]] PROGRAM...
# Fails unless every program carries the protections of the build: full
# RELRO (a GNU_RELRO segment and BIND_NOW), position independence (ELF type
# DYN), the stack protector (__stack_chk_fail imported) and, with --fortify,
# glibc's checked functions (some __*_chk imported). Reads the dynamic
# symbols, so a stripped program is checked as well.
set -euo pipefail
fortify=0
case ${1:-} in
  --fortify | --fortify=yes) fortify=1 && shift ;;
  --fortify=no) shift ;;
esac
[ $# -gt 0 ] || { echo "usage: $0 [--fortify[=yes|no]] PROGRAM..." >&2; exit 2; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for program in "$@"; do
  # Each output is read whole before it is searched: grep -q on a pipe would
  # end readelf early, and pipefail would count that as a failure.
  header=$(readelf --file-header --wide "$program") || { fail "$program is not readable as ELF"; continue; }
  segments=$(readelf --program-headers --wide "$program")
  dynamic=$(readelf --dynamic --wide "$program")
  symbols=$(readelf --dyn-syms --wide "$program")
  name=$(basename "$program")

  grep -Eq '^ *Type: +DYN ' <<<"$header" \
    || fail "$name is not position independent: $(grep -E '^ *Type:' <<<"$header" | tr -s ' ')"
  grep -Eq '^ *GNU_RELRO ' <<<"$segments" || fail "$name has no GNU_RELRO segment (no RELRO)"
  grep -Eq '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW' <<<"$dynamic" \
    || fail "$name binds lazily (no BIND_NOW: partial RELRO only)"
  grep -Eq ' __stack_chk_fail(@|$)' <<<"$symbols" || fail "$name has no stack protector (no __stack_chk_fail)"
  # readelf writes a symbol as name@version (n), or as name alone.
  checked=$(grep -Eo ' __[A-Za-z0-9_]+_chk(@| |$)' <<<"$symbols" | tr -d ' @' | sort -u || true)
  if [ "$fortify" -eq 1 ]; then
    [ -n "$checked" ] || fail "$name calls no checked glibc function (no _FORTIFY_SOURCE)"
  fi
  echo "$name: PIE, RELRO, BIND_NOW, stack protector; checked functions: $(paste -sd " " <<<"${checked:-none}")"
done

[ "$failures" -eq 0 ] || { echo "$failures protection(s) missing" >&2; exit 1; }
