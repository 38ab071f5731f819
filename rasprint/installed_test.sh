#!/usr/bin/env bash
# End-to-end checks of the installed rasprint: messages, exit statuses, and a
# page printed byte for byte, by a copy of the installation whose
# rasprint.printer names a FIFO of the test's own; in a build whose printer
# is a file sink, also what the sink gets.
# Usage: installed_test.sh PREFIX PRINTER_DEVICE VERSION PTY_RUN
set -u
prefix=$1
device=$2
version=$3
pty_run=$4
rasprint=$prefix/bin/rasprint
source "$(dirname "$0")/test_lib.sh"
check() {  # check DESCRIPTION EXPECTED ACTUAL
  [ "$2" = "$3" ] ||
    fail "$(printf '%s\n  expected: %q\n  actual:   %q' "$1" "$2" "$3")"
}
scratch || exit 1
fifo_printer

[ -L "$rasprint" ] || { echo "FAIL: $rasprint is not a symbolic link"; exit 1; }
real_dir=$(dirname "$(readlink -f "$rasprint")")
[ -f "$real_dir/rasprint.cfg" ] || { echo "FAIL: no rasprint.cfg beside the program"; exit 1; }
# Beside the program, links into PREFIX/etc/rasprint, where they are edited;
# the installed rasprint.printer names this build's printer.
for name in rasprint.cfg rasprint.printer; do
  check "$name beside the program" "$(readlink -f "$prefix/etc/rasprint/$name")" \
    "$(readlink -f "$real_dir/$name")"
  case "$(readlink "$real_dir/$name")" in
    /*) check "$name link is relative" "relative" "$(readlink "$real_dir/$name")" ;;
  esac
done
check "installed rasprint.printer" "$device" "$(grep -v '^#' "$real_dir/rasprint.printer" | grep -v '^$' | head -n 1)"

out=$("$rasprint" 2>&1 </dev/null); status=$?
check "usage status" 1 "$status"
check "usage text" "Syntax : RASPRINT <filename> (-I) (-R)" "$(printf '%s\n' "$out" | tail -n 1)"
check "usage title" "RASPRINT V $version - prints a fax page on the printer port" \
  "$(printf '%s\n' "$out" | head -n 1)"

# --help and --version answer on standard output.
for entry in "--help|RASPRINT V $version - prints a fax page on the printer port" \
  "--version|rasprint $version"; do
  out=$("$rasprint" "${entry%%|*}" 2>said </dev/null); status=$?
  check "${entry%%|*} status" 0 "$status"
  check "${entry%%|*} first line" "${entry#*|}" "$(head -n 1 <<<"$out")"
  check "${entry%%|*} says nothing on standard error" "" "$(cat said)"
done
grep -q -- '^  -R ' <<<"$("$rasprint" --help)" || check "--help names -R" "a line on -R" "none"

# A device is no page.
for entry in "/dev/zero|/dev/zero|character" "-|/dev/null|character"; do
  IFS='|' read -r name input kind <<<"$entry"
  out=$("$rasprint" "$name" 2>&1 <"$input"); status=$?
  check "$name from $input status" 1 "$status"
  check "$name from $input message" "error : cannot read '$name': a $kind device, not a page" "$out"
done

out=$("$rasprint" missing.pg -I 2>&1 </dev/null); status=$?
check "missing image status" 1 "$status"
check "missing image message" "error : cannot open 'missing.pg'" "$out"

# A page of two and a half rows.
printf '\x80\x01%078d' 0 > page.bin
printf '\xff%.0s' $(seq 80) >> page.bin
printf '\x0f%.0s' $(seq 40) >> page.bin

# Through the link of a copy of the installation, with the installed
# profile, on the printer its own rasprint.printer names: the page is there.
cp -a "$prefix" copy
print_to_fifo copy/etc/rasprint/rasprint.printer
capture printed.bin copy/bin/rasprint page.bin
check "print with the installed profile" 0 "$status"
check "print with the installed profile is silent" "" "$message"
size=$(stat -c %s printed.bin)
[ "$size" -gt $((3 * 80)) ] || check "installed profile print holds three rows" "> 240 bytes" "$size"

# The exact stream, with a profile of known bytes beside a copy of the
# program (the program finds rasprint.cfg in its own directory).
mkdir prog
cp "$real_dir/rasprint" prog/rasprint
printf "'S'\r\n***\r\n'R',10\r\n***\r\n'E'\r\n***\r\n" > prog/rasprint.cfg
print_to_fifo prog/rasprint.printer
rasprint=$work/prog/rasprint
{
  printf 'S'
  printf 'R\n'; head -c 80 page.bin
  printf 'R\n'; tail -c +81 page.bin | head -c 80
  printf 'R\n'; tail -c +161 page.bin; head -c 40 /dev/zero
  printf 'E'
} > expected.bin
capture printed.bin "$rasprint" page.bin
check "print status" 0 "$status"
check "print is silent" "" "$message"
check "printed stream" "$(od -An -tx1 expected.bin)" "$(od -An -tx1 printed.bin)"

capture printed.bin "$rasprint" page.bin -i -R
check "print -i -R status" 0 "$status"
check "print -i -R length" "$(stat -c %s expected.bin)" "$(stat -c %s printed.bin)"
# Row 0 mirrored and inverted: 0x80 0x01 ... becomes ... 0x7F 0xFE.
check "print -i -R last bytes of row 0" "7f fe" "$(head -c 83 printed.bin | tail -c 2 | od -An -tx1 | xargs)"
cp printed.bin expected-i-r.bin

# The page handed over any other way gets the same bytes, the short last
# row filled alike.
for form in "${page_forms[@]}"; do
  capture printed.bin page_as "$form" page.bin "$rasprint"
  check "page as $form: status" 0 "$status"
  check "page as $form: message" "" "$message"
  check "page as $form: stream" "$(od -An -tx1 expected.bin)" "$(od -An -tx1 printed.bin)"
  capture printed.bin page_as "$form" page.bin "$rasprint" -I -R
  check "page as $form -I -R: stream" "$(od -An -tx1 expected-i-r.bin)" "$(od -An -tx1 printed.bin)"
done

# A key or Ctrl-C while the page's FIFO has no writer yet: a stop, quiet,
# and the printer never opened.
rm -f idle.fifo && mkfifo idle.fifo
for stop in key:x:2 ctrl-c:$'\003':130; do
  IFS=: read -r name keys want <<<"$stop"
  out=$(timeout 60 "$pty_run" -w 200 "$keys" "$rasprint" idle.fifo 2>&1); status=$?
  check "$name while the page waits for its writer: status" "$want" "$status"
  check "$name while the page waits for its writer: message" "" "$out"
done

# A character device gets one write per row (the first with the start
# sequence, the end sequence in a write of its own), so that a key stops
# the paper soon; a file sink gets the stream in one write.
if command -v strace >/dev/null; then
  # trace_print: prints page.bin under strace; sets writes and truncates.
  trace_print() {
    # The leak checker of a sanitized build cannot work under ptrace.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      strace -o trace.log -e trace=write,ftruncate,open,openat "$rasprint" page.bin </dev/null
    status=$?
    writes=$(grep -c '^write(' trace.log)
    truncates=$(grep -cE '^ftruncate\(|O_TRUNC' trace.log)
  }
  echo /dev/null > prog/rasprint.printer
  trace_print
  check "character device: status" 0 "$status"
  check "character device: one write per row and one for the end" 4 "$writes"
  check "character device: not truncated" 0 "$truncates"

  # From a terminal, the keyboard is looked at once a write: a long page
  # into a FIFO in a dozen writes takes a dozen looks, not one a row; a
  # key typed before the first row stops the page after that row, which
  # goes in the one write with the end.
  head -c $((32767 * 80)) /dev/urandom > long.bin
  print_to_fifo prog/rasprint.printer
  for stop in "none||0|11" "key|x|2|1"; do
    IFS='|' read -r name keys want want_writes <<<"$stop"
    capture printed.bin env ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      "$pty_run" -b "$keys" strace -o trace.log -e trace=write,poll,ppoll "$rasprint" long.bin
    check "terminal, $name: status" "$want" "$status"
    writes=$(grep -c '^write(' trace.log)
    looks=$(grep -cE '^p?poll\(' trace.log)
    check "terminal, $name: writes" "$want_writes" "$writes"
    check "terminal, $name: one look at the keyboard a write" "$writes" "$looks"
  done
  check "terminal, key: the first row and the end" 84 "$(stat -c %s printed.bin)"
else
  echo "strace missing: the checks of the writes are skipped"
fi

# The build's own printer, where it is a file sink: the program copy
# without a rasprint.printer prints on the build's default.
rm -f prog/rasprint.printer
case "$device" in
  /dev/*)
    echo "printer device $device is not a file sink: the file sink checks do not apply" ;;
  *)
    # The sink must exist: it is never created.
    rm -f "$device"
    out=$("$rasprint" page.bin 2>&1 </dev/null); status=$?
    check "absent sink status" 1 "$status"
    check "absent sink message" "error : cannot open '$device': No such file or directory" "$out"
    [ -e "$device" ] && check "absent sink stays absent" "" "created"
    # A sink that still holds a longer page is emptied first; an empty one
    # is left as it is.
    head -c 100000 /dev/zero > "$device"
    "$rasprint" page.bin </dev/null; status=$?
    check "print over an old page status" 0 "$status"
    check "print over an old page" "$(od -An -tx1 expected.bin)" "$(od -An -tx1 "$device")"
    # The build's own printer gets the same from a page handed over in
    # any other way.
    for form in "${page_forms[@]}"; do
      page_as "$form" page.bin "$rasprint" -I -R </dev/null; status=$?
      check "page as $form into the sink: status" 0 "$status"
      check "page as $form into the sink" "$(od -An -tx1 expected-i-r.bin)" "$(od -An -tx1 "$device")"
    done
    if command -v strace >/dev/null; then
      : > "$device"
      trace_print
      check "file sink: status" 0 "$status"
      check "file sink: writes" 1 "$writes"
      check "empty file sink: not truncated" 0 "$truncates"
      trace_print
      check "file sink holding a page: truncated" 1 "$truncates"
    fi ;;
esac

finish "all installed-program checks passed"
