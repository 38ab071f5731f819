#!/usr/bin/env bash
# The installed rasprint against pages and rasprint.cfg files that a real
# disk can hold: empty, tiny and huge pages, and control-sequence files that
# are empty, unterminated, binary or with very long lines. Each run must end
# (never crash or hang) with the stream or the message the page and the file
# call for.
# Usage: hostile_test.sh PREFIX
set -u
prefix=$1
source "$(dirname "$0")/test_lib.sh"
scratch || exit 1
fifo_printer
# A copy of the real program, so that each case puts its own rasprint.cfg
# beside it, printing into the FIFO.
program "$(readlink -f "$prefix/bin/rasprint")"
print_to_fifo prog/rasprint.printer
stream=$work/stream

# run CFG_FILE PAGE [OPTIONS...]: prints, leaving the stream in $stream;
# sets status and message.
run() {
  cp "$1" prog/rasprint.cfg
  shift
  capture "$stream" timeout 60 prog/rasprint "$@"
}
# expect DESCRIPTION STATUS EXPECTED_STREAM_FILE
expect() {
  [ "$status" = "$2" ] || fail "$1: status $status, expected $2 ($message)"
  [ -z "$message" ] || [ "$2" != 0 ] || fail "$1: printed '$message'"
  cmp -s "$3" "$stream" || fail "$1: stream differs from $3 ($(cmp "$3" "$stream" 2>&1))"
}

printf "'S'\n***\n'R'\n***\n'E'\n***\n" > plain.cfg
printf '***\n***\n***\n' > bare.cfg

# Pages of 0 and 1 bytes.
: > empty.pg
printf 'SE' > want
run plain.cfg empty.pg; expect "empty page" 0 want
printf '\x80' > one.pg
{ printf 'SR\x80'; head -c 79 /dev/zero; printf 'E'; } > want
run plain.cfg one.pg; expect "one-byte page" 0 want
{ printf 'SR'; head -c 79 /dev/zero; printf '\xfeE'; } > want
run plain.cfg one.pg -I -R; expect "one-byte page -I -R" 0 want

# Pages of exactly 32,767 rows and of 40,000 rows (beyond a 16-bit row
# counter) are printed in full. With three empty sequences the stream is
# the page itself.
head -c $((32767 * 80)) /dev/urandom > rows32767.pg
head -c $((40000 * 80)) /dev/urandom > rows40000.pg
run bare.cfg rows32767.pg; expect "32,767 rows" 0 rows32767.pg
run bare.cfg rows40000.pg; expect "40,000 rows" 0 rows40000.pg
run plain.cfg rows40000.pg -I -R
size=$(stat -c %s "$stream")
[ "$status" = 0 ] && [ "$size" = $((2 + 40000 * 81)) ] ||
  fail "40,000 rows -I -R: status $status, $size bytes"
# The last row, inverted and mirrored, closes the stream before 'E'.
reverse_bits() {
  local b=$1 r=0 i
  for i in 0 1 2 3 4 5 6 7; do r=$(((r << 1) | ((b >> i) & 1))); done
  echo $r
}
read -ra last <<<"$(tail -c 80 rows40000.pg | od -An -v -tu1 | tr "\n" " ")"
want_row=""
for ((k = 79; k >= 0; k--)); do
  want_row+=$(printf '%02x' $(($(reverse_bits "${last[k]}") ^ 255)))
done
got_row=$(tail -c 81 "$stream" | head -c 80 | od -An -v -tx1 | tr -d ' \n')
[ "$got_row" = "$want_row" ] || fail "40,000 rows -I -R: last row mirrored and inverted"

# Hostile control-sequence files, each with a page of two rows.
head -c 160 /dev/urandom > two.pg

: > empty.cfg
run empty.cfg two.pg; expect "empty rasprint.cfg" 0 two.pg

printf "27,'E'" > unterminated.cfg  # no line break, no terminator
{ printf '\x1bE'; cat two.pg; } > want
run unterminated.cfg two.pg; expect "unterminated rasprint.cfg" 0 want

printf "1\n***\n2\n***\n3" > short_last.cfg
{ printf '\x01\x02'; head -c 80 two.pg; printf '\x02'; tail -c 80 two.pg; printf '\x03'; } > want
run short_last.cfg two.pg; expect "last block unterminated" 0 want

# 500-byte lines arrive in pieces of 80 characters; a sequence keeps at
# most 99 bytes and the next block still starts in the right place.
{
  printf '1,%.0s' $(seq 250); printf '\n***\n'                      # 500 bytes
  printf "'"; printf 'A%.0s' $(seq 499); printf '\n***\n'          # 500 bytes
  printf '*%.0s' $(seq 500); printf '\n***\n'                      # not a terminator
} > long_lines.cfg
{
  for piece in 1 2; do printf '\x01%.0s' $(seq 40); printf '\x00'; done
  printf '\x01%.0s' $(seq 17)                                      # 99 bytes
  # Row: 79 quoted A, then six pieces read as numbers, 0 each.
  row_seq=$(printf 'A%.0s' $(seq 79))
  printf '%s\0\0\0\0\0\0' "$row_seq"; head -c 80 two.pg
  printf '%s\0\0\0\0\0\0' "$row_seq"; tail -c 80 two.pg
  head -c 7 /dev/zero                                              # 7 pieces
} > want
run long_lines.cfg two.pg; expect "rasprint.cfg with 500-byte lines" 0 want

# Binary junk: every byte value, NULs and commas and quotes among them; a
# 0x1A ends the file, so one junk file has none. Whatever the bytes, three
# sequences of at most 99 bytes frame the rows.
RANDOM=1
for junk in with_eof without_eof; do
  bytes=""
  for ((i = 0; i < 8192; i++)); do
    b=$((RANDOM % 256))
    [ "$junk" = without_eof ] && [ "$b" = 26 ] && b=44
    printf -v hex '\\x%02x' "$b"
    bytes+=$hex
  done
  printf "$bytes" > "$junk.cfg"
  run "$junk.cfg" two.pg
  size=$(stat -c %s "$stream")
  [ "$status" = 0 ] && [ "$size" -ge 160 ] && [ "$size" -le $((160 + 4 * 99)) ] ||
    fail "binary rasprint.cfg ($junk): status $status, $size bytes ($message)"
done

# A rasprint.cfg that opens but cannot be read is an error, and nothing is
# sent.
rm prog/rasprint.cfg
mkdir prog/rasprint.cfg
capture "$stream" timeout 60 prog/rasprint two.pg
rmdir prog/rasprint.cfg
[ "$status" = 1 ] || fail "unreadable rasprint.cfg: status $status"
[ "$message" = "error : cannot read '$work/prog/rasprint.cfg': Is a directory" ] ||
  fail "unreadable rasprint.cfg: message '$message'"
[ ! -s "$stream" ] || fail "unreadable rasprint.cfg: the printer was written"

# A page that opens but cannot be read ends with a message.
mkdir folder.pg
run plain.cfg folder.pg
[ "$status" = 1 ] && [ "${message#error : cannot read }" != "$message" ] ||
  fail "unreadable page: status $status, message '$message'"

finish "all hostile-input checks passed"
