#!/bin/sh
# Runs the command in a network namespace of its own, whose only interface,
# "lo", is down. Exits 77 (a skipped test) where one cannot be made.
if ! unshare --net true 2>/dev/null; then
  echo "SKIP: a network namespace cannot be made here (unshare --net needs root)" >&2
  exit 77
fi
exec unshare --net "$@"
