# Shell helper for the tests that check what rasprint sends, whatever
# printer the build has: the copy of the program under test prints into a
# FIFO that its own rasprint.printer names, and a reader keeps what arrives.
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
