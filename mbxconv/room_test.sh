#!/usr/bin/env bash
# mbxconv on a small ext4 file system of its own, loop-mounted: a store the
# free room cannot take is refused before anything changes, and a disk that
# another program fills during the run ends it naming the message file
# whose write failed first, with no temporary text left; a rerun after room is
# freed finishes the store. Needs root and a loop device (skipped
# otherwise).
# Usage: room_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

need_root_and "cannot mount a file system" mkfs.ext4 losetup mount umount

mnt=$work/mnt
loop_mount 48M "$mnt" || { echo "cannot loop-mount an ext4; skipped"; exit 77; }

free_bytes() { df --output=avail -B1 "$mnt" | tail -n 1 | tr -d ' '; }
# Takes all free room but |1| bytes.
fill_but() {
  rm -f "$mnt/fill"
  local room
  room=$(($(free_bytes) - $1))
  [ "$room" -gt 0 ] && fallocate -l "$room" "$mnt/fill"
}

make_store "$work/template" 3000
cp -a "$work/template" "$work/reference"
run "$work/reference"
[ "$status" = 0 ] || fail "reference run: status $status ($err)"

echo "-- too little room: refused before any change"
cp -a "$work/template" "$mnt/store"
fill_but $((256 * 1024))
run "$mnt/store"
[ "$status" = 1 ] || fail "short: status $status"
[ -z "$out" ] || fail "short: stdout '$out'"
[[ $err =~ ^"error : cannot upgrade 'pms': its file system has "([0-9]+)" KB free, the upgrade needs "([0-9]+)" KB"$ ]] ||
  fail "short: stderr '$err'"
[ "${BASH_REMATCH[1]:-0}" -lt "${BASH_REMATCH[2]:-0}" ] || fail "short: free not below need: '$err'"
diff -r "$work/template" "$mnt/store" >/dev/null || fail "short: the store changed"
rm "$mnt/fill"
run "$mnt/store"
[ "$status" = 0 ] || fail "short, then room: status $status ($err)"
same_big_stores "$mnt/store" "$work/reference" || fail "short, then room: store differs from one run's"
rm -rf "$mnt/store"

echo "-- the mail directory on another, fuller disk: its room checked there"
cp -a "$work/template" "$work/linked"
mv "$work/linked/pms/mail" "$mnt/mail"
ln -s "$mnt/mail" "$work/linked/pms/mail"
cp -a "$mnt/mail" "$work/mail.before"
fill_but $((256 * 1024))
run "$work/linked"
[ "$status" = 1 ] || fail "mail disk: status $status"
[[ $err =~ ^"error : cannot upgrade 'pms': the file system of 'pms/mail' has "([0-9]+)" KB free, the upgrade needs "([0-9]+)" KB"$ ]] ||
  fail "mail disk: stderr '$err'"
diff -r "$work/mail.before" "$mnt/mail" >/dev/null || fail "mail disk: the messages changed"
cmp -s "$work/template/pms/rbxpms.sys" "$work/linked/pms/rbxpms.sys" || fail "mail disk: the store changed"
rm "$mnt/fill"
run "$work/linked"
[ "$status" = 0 ] || fail "mail disk, then room: status $status ($err)"
rm "$work/linked/pms/mail" && mv "$mnt/mail" "$work/linked/pms/mail"
same_big_stores "$work/linked" "$work/reference" || fail "mail disk, then room: store differs from one run's"
rm -rf "$work/linked" "$work/mail.before"

echo "-- the disk filled by another writer during the run"
cp -a "$work/template" "$mnt/store"
start_stopped "$mnt/store" || fail "full: the first run did not stop"
fill_but 0
# What little the reserve leaves: taken a block at a time.
dd if=/dev/zero of="$mnt/fill.rest" bs=4k 2>/dev/null
finish_first
err=$(cat "$work/first.err")
[ "$status" = 1 ] || fail "full: status $status ($err)"
err_line=$(head -n 1 <<<"$err")
# Where the run stood when the disk filled: rewriting a text, or appending
# the rewritten batch's records to the journal.
[[ $err_line =~ ^"error : cannot "(write|create)" 'pms/"(mail/msg[0-9]{5}.t|rbxpms.i)"\$\$': No space left on device"$ ]] ||
  fail "full: first error line '$err_line'"
left=$(cd "$mnt/store" && find . -name '*.t$$')
[ -z "$left" ] || fail "full: temporary texts left: $left"
rm -f "$mnt/fill" "$mnt/fill.rest"
run "$mnt/store"
[ "$status" = 0 ] || fail "full, then room: status $status ($err)"
same_big_stores "$mnt/store" "$work/reference" || fail "full, then room: store differs from one run's"

finish
