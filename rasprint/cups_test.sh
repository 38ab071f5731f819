#!/usr/bin/env bash
# rasprint printing to CUPS queues named in rasprint.printer, against a
# private cupsd with raw queues that capture each job: the job holds the
# stream a device gets, however the page is handed over, a class of raw
# queues gets it too, a key or Ctrl-C on the terminal still ends the
# page, and a missing queue, a server that cannot be reached, a refused
# write (no job left) and a missing libcups each end with one message.
# Usage: cups_test.sh PROGRAM PROFILES_DIR MAKE_TEST_PAGE PTY_RUN
set -u
program=$1
profiles=$2
make_test_page=$3
pty_run=$4
source "$(dirname "$0")/test_lib.sh"
cupsd_available || exit 77
cups_print_setup "$program" "$profiles" "$make_test_page" || exit 1

needs strace strace
device_stream device.plain page.fax
device_stream device.mirrored page.fax -I -R
device_stream device.long long.fax
[ "$(stat -c %s device.plain)" -gt 1000 ] || fail "the device stream is too short"

# Reached over IPP on the loopback too, as another server would be.
port=$(cupsd_free_port) || { echo "FAIL: no free port"; exit 1; }
CUPSD_CONF="Listen 127.0.0.1:$port" cupsd_start "$work" || exit 1
cupsd_add_raw_queue office "$work/office.out" || exit 1
job=0
# print_to PRINTER [OPTIONS...]: prints page.fax; sets status and message.
print_to() {
  printer "$1"
  shift
  rm -f office.out
  message=$(prog/rasprint page.fax "$@" 2>&1 </dev/null)
  status=$?
}
# expect_job DESCRIPTION EXPECTED_STREAM: the next job was printed whole.
expect_job() {
  job=$((job + 1))
  cupsd_wait_idle || fail "$1: the job did not finish"
  cmp -s "$2" office.out || fail "$1: the job differs from $2 ($(cmp "$2" office.out 2>&1))"
  cupsd_job_log "$job" | grep -qx 'Job completed.' ||
    fail "$1: job $job did not complete: $(cupsd_job_log "$job" | xargs)"
}

print_to cups:office
[ "$status" = 0 ] && [ -z "$message" ] || fail "cups:office: status $status, said '$message'"
expect_job "the page through CUPS" device.plain
[ "$(cupsd_job_title "$job")" = page.fax ] ||
  fail "the job is titled '$(cupsd_job_title "$job")', not after the page"
print_to ' cups: office ' -I -R
[ "$status" = 0 ] || fail "cups:office -I -R: status $status, said '$message'"
expect_job "-I -R through CUPS" device.mirrored

# The page piped in, from /dev/stdin or a FIFO: the same job.
printer cups:office
for form in "${page_forms[@]}"; do
  for options in "" "-I -R"; do
    rm -f office.out
    # shellcheck disable=SC2086 # the options are words
    message=$(page_as "$form" page.fax prog/rasprint $options 2>&1 </dev/null); status=$?
    [ "$status" = 0 ] && [ -z "$message" ] || fail "page as $form $options: status $status, said '$message'"
    expect_job "page as $form $options" "$([ -n "$options" ] && echo device.mirrored || echo device.plain)"
  done
done

# A class of raw queues is a raw queue.
cupsd_add_raw_queue second "$work/second.out" || exit 1
lpadmin -p office -c pair && lpadmin -p second -c pair && cupsenable pair && cupsaccept pair ||
  fail "no class pair"
rm -f second.out
print_to cups:pair
[ "$status" = 0 ] && [ -z "$message" ] || fail "cups:pair: status $status, said '$message'"
job=$((job + 1))
cupsd_wait_idle || fail "class: the job did not finish"
cat office.out second.out 2>/dev/null | cmp -s device.plain - ||
  fail "class of raw queues: the job is not the device stream"

# cups: alone is the default destination.
print_to cups:
[ "$status" = 1 ] && [ "$message" = "error : cannot open 'cups:': No default destination." ] ||
  fail "cups: without a default destination: status $status, said '$message'"
lpadmin -d office
print_to cups:
[ "$status" = 0 ] || fail "cups: status $status, said '$message'"
expect_job "the default destination" device.plain

# A remote queue, which CUPS forwards to the raw queue office on the
# server at the port (this one), gets the device stream too: CUPS calls it
# a "Remote Printer", and the server behind it tells.
lpadmin -p near -E -v "ipp://127.0.0.1:$port/printers/office" 2>/dev/null ||
  fail "no remote queue near"
lpoptions -p near | grep -q "printer-make-and-model='Remote Printer'" ||
  fail "near is not a remote queue: $(lpoptions -p near)"
lpstat -h "127.0.0.1:$port" -v office >/dev/null 2>&1 || fail "the port is not this server's"
rm -f office.out
print_to cups:near
[ "$status" = 0 ] && [ -z "$message" ] || fail "cups:near: status $status, said '$message'"
job=$((job + 2))  # near's job and the one it forwards to office
cupsd_wait_idle || fail "remote queue: the job did not finish"
cmp -s device.plain office.out || fail "remote queue: the job is not the device stream"

