#!/usr/bin/env bash
# The Debian package: cpack builds it from this build, its metadata and
# contents are checked, and the programs run from a scratch root that
# dpkg -x unpacked it into.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR PRINTER_DEVICE DEFAULT_PROFILE
set -u
build=$1
source=$2
device=$3
profile=$4
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "no $tool (packages cmake, dpkg-dev, file): skipped"; exit 77; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
debs=("$work"/out/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"
dpkg-deb -I "$deb" control

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = packet-radio-tools ] || fail "Package: $(field Package)"
[ "$(field Section)" = hamradio ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
field Description | grep -q mbxconv || fail "Description does not name mbxconv"
# Only the C and C++ runtimes, as dpkg-shlibdeps found them.
depends=$(field Depends)
[ -n "$depends" ] || fail "no Depends"
for dependency in $(printf '%s\n' "$depends" | tr ',' '\n' | sed 's/(.*)//; s/ //g'); do
  case "$dependency" in
    libc6 | libgcc-s1 | libstdc++6) ;;
    *) fail "unexpected dependency $dependency" ;;
  esac
done

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
for path in usr/bin/rasprint usr/bin/mbxconv usr/bin/rasprint-preview \
    usr/lib/rasprint/rasprint usr/lib/rasprint/rasprint.cfg \
    usr/share/man/man1/rasprint.1.gz usr/share/man/man1/mbxconv.1.gz \
    usr/share/man/man1/rasprint-preview.1.gz \
    usr/share/rasprint/profiles/pcl5.cfg usr/share/rasprint/profiles/escp2.cfg \
    usr/share/rasprint/profiles/raw.cfg; do
  [ -e "$root/$path" ] || fail "package lacks /$path"
done
[ "$(readlink "$root/usr/bin/rasprint")" = ../lib/rasprint/rasprint ] ||
  fail "/usr/bin/rasprint is not a relative link to ../lib/rasprint/rasprint"
cmp -s "$root/usr/lib/rasprint/rasprint.cfg" "$source/rasprint/profiles/$profile.cfg" ||
  fail "the installed rasprint.cfg is not the $profile profile"
for page in rasprint mbxconv rasprint-preview; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' ||
    fail "the manual page of $page is not a man page"
done

# The unpacked rasprint finds the rasprint.cfg beside it: with a page to
# print it gets as far as the printer device, and names it.
cd "$work"
head -c 160 /dev/zero > page.fax
if [ -e "$device" ]; then
  echo "$device exists here: the unpacked rasprint is not run, so as not to print"
else
  out=$("$root/usr/bin/rasprint" page.fax 2>&1 </dev/null); status=$?
  [ "$status" = 1 ] || fail "unpacked rasprint: exit $status"
  case "$out" in
    "error : cannot open '$device': "*) ;;
    *) fail "unpacked rasprint: expected to fail on $device, said: $out" ;;
  esac
fi
# mbxconv runs (its libraries are there) and says there is no store.
mkdir empty
out=$(cd empty && "$root/usr/bin/mbxconv" 2>&1); status=$?
[ "$status" != 0 ] && [ -n "$out" ] || fail "unpacked mbxconv without a store: exit $status, said: $out"
"$root/usr/bin/rasprint-preview" page.fax | cmp -s - <(printf 'P4\n640 2\n'; cat page.fax) ||
  fail "unpacked rasprint-preview: not the page as a PBM image"

[ "$failures" = 0 ] && echo "package: all checks passed"
[ "$failures" = 0 ]
