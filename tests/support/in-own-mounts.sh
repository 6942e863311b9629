#!/bin/sh
# Runs the command in a mount namespace of its own, where it may mount file
# systems (a small tmpfs that fills up, one remounted read-only) that nobody
# else sees and that go with it. Exits 77 (a skipped test) where one cannot be
# made.
if ! unshare --mount true 2>/dev/null; then
  echo "SKIP: a mount namespace cannot be made here (unshare --mount needs root)" >&2
  exit 77
fi
exec unshare --mount --propagation private "$@"
