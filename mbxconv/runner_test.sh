#!/usr/bin/env bash
# mbxconv run by the account that owns the store, not root:
# - under a limit on that account's processes low enough that some or all
#   of the run's threads cannot start (the first, a middle one, the last
#   one), each run must finish the store exactly as one uninterrupted run
#   does, print the same lines and nothing on its error stream;
# - on a store with a message of a group the account is not in, or of
#   another user, it refuses before any change, naming the file;
# - its read-only index killed mid-run, it finishes the upgrade.
# Needs root, to run as another user (skipped otherwise).
# Usage: runner_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

need_root_and "cannot run as another user" setpriv prlimit

# An account of its own that runs nothing else, since the limit counts all
# of its processes and threads.
uid=$((61000 + $$ % 4000))
if pgrep -U "$uid" >/dev/null; then
  echo "uid $uid runs processes already; skipped"
  exit 77
fi
chmod 755 "$work"
# A copy the account can run, wherever the build is (a home directory may
# be closed to it).
install -m 755 "$mbxconv" "$work/mbxconv"
mbxconv=$work/mbxconv

# Three batches, so that the rewriting threads have work while a batch is
# committed.
make_store "$work/template" 1500
chown -R "$uid:$uid" "$work/template"
cp -a "$work/template" "$work/reference"
(cd "$work/reference" && "$mbxconv" >"$work/reference.out") || fail "reference run failed"

# The run asks for 4 rewriting and 16 closing threads besides its main
# thread: a limit of 1 lets none start, 3 two, 20 all but the last.
for limit in 1 3 11 20; do
  rm -rf "$work/store" && cp -a "$work/template" "$work/store"
  # LeakSanitizer's check at the end needs a thread of its own.
  (cd "$work/store" &&
    as_account "$uid" "$uid" \
      env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" prlimit --nproc="$limit" "$mbxconv" >"$work/out" 2>"$work/err")
  status=$?
  [ "$status" = 0 ] || fail "limit $limit: status $status: $(cat "$work/err")"
  [ -s "$work/err" ] && fail "limit $limit: it said: $(cat "$work/err")"
  cmp -s "$work/out" "$work/reference.out" || fail "limit $limit: other progress lines"
  same_big_stores "$work/store" "$work/reference" ||
    fail "limit $limit: the store differs from one uninterrupted run"
  ls "$work/store/pms/mail" | grep -q 't\$\$$' && fail "limit $limit: temporary texts left"
done

for who in group owner; do
  rm -rf "$work/store" && cp -a "$work/template" "$work/store"
  f=pms/mail/msg00007.txt
  if [ $who = group ]; then chgrp $((uid + 1)) "$work/store/$f"; else chown $((uid + 1)) "$work/store/$f"; fi
  cp -a "$work/store" "$work/before"
  run_as "$uid" "$uid" "$work/store"
  [ "$status" = 1 ] || fail "another $who: status $status"
  [[ $err =~ ^"error : cannot keep its $who, "(user|group)" $((uid + 1)), of '$f': run mbxconv as root or as the owner of the store"$ ]] ||
    fail "another $who: stderr '$err'"
  diff -r "$work/before" "$work/store" >/dev/null || fail "another $who: the store changed"
  rm -rf "$work/before"
done

echo "-- a read-only index, killed after its first progress line"
rm -rf "$work/store" && cp -a "$work/template" "$work/store"
chmod 0444 "$work/store/pms/rbxpms.idx"
rm -f "$work/progress" && mkfifo "$work/progress"
(cd "$work/store" && as_account "$uid" "$uid" "$mbxconv" >"$work/progress" 2>/dev/null) &
killed=$!
exec 3<"$work/progress"
read -r _ <&3
signal_child KILL "$killed"
wait "$killed" 2>/dev/null
exec 3<&-
[ -e "$work/store/pms/rbxpms.i\$\$" ] || fail "read-only index: the run was not interrupted"
run_as "$uid" "$uid" "$work/store"
[ "$status" = 0 ] || fail "read-only index: rerun status $status: $err"
[ "$(stat -c %a "$work/store/pms/rbxpms.idx")" = 444 ] || fail "read-only index: mode $(stat -c %a "$work/store/pms/rbxpms.idx")"
chmod 0644 "$work/store/pms/rbxpms.idx" "$work/reference/pms/rbxpms.idx"
same_big_stores "$work/store" "$work/reference" || fail "read-only index: the store differs from one run's"

finish
