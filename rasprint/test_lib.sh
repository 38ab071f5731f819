# What rasprint's shell tests share, sourced first:
#
#   source "$(dirname "$0")/test_lib.sh"
#   needs netpbm escp2topbm pamflip     # or exit 77, skipped
#   scratch || exit 1                   # $work, the current directory
#   ... fail MESSAGE ...
#   finish "what passed"
#
# fail counts a failure and says it; finish ends the test, saying what
# passed when nothing failed. scratch makes the scratch directory $work,
# removed at exit after whatever on_exit COMMAND added (the last added
# runs first). The private cupsd of test_cupsd.sh is at hand, and stops at
# exit once started (cupsd_start). The FIFO printer and the ways of
# handing over a page are below.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/test_cupsd.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

finish() {
  [ "$failures" = 0 ] && echo "$*"
  exit $((failures > 0))
}

exit_commands=()
on_exit() { exit_commands+=("$1"); }
run_exit_commands() {
  local i
  for ((i = ${#exit_commands[@]} - 1; i >= 0; i--)); do eval "${exit_commands[i]}"; done
}
# The server first, while its directory is still there.
trap 'cupsd_stop; run_exit_commands' EXIT

scratch() {
  work=$(mktemp -d) || return 1
  on_exit 'rm -rf "$work"'
  cd "$work"
}

# needs PACKAGE TOOL...: skips the test unless every TOOL is installed.
needs() {
  local package=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "no $tool ($package): skipped"; exit 77; }
  done
}

# The FIFO printer: fifo_printer makes $work/printer.fifo, which a
# rasprint.printer written by print_to_fifo FILE names; capture OUT
# COMMAND... runs COMMAND with standard input from /dev/null while a reader
# copies what arrives on the FIFO into OUT, and leaves status and message
# (COMMAND's standard output and error).
fifo_printer() {
  fifo_printer=$work/printer.fifo
  mkfifo "$fifo_printer" || { echo "FAIL: cannot make $fifo_printer"; exit 1; }
}

print_to_fifo() {
  printf '%s\n' "$fifo_printer" > "$1"
}

capture() {
  local out=$1 reader writer
  shift
  cat "$fifo_printer" > "$out" &
  reader=$!
  # Held open for writing across the run, so that the reader has opened
  # the FIFO before the run starts, and ends only once the run has closed
  # it too, or never opened it.
  exec {writer}>"$fifo_printer"
  "$@" {writer}>&- > "$work/said" 2>&1 </dev/null
  status=$?
  exec {writer}>&-
  wait "$reader"
  message=$(cat "$work/said")
}

# The ways a page reaches rasprint, for page_as.
page_forms=(file redirected pipe stdin fifo)

# page_as FORM PAGE PROGRAM [OPTION...]: runs PROGRAM on the page in the
# file PAGE handed over as FORM: file (its name), redirected (- with the
# file as standard input, after a byte read before it), pipe (- with the
# page piped in), stdin (/dev/stdin, a pipe), or fifo (a FIFO named as the
# page, its writer opening it only after a moment and writing it in two
# parts, the first ending inside a row).
page_as() {
  local form=$1 page=$2 program=$3 status writer
  shift 3
  case "$form" in
    file) "$program" "$page" "$@" ;;
    redirected)
      { printf x; cat "$page"; } > "$work/page.after-x"
      { dd bs=1 count=1 status=none >/dev/null; "$program" - "$@"; } < "$work/page.after-x" ;;
    pipe) cat "$page" | "$program" - "$@" ;;
    stdin) cat "$page" | "$program" /dev/stdin "$@" ;;
    fifo)
      rm -f "$work/page.fifo"
      mkfifo "$work/page.fifo" || return 125
      { sleep 0.2; head -c 100 "$page"; sleep 0.2; tail -c +101 "$page"; } \
        > "$work/page.fifo" &
      writer=$!
      "$program" "$work/page.fifo" "$@"
      status=$?
      # A run that never opened the FIFO leaves its writer waiting.
      signal_child TERM "$writer"
      wait "$writer" 2>/dev/null
      return "$status" ;;
  esac
}

# program PROGRAM [PROFILE_FILE]: a copy of PROGRAM in $work/prog, with
# PROFILE_FILE as its rasprint.cfg.
program() {
  mkdir -p "$work/prog"
  cp "$1" "$work/prog/rasprint" || return 1
  [ -z "${2:-}" ] || cp "$2" "$work/prog/rasprint.cfg"
}

# The tests of printing through CUPS: cups_print_setup PROGRAM PROFILES_DIR
# MAKE_TEST_PAGE makes the scratch directory and puts there a copy of the
# program with the PCL 5 profile and its own rasprint.printer (written by
# printer LINE), the sample page page.fax and the long page long.fax.
# device_stream OUT PAGE [OPTIONS...] writes to OUT the stream a device
# gets for PAGE; stop_print stops a print in the middle of the page.
cups_print_setup() {
  scratch || return 1
  program "$1" "$2/pcl5.cfg" || return 1
  "$3" page.fax || { echo "FAIL: no sample page"; return 1; }
  # 32,767 rows, the most a page had.
  local rows=$(($(stat -c %s page.fax) / 80)) i
  for ((i = 0; i * rows < 32767; i++)); do cat page.fax; done |
    head -c $((32767 * 80)) > long.fax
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
    signal_child TERM "$watcher"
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
