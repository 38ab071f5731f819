# What the tests of printing through CUPS share, sourced after
# test_cupsd.sh:
#
#   cups_print_setup PROGRAM PROFILES_DIR MAKE_TEST_PAGE || exit 1
#
# counts failures (fail MESSAGE), works in a scratch directory of its own,
# removed with the server at the end, and puts there a copy of the program
# in prog/ with the PCL 5 profile and its own rasprint.printer (written by
# printer LINE), the sample page page.fax and the long page long.fax, and
# gives the helpers of fifo_printer.sh (page_as). device_stream OUT PAGE
# [OPTIONS...] writes to OUT the stream a device gets for PAGE; stop_print
# stops a print in the middle of the page.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cups_print_setup() {
  work=$(mktemp -d) || return 1
  trap 'cupsd_stop; rm -rf "$work"' EXIT
  cd "$work" || return 1
  mkdir prog
  cp "$1" prog/rasprint || return 1
  cp "$2/pcl5.cfg" prog/rasprint.cfg || return 1
  "$3" page.fax || { echo "FAIL: no sample page"; return 1; }
  # 32,767 rows, the most a page had.
  local rows=$(($(stat -c %s page.fax) / 80)) i
  for ((i = 0; i * rows < 32767; i++)); do cat page.fax; done |
    head -c $((32767 * 80)) > long.fax
  source "$here/fifo_printer.sh"
}

# Each write to the server slowed down to a tenth of a second, so that a
# stop or a fault comes in the middle of the page. LeakSanitizer cannot
# run under ptrace.
slowed_writes=(-e trace=sendto -e inject=sendto:delay_enter=100000)
traced_asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# stop_print PTY_RUN KEYS: prints long.fax on a terminal of its own, its
# writes to the server slowed, and stops it in the middle, however fast
# the machine: a key is typed before the first row and waits in the
# terminal; Ctrl-C is typed once the server holds 300 KB of the page, with
# seconds of slowed writes to go. Sets status, message and sends (the
# writes to the server).
stop_print() {
  local pty_run=$1 keys=$2 watcher="" timing=(-b)
  rm -f "$work/typed"
  if [ "$keys" = $'\003' ]; then
    until [ -n "$(find "$cupsd_dir/spool" -maxdepth 1 -name '????????' -size +300k 2>/dev/null)" ]; do
      sleep 0.05
    done && : > "$work/typed" &
    watcher=$!
    timing=(-f "$work/typed")
  fi
  message=$(ASAN_OPTIONS=$traced_asan_options "$pty_run" "${timing[@]}" "$keys" \
    strace "${slowed_writes[@]}" -o "$work/trace" prog/rasprint long.fax 2>&1)
  status=$?
  if [ -n "$watcher" ]; then
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
  fi
  sends=$(grep -c '^sendto' "$work/trace")
}

printer() { printf '# the printer\n%s\n' "$1" > prog/rasprint.printer; }

# Through a FIFO, as to a printer port.
device_stream() {
  local out=$1 page=$2 reader
  shift 2
  rm -f fifo
  mkfifo fifo
  cat fifo > "$out" &
  reader=$!
  printer "$work/fifo"
  prog/rasprint "$page" "$@" </dev/null || fail "printing to a FIFO $*: exit $?"
  wait "$reader"
}
