#!/usr/bin/env bash
# The shipped ESC/P2 profile against a decoder written elsewhere: netpbm's
# escp2topbm must turn rasprint's stream of the sample page back into
# exactly the page, -I into the inverted page (pnminvert) and -R into the
# mirrored page (pamflip -lr). Pixels are compared after pnmtopnm writes
# every image with the same raw header. escp2topbm reads only the ESC .
# bands (their header gives compression, resolution, rows and width; the
# width must not change) and ignores every other byte, so the vertical
# moves between bands are not checked here.
# Usage: escp2topbm_test.sh RASPRINT PROFILES_DIR MAKE_TEST_PAGE
set -u
rasprint_built=$1
profiles=$2
make_test_page=$3
source "$(dirname "$0")/test_lib.sh"
needs netpbm escp2topbm pnminvert pamflip pnmtopnm
scratch || exit 1
fifo_printer
program "$rasprint_built" "$profiles/escp2.cfg"
print_to_fifo prog/rasprint.printer
"$make_test_page" page.fax || { echo "FAIL: no sample page"; exit 1; }
rows=$(( $(stat -c %s page.fax) / 80 ))
{ printf 'P4\n640 %d\n' "$rows"; cat page.fax; } > page.pbm

# check NAME EXPECTED_PBM_COMMAND [OPTIONS...]
check() {
  local name=$1 expected=$2
  shift 2
  capture printed.bin prog/rasprint page.fax "$@"
  [ "$status" = 0 ] || fail "$name: rasprint exit $status ($message)"
  if ! escp2topbm printed.bin 2>decode.err | pnmtopnm > decoded.pbm; then
    fail "$name: escp2topbm refused the stream: $(cat decode.err)"
    return
  fi
  [ -s decode.err ] && fail "$name: escp2topbm warned: $(cat decode.err)"
  eval "$expected" < page.pbm | pnmtopnm > expected.pbm
  cmp -s expected.pbm decoded.pbm || fail "$name: decoded page differs ($(pamfile decoded.pbm))"
}
check "plain" "cat"
check "-I" "pnminvert" -I
check "-R" "pamflip -lr" -R
check "-I -R" "pamflip -lr | pnminvert" -I -R

# A short last row: the printer receives it completed with white.
{ cat page.fax; head -c 40 page.fax; } > short.fax
capture printed.bin prog/rasprint short.fax
[ "$status" = 0 ] || fail "short row: rasprint exit $status ($message)"
{ printf 'P4\n640 %d\n' $((rows + 1)); cat short.fax; head -c 40 /dev/zero; } > expected.pbm
escp2topbm printed.bin 2>/dev/null | pnmtopnm | cmp -s expected.pbm - ||
  fail "short row: decoded page differs"

finish "ESC/P2 profile: escp2topbm gives back the page, -I and -R"
