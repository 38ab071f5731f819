# What the tests of printing through CUPS share, sourced after
# test_cupsd.sh:
#
#   cups_print_setup PROGRAM PROFILES_DIR MAKE_TEST_PAGE || exit 1
#
# counts failures (fail MESSAGE), works in a scratch directory of its own,
# removed with the server at the end, and puts there a copy of the program
# in prog/ with the PCL 5 profile and its own rasprint.printer (written by
# printer LINE), and the sample page page.fax. device_stream OUT
# [OPTIONS...] writes to OUT the stream a device gets for the page.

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
}

printer() { printf '# the printer\n%s\n' "$1" > prog/rasprint.printer; }

# Through a FIFO, as to a printer port.
device_stream() {
  local out=$1 reader
  shift
  rm -f fifo
  mkfifo fifo
  cat fifo > "$out" &
  reader=$!
  printer "$work/fifo"
  prog/rasprint page.fax "$@" </dev/null || fail "printing to a FIFO $*: exit $?"
  wait "$reader"
}