# A key or Ctrl-C in the middle of the long page: whole rows, the end
# sequence, and the document finished, as on a device.
# PCL 5: a start sequence of 14 bytes, rows of 6 + 80, an end of 7.
rows=32767
start_bytes=14 end_bytes=7
[ "$(stat -c %s device.long)" = $((start_bytes + rows * 86 + end_bytes)) ] ||
  fail "the device stream is not $rows PCL 5 rows"
printer cups:office
for stop in key:x:2 ctrl-c:$'\003':130; do
  IFS=: read -r name keys want <<<"$stop"
  rm -f office.out
  stop_print "$pty_run" "$keys"
  [ "$status" = "$want" ] || fail "$name stop: status $status, expected $want ($message)"
  job=$((job + 1))
  cupsd_wait_idle || fail "$name stop: the job did not finish"
  cupsd_job_log "$job" | grep -qx 'Job completed.' || fail "$name stop: job $job did not complete"
  # Start sequence, k whole rows of 6 + 80 bytes, end sequence.
  size=$(stat -c %s office.out 2>/dev/null || echo 0)
  k=$(((size - start_bytes - end_bytes) / 86))
  if [ "$((start_bytes + k * 86 + end_bytes))" != "$size" ] || [ "$k" -lt 1 ] || [ "$k" -ge "$rows" ]; then
    fail "$name stop: $size bytes are not a start, some whole rows and an end"
  else
    echo "$name stop: after $k of $rows rows"
    { head -c $((start_bytes + k * 86)) device.long; tail -c "$end_bytes" device.long; } |
      cmp -s - office.out || fail "$name stop: the $k rows and the end are not the page's"
  fi
done

# A queue that does not exist: one message naming it, nothing queued.
print_to cups:nowhere
[ "$status" = 1 ] && [ "$message" = "error : cannot open 'cups:nowhere': The printer or class does not exist." ] ||
  fail "missing queue: status $status, said '$message'"
[ -z "$(cupsd_job_log $((job + 1)))" ] || fail "missing queue: a job was queued"

# A write that CUPS refuses halfway (a second server, which takes at most
# 10 KB a request): a message, and no job.
cupsd_stop
CUPSD_CONF="MaxRequestSize 10k" cupsd_start "$work/small" || exit 1
cupsd_add_raw_queue office "$work/office.out" || exit 1
print_to cups:office
[ "$status" = 1 ] && [ "$message" = "error : cannot write to 'cups:office': Request Entity Too Large" ] ||
  fail "refused write: status $status, said '$message'"
# The writes slowed, so that the server has answered and closed the
# connection before the last of them: its answer is still the reason.
message=$(ASAN_OPTIONS=$traced_asan_options strace "${slowed_writes[@]}" -o /dev/null \
  prog/rasprint page.fax 2>&1 </dev/null); status=$?
[ "$status" = 1 ] && [ "$message" = "error : cannot write to 'cups:office': Request Entity Too Large" ] ||
  fail "refused write, slowed: status $status, said '$message'"
grep -q 'Request Entity Too Large\|413' "$cupsd_dir/log/error_log" "$cupsd_dir/log/access_log" ||
  fail "refused write: the server did not refuse the request"
[ -z "$(lpstat -W all -o)" ] && [ -z "$(cupsd_job_log 1)" ] || fail "refused write: a job was made"
[ ! -e office.out ] || fail "refused write: the printer got the job"

# The server stopped: one message naming the queue and why.
cupsd_stop
print_to cups:office
case "$message" in
  "error : cannot open 'cups:office': cannot reach the CUPS server $CUPS_SERVER: "*) ;;
  *) fail "stopped server: said '$message'" ;;
esac
[ "$status" = 1 ] || fail "stopped server: status $status"

# A server that cannot be reached, named as it was given, port included,
# and the reason connect() gave.
for entry in "$work/no-such-dir/cups.sock|No such file or directory" \
  "localhost:1|Connection refused"; do
  server=${entry%%|*}
  message=$(CUPS_SERVER=$server prog/rasprint page.fax 2>&1 </dev/null); status=$?
  [ "$status" = 1 ] &&
    [ "$message" = "error : cannot open 'cups:office': cannot reach the CUPS server $server: ${entry#*|}" ] ||
    fail "server $server: status $status, said '$message'"
done

# Without libcups (hidden in a mount namespace of the run's own): one
# message saying so. Printing to a device does not need it.
libcups=$(ldconfig -p | awk '$1 == "libcups.so.2" { print $NF; exit }')
if [ -n "$libcups" ] && unshare -m true 2>/dev/null; then
  printer cups:office
  message=$(unshare -m sh -c 'mount --bind /dev/null "$1" && exec prog/rasprint page.fax' \
    sh "$libcups" 2>&1 </dev/null); status=$?
  [ "$status" = 1 ] || fail "without libcups: status $status"
  case "$message" in
    "error : cannot open 'cups:office': printing to CUPS needs libcups.so.2 (package libcups2): "*) ;;
    *) fail "without libcups: said '$message'" ;;
  esac
else
  echo "no mount namespace here: the run without libcups is skipped"
fi

finish "printing through CUPS: all checks passed"
