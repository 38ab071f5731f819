#!/usr/bin/env bash
# The private cupsd of test_cupsd.sh: it starts, takes a raw queue, passes a
# job of every byte value through byte for byte, and stops.
set -u
source "$(dirname "$0")/test_lib.sh"
cupsd_available || exit 77
scratch || exit 1

cupsd_start "$work" || exit 1
lpstat -r | grep -q 'is running' || fail "lpstat -r: the scheduler is not running"
cupsd_add_raw_queue raw_queue "$work/captured" || exit 1

# Every byte value, CR, LF, NUL, ESC and form feed among them, each many
# times: a raw queue must change none of them.
for ((i = 0; i < 256; i++)); do printf "\\x$(printf %02x "$i")"; done > "$work/bytes"
for i in 1 2 3 4; do cat "$work/bytes"; done > "$work/job"
lp -d raw_queue -o raw "$work/job" >/dev/null || fail "lp -d raw_queue"
cupsd_wait_idle || fail "the job did not finish"
cmp "$work/job" "$work/captured" || fail "the captured job differs from the one sent"

pid=$cupsd_pid
cupsd_stop
signal_child 0 "$pid" && fail "cupsd $pid still runs after cupsd_stop"
lpstat -r 2>/dev/null | grep -q 'is running' && fail "a stopped cupsd still answers"

finish "the private cupsd passed a raw job byte for byte"
