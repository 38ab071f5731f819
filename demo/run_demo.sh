#!/usr/bin/env bash
# The demo: installs the build into a staging prefix, upgrades the sample
# mailbox store with mbxconv, and prints the sample fax page with rasprint
# into the build's printer file, leaving pictures of what was printed.
# Usage: run_demo.sh BUILD_DIR CMAKE MAKE_TEST_PAGE PRINTER_DEVICE MAKE_STORE
set -euo pipefail
export LC_ALL=C
build=$1
cmake=$2
make_test_page=$3
device=$4
make_store=$5

case "$device" in
  /dev/*)
    echo "This build prints to $device, a real printer. The demo prints into a" >&2
    echo "file: run it with 'cmake --workflow --preset demo'." >&2
    exit 1 ;;
esac

stage=$build/demo-stage
out=$build/demo-output
rm -rf "$stage" "$out"
mkdir -p "$out"
"$cmake" --install "$build" --prefix "$stage" > "$out/install.log"

heading() { printf '\n== %s ==\n\n' "$1"; }
indent() { sed 's/^/    /'; }

# field FILE OFFSET WIDTH: a zero-terminated text field of a record.
field() { tail -c +$(($2 + 1)) "$1" | head -c "$3" | tr '\0' '\n' | head -n 1; }
# u16 FILE OFFSET: a little-endian 16-bit number.
u16() {
  local bytes
  read -r -a bytes <<< "$(tail -c +$(($2 + 1)) "$1" | head -c 2 | od -An -tu1)"
  echo $((bytes[0] + 256 * bytes[1]))
}
# Message lines as they are: ^M is a carriage return, ^Z the end marker.
show_message() { cat -v "$1" | head -n 6 | cut -c 1-100 | indent; echo; }
# The length of every line, without its line break.
line_lengths() { tr -d '\r\032' < "$1" | awk '{ printf "%d ", length($0) }'; }

heading "mbxconv: upgrade a mailbox store to layout 1.42"
mkdir -p "$out/station"
"$make_store" "$out/station" sample
pms=$out/station/pms
echo "Sample store (make_store sample, mbxconv/old_store.cc): $pms"
echo "System record: $(od -An -tx1 "$pms/rbxpms.sys" | xargs) ($(stat -c %s "$pms/rbxpms.sys") bytes)"
echo "Index: $(( $(stat -c %s "$pms/rbxpms.idx") / 180 )) records of 180 bytes"
echo
echo "Message 12 before (^M = CR, ^Z = end marker, M- = byte above 127):"
show_message "$pms/mail/msg00012.txt"
echo "Message 40 before: line lengths $(line_lengths "$pms/mail/msg00040.txt")"
echo
# What the upgrade would do, asked first: it changes nothing.
echo "\$ cd $out/station && mbxconv --check"
status=0
(cd "$out/station" && "$stage/bin/mbxconv" --check) 2>&1 | indent || status=$?
echo "exit status $status"
[ "$status" = 0 ] || exit 1
echo
echo "\$ cd $out/station && mbxconv"
status=0
(cd "$out/station" && "$stage/bin/mbxconv") 2>&1 | indent || status=$?
echo "exit status $status"
[ "$status" = 0 ] || exit 1
echo
echo "System record: $(od -An -tx1 "$pms/rbxpms.sys" | xargs) ($(stat -c %s "$pms/rbxpms.sys") bytes, version 142)"
echo "Index: $(( $(stat -c %s "$pms/rbxpms.idx") / 200 )) records of 200 bytes:"
{
  printf '%-8s %-21s %s\n' number mid subject
  for ((offset = 0; offset < $(stat -c %s "$pms/rbxpms.idx"); offset += 200)); do
    printf '%-8s %-21s %s\n' "$(u16 "$pms/rbxpms.idx" $((offset + 4)))" \
      "$(field "$pms/rbxpms.idx" $((offset + 179)) 21)" \
      "$(field "$pms/rbxpms.idx" $((offset + 98)) 81)"
  done
} | indent
echo
echo "Message 12 after:"
show_message "$pms/mail/msg00012.txt"
echo "Message 40 after: line lengths $(line_lengths "$pms/mail/msg00040.txt")(the header first)"

heading "rasprint: print a fax page"
page=$out/page.fax
"$make_test_page" "$page"
echo "Sample page (tools/make_test_page): $page"
echo "  $(( $(stat -c %s "$page") / 80 )) rows of 640 pixels, $(stat -c %s "$page") bytes"
echo "Printer: the file $device (RASPRINT_PRINTER_DEVICE of this build)"
echo

# print PROGRAM OPTIONS...: one print of the page into the printer file.
print() {
  local program=$1
  shift
  : > "$device"  # rasprint never creates the printer device
  "$program" "$page" "$@"
}

installed=unknown
for cfg in "$stage"/share/rasprint/profiles/*.cfg; do
  cmp -s "$cfg" "$stage/lib/rasprint/rasprint.cfg" && installed=$(basename "$cfg")
done
print "$stage/bin/rasprint"
cp "$device" "$out/page.printed"
echo "\$ rasprint $page"
echo "  through the installed rasprint.cfg ($installed): $(stat -c %s "$out/page.printed") bytes to the printer,"
echo "  beginning $(head -c 22 "$out/page.printed" | od -An -c | tr -s ' \n' ' ' | sed 's/^ //')..."
echo "  saved as $out/page.printed"
echo

# The other shipped profiles: rasprint reads rasprint.cfg beside its program.
for profile in raw escp2; do
  mkdir -p "$out/rasprint-$profile"
  cp "$stage/lib/rasprint/rasprint" "$out/rasprint-$profile/"
  cp "$stage/share/rasprint/profiles/$profile.cfg" "$out/rasprint-$profile/rasprint.cfg"
done

echo "Pictures of what rasprint sent through the raw profile (only the raster"
echo "bytes), made into images with rasprint-preview:"
pictures=()
for variant in normal:page -I:page-inverted -R:page-mirrored; do
  option=${variant%%:*}
  name=${variant#*:}
  if [ "$option" = normal ]; then print "$out/rasprint-raw/rasprint"
  else print "$out/rasprint-raw/rasprint" "$option"; fi
  "$stage/bin/rasprint-preview" "$device" "$out/$name.pbm"
  picture=$out/$name.pbm
  if command -v pnmtopng > /dev/null; then
    pnmtopng "$out/$name.pbm" > "$out/$name.png" 2>/dev/null
    picture=$out/$name.png
  fi
  pictures+=("$picture")
  printf '  %-7s %s\n' "$option" "$picture"
done

if command -v escp2topbm > /dev/null; then
  print "$out/rasprint-escp2/rasprint"
  cp "$device" "$out/page.escp2"
  if escp2topbm "$out/page.escp2" 2>/dev/null | cmp -s - "$out/page.pbm"; then
    echo
    echo "Through the ESC/P2 profile: $out/page.escp2;"
    echo "netpbm's escp2topbm decodes it into the same picture."
  else
    echo "ESC/P2: escp2topbm does not give back the page" >&2
    exit 1
  fi
fi

command -v pnmtopng > /dev/null || echo "(PBM pictures: install netpbm for PNG ones and the ESC/P2 decoding.)"

heading "done"
echo "Open the pictures in any image viewer:"
printf '  %s\n' "${pictures[@]}"
