#!/usr/bin/env bash
# One run at a time: while a first mbxconv is stopped (SIGSTOP) in the
# middle of a store, a second one refuses with one line and changes
# nothing; after SIGCONT the first finishes, and the store is exactly that
# of one run, with nothing of the lock left in it.
# Usage: lock_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

first=
stop_first() {
  if [ -n "$first" ]; then
    kill -CONT "$first" 2>/dev/null
    kill "$first" 2>/dev/null
    wait "$first" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop_first EXIT

make_big_store "$work/store" 3000
cp -a "$work/store" "$work/reference"
run "$work/reference"
[ "$status" = 0 ] || fail "reference run: status $status ($err)"

# The first run's progress lines go through a pipe: it is stopped as soon
# as it has printed its first one, far from its end.
mkfifo "$work/progress"
(cd "$work/store" && exec "$mbxconv" >"$work/progress" 2>"$work/first.err") &
first=$!
exec 3<"$work/progress"
read -r line <&3
kill -STOP "$first"
for ((i = 0; i < 500; i++)); do
  [ "$(cut -d' ' -f3 "/proc/$first/stat" 2>/dev/null)" = T ] && break
  sleep 0.01
done
[ "$(cut -d' ' -f3 "/proc/$first/stat" 2>/dev/null)" = T ] ||
  fail "the first run did not stop (first line '$line')"

echo "-- a second run while the first is stopped"
cp -a "$work/store" "$work/during"
run "$work/store"
[ "$status" = 1 ] || fail "second run: status $status"
[ -z "$out" ] || fail "second run: stdout '$out'"
[ "$err" = "error : cannot upgrade 'pms': another mbxconv is upgrading this store" ] ||
  fail "second run: stderr '$err'"
diff -r "$work/during" "$work/store" >/dev/null || fail "second run changed the store"

echo "-- the first run goes on"
kill -CONT "$first"
lines=$( (echo "$line"; cat <&3) | wc -l)
exec 3<&-
wait "$first"
status=$?
first=
[ "$status" = 0 ] || fail "first run: status $status ($(cat "$work/first.err"))"
[ "$lines" = 3000 ] || fail "first run: $lines progress lines"
same_big_stores "$work/store" "$work/reference" || fail "first run: store differs from one run's"

echo "-- a later run"
run "$work/store"
[ "$status" = 0 ] && [[ $err == *"already at version 1.42"* ]] ||
  fail "later run: status $status, '$err'"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all passed"
