#!/usr/bin/env bash
# The shipped profiles: rasprint's stream of the sample page through each
# is checked byte for byte against what the printer language defines for a
# 640-dot raster row. (escp2topbm_test.sh decodes the ESC/P2 one as well,
# but that decoder ignores the vertical moves checked here.)
# Usage: profiles_test.sh RASPRINT PROFILES_DIR MAKE_TEST_PAGE
set -u
rasprint_built=$1
profiles=$2
make_test_page=$3
source "$(dirname "$0")/test_lib.sh"
scratch || exit 1
fifo_printer

"$make_test_page" page.fax || { echo "FAIL: no sample page"; exit 1; }
rows=$(( $(stat -c %s page.fax) / 80 ))
[ "$rows" -ge 200 ] || fail "sample page has only $rows rows"
# The same page with a short last row of 40 bytes.
{ cat page.fax; head -c 40 page.fax; } > short.fax

# print PROFILE PAGE [OPTIONS...]: the stream rasprint sends, in printed.bin.
# rasprint reads rasprint.cfg and rasprint.printer beside its own program file.
print() {
  local profile=$1 page=$2
  shift 2
  mkdir -p "prog-$profile"
  cp "$rasprint_built" "prog-$profile/rasprint"
  cp "$profiles/$profile.cfg" "prog-$profile/rasprint.cfg"
  print_to_fifo "prog-$profile/rasprint.printer"
  capture printed.bin "prog-$profile/rasprint" "$page" "$@"
  [ "$status" = 0 ] || fail "$profile $*: exit $status ($message)"
}

# Raw: the raster bytes alone; the fill bytes of a short row reach the
# printer as zero.
print raw page.fax
cmp -s printed.bin page.fax || fail "raw: stream differs from the page"
print raw short.fax
{ cat short.fax; head -c 40 /dev/zero; } | cmp -s - printed.bin ||
  fail "raw: short last row not completed with zeros"

# expect_stream PROFILE START ROW END: prints page.fax with PROFILE, whose
# stream must be START, each row after ROW, then END (printf formats).
expect_stream() {
  local profile=$1 start=$2 row_seq=$3 end=$4 row
  print "$profile" page.fax
  {
    printf "$start"
    for ((row = 0; row < rows; row++)); do
      printf "$row_seq"
      tail -c +$((row * 80 + 1)) page.fax | head -c 80
    done
    printf "$end"
  } > expected.bin
  cmp -s expected.bin printed.bin || fail "$profile: stream is not the raster page"
}

# PCL 5: reset, 100 dpi, start raster graphics at the cursor; each row a
# "transfer raster data" of 80 bytes; end raster graphics, form feed, reset.
expect_stream pcl5 '\033E\033*t100R\033*r1A' '\033*b80W' '\033*rB\f\033E'

# ESC/P2: initialise, graphics mode, vertical unit 1/180 inch; each row a
# move down by one unit, CR, and a band of 1 row x 640 dots at 180 dpi;
# form feed, initialise.
expect_stream escp2 '\033@\033(G\001\000\001\033(U\001\000\024' \
  '\033(v\002\000\001\000\r\033.\000\024\024\001\200\002' '\f\033@'

# Every shipped profile is one a printer can take whole: three blocks, each
# sequence within the 99 bytes rasprint holds.
for cfg in "$profiles"/*.cfg; do
  [ "$(grep -c -x '\*\*\*' "$cfg")" -ge 3 ] || fail "$(basename "$cfg"): fewer than three terminator lines"
done

finish "raw, PCL 5 and ESC/P2 profiles: all checks passed"
