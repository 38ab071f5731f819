#!/usr/bin/env bash
# One run at a time: while a first mbxconv is stopped (SIGSTOP) in the
# middle of a store, a second one refuses with one line and changes
# nothing; after SIGCONT the first finishes, and the store is exactly that
# of one run, with nothing of the lock left in it.
# Usage: lock_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

make_store "$work/store" 3000
cp -a "$work/store" "$work/reference"
run "$work/reference"
[ "$status" = 0 ] || fail "reference run: status $status ($err)"

start_stopped "$work/store" || fail "the first run did not stop (first line '$first_line')"

echo "-- a second run while the first is stopped"
cp -a "$work/store" "$work/during"
run "$work/store"
[ "$status" = 1 ] || fail "second run: status $status"
[ -z "$out" ] || fail "second run: stdout '$out'"
[ "$err" = "error : cannot upgrade 'pms': another mbxconv is upgrading this store" ] ||
  fail "second run: stderr '$err'"
diff -r "$work/during" "$work/store" >/dev/null || fail "second run changed the store"

echo "-- the first run goes on"
finish_first
[ "$status" = 0 ] || fail "first run: status $status ($(cat "$work/first.err"))"
[ "$lines" = 3000 ] || fail "first run: $lines progress lines"
same_big_stores "$work/store" "$work/reference" || fail "first run: store differs from one run's"

echo "-- a later run"
run "$work/store"
[ "$status" = 0 ] && [[ $err == *"already at version 1.42"* ]] ||
  fail "later run: status $status, '$err'"

finish
