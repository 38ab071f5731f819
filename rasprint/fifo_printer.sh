# Shell helper for the tests that check what rasprint sends, whatever
# printer the build has: the copy of the program under test prints into a
# FIFO that its own rasprint.printer names, and a reader keeps what arrives.
# Also gives a page in each way a user may hand it over (page_as).
# Sourced after $work (a scratch directory) is set.

fifo_printer=$work/printer.fifo
mkfifo "$fifo_printer" || { echo "FAIL: cannot make $fifo_printer"; exit 1; }

# print_to_fifo FILE: makes FILE, a rasprint.printer, name the FIFO.
print_to_fifo() {
  printf '%s\n' "$fifo_printer" > "$1"
}

# capture OUT COMMAND...: runs COMMAND with standard input from /dev/null
# while a reader copies what arrives on the FIFO into OUT; leaves status and
# message (COMMAND's standard output and error).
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
# page piped in), stdin (/dev/stdin, a pipe), or fifo (a FIFO named as the page,
# its writer opening it only after a moment and writing it in two parts,
# the first ending inside a row).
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
      kill "$writer" 2>/dev/null
      wait "$writer" 2>/dev/null
      return "$status" ;;
  esac
}
