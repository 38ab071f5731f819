#!/usr/bin/env bash
# rasprint.printer beside the program names the printer: a FIFO gets the
# stream, a character device is taken, and a file that names no printer,
# names something else, or cannot be read ends the run with one message
# and nothing sent. A key or Ctrl-C on the terminal still ends the page.
# Usage: printer_file_test.sh PROGRAM PTY_RUN
set -u
program=$1
pty_run=$2
source "$(dirname "$0")/test_lib.sh"
scratch || exit 1
printing=""  # a print in the background
on_exit '[ -z "$printing" ] || signal_child TERM "$printing"'
program "$program"
printf "'S'\n***\n***\n'E'\n***\n" > prog/rasprint.cfg
file=$work/prog/rasprint.printer
# A page longer than a pipe holds, sent between a start and an end
# sequence.
rows=5000
head -c $((rows * 80)) /dev/urandom > page.fax
{ printf S; cat page.fax; printf E; } > expected

# fifo_print [RUNNER...]: prints page.fax into a FIFO named by
# rasprint.printer, with comments and blanks around it; sets status and
# message, and the bytes that arrived in got. The FIFO has its reader
# before rasprint starts, and the reader reads only after a moment, or,
# with a RUNNER (pty_run -t typed ...), once it has typed its keys: a
# print too long for the pipe waits in its first write, so that a key or
# Ctrl-C lands halfway through the page, however fast the machine.
fifo_print() {
  local tries
  rm -f fifo got typed
  mkfifo fifo
  printf '# the printer\n\n  \t%s \r\n/dev/null\n' "$work/fifo" > "$file"
  # Opened for reading and writing first, so that opening it for reading
  # does not wait for a writer.
  exec 3<>fifo 4<fifo 3>&-
  "$@" prog/rasprint page.fax >said 2>&1 </dev/null &
  printing=$!
  sleep 0.3
  if [ $# -gt 0 ]; then
    for ((tries = 0; tries < 600; tries++)); do
      [ -e typed ] && break
      sleep 0.05
    done
  fi
  cat <&4 > got
  exec 4<&-
  wait "$printing"
  status=$?
  printing=""
  message=$(cat said)
}
fifo_print
[ "$status" = 0 ] && [ -z "$message" ] || fail "FIFO: status $status, said '$message'"
cmp -s expected got || fail "FIFO: the bytes that arrived are not the page's stream"

# A key, or Ctrl-C: the rows sent so far, whole, then the end sequence.
for stop in key:x:2 ctrl-c:$'\003':130; do
  IFS=: read -r name keys want <<<"$stop"
  fifo_print "$pty_run" -t typed "$keys"
  [ "$status" = "$want" ] || fail "$name stop: status $status, expected $want ($message)"
  size=$(stat -c %s got)
  k=$(((size - 2) / 80))
  if [ "$((2 + k * 80))" != "$size" ] || [ "$k" -lt 1 ] || [ "$k" -ge "$rows" ]; then
    fail "$name stop: $size bytes are not a start, some whole rows and an end"
  else
    echo "$name stop: after $k of $rows rows"
    { head -c $((1 + k * 80)) expected; printf E; } | cmp -s - got ||
      fail "$name stop: the $k rows and the end are not the page's"
  fi
done

# A key or Ctrl-C while the printer's FIFO has no reader yet: a stop,
# quiet, nothing printed.
rm -f lonely.fifo && mkfifo lonely.fifo
printf '%s\n' "$work/lonely.fifo" > "$file"
for stop in key:x:2 ctrl-c:$'\003':130; do
  IFS=: read -r name keys want <<<"$stop"
  message=$(timeout 60 "$pty_run" -w 200 "$keys" prog/rasprint page.fax 2>&1); status=$?
  [ "$status" = "$want" ] && [ -z "$message" ] ||
    fail "$name while the printer waits for a reader: status $status, said '$message'"
done

# A character device is taken as it is.
printf '/dev/null\n' > "$file"
message=$(prog/rasprint page.fax 2>&1 </dev/null); status=$?
[ "$status" = 0 ] && [ -z "$message" ] || fail "/dev/null: status $status, said '$message'"

# Refusals: one message, status 1, nothing opened for writing. The regular
# file is not the build's own printer: it is left as it is. (What a
# rasprint.printer names, and the reasons of one that names no printer, are
# PrinterChoiceTest's.)
echo "a letter" > letter.txt
cases=(
  "/dev/no-such-lp|error : cannot open '/dev/no-such-lp': No such file or directory"
  "$work/letter.txt|error : cannot open '$work/letter.txt': not a character device or FIFO"
  "$work|error : cannot open '$work': Is a directory"
  "lp0|error : cannot open '$file': 'lp0' is neither the absolute path of a device nor cups:QUEUE"
)
for entry in "${cases[@]}"; do
  line=${entry%%|*}
  want=${entry#*|}
  printf '%s\n' "$line" > "$file"
  message=$(timeout 10 prog/rasprint page.fax 2>&1 </dev/null); status=$?
  [ "$status" = 1 ] && [ "$message" = "$want" ] ||
    fail "rasprint.printer '${line:0:40}': status $status, said '${message:0:200}'"
done
[ "$(cat letter.txt)" = "a letter" ] || fail "a regular file named as the printer was changed"
[ ! -e /dev/no-such-lp ] || fail "a missing device was created"

finish "rasprint.printer: all checks passed"
