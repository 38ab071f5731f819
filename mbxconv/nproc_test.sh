#!/usr/bin/env bash
# mbxconv run by the account that owns the store, under a limit on that
# account's processes low enough that some or all of the run's threads
# cannot start: the first, a middle one, the last one. Each run must finish
# the store exactly as one uninterrupted run does, print the same lines and
# nothing on its error stream. Needs root, to run as another user (skipped
# otherwise).
# Usage: nproc_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

if [ "$(id -u)" != 0 ]; then
  echo "not root: cannot run as another user; skipped"
  exit 77
fi
for tool in setpriv prlimit; do
  command -v "$tool" >/dev/null || { echo "$tool is missing; skipped"; exit 77; }
done

# An account of its own that runs nothing else, since the limit counts all
# of its processes and threads.
uid=$((61000 + $$ % 4000))
if pgrep -U "$uid" >/dev/null; then
  echo "uid $uid runs processes already; skipped"
  exit 77
fi
chmod 755 "$work"

# Three batches, so that the rewriting threads have work while a batch is
# committed.
make_big_store "$work/template" 1500
chown -R "$uid:$uid" "$work/template"
cp -a "$work/template" "$work/reference"
(cd "$work/reference" && "$mbxconv" >"$work/reference.out") || fail "reference run failed"

# The run asks for 4 rewriting and 16 closing threads besides its main
# thread: a limit of 1 lets none start, 3 two, 20 all but the last.
for limit in 1 3 11 20; do
  rm -rf "$work/store" && cp -a "$work/template" "$work/store"
  (cd "$work/store" &&
    setpriv --reuid="$uid" --regid="$uid" --clear-groups \
      prlimit --nproc="$limit" "$mbxconv" >"$work/out" 2>"$work/err")
  status=$?
  [ "$status" = 0 ] || fail "limit $limit: status $status: $(cat "$work/err")"
  [ -s "$work/err" ] && fail "limit $limit: it said: $(cat "$work/err")"
  cmp -s "$work/out" "$work/reference.out" || fail "limit $limit: other progress lines"
  same_big_stores "$work/store" "$work/reference" ||
    fail "limit $limit: the store differs from one uninterrupted run"
  ls "$work/store/pms/mail" | grep -q 't\$\$$' && fail "limit $limit: temporary texts left"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
