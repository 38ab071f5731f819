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
for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file readelf lintian; do
  command -v "$tool" >/dev/null ||
    { echo "no $tool (packages cmake, dpkg-dev, file, binutils, lintian): skipped"; exit 77; }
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
[ "$(field Recommends)" = libcups2 ] || fail "Recommends: $(field Recommends), expected libcups2"
# What an administrator edits survives upgrades.
conffiles=$(dpkg-deb -I "$deb" conffiles 2>&1)
[ "$conffiles" = "$(printf '/etc/rasprint/rasprint.cfg\n/etc/rasprint/rasprint.printer')" ] ||
  fail "conffiles: $conffiles"

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
for path in usr/bin/rasprint usr/bin/mbxconv usr/bin/rasprint-preview \
    usr/lib/rasprint/rasprint usr/lib/rasprint/rasprint.cfg usr/lib/rasprint/rasprint.printer \
    usr/share/doc/packet-radio-tools/copyright usr/share/doc/packet-radio-tools/changelog.Debian.gz \
    usr/share/man/man1/rasprint.1.gz usr/share/man/man1/mbxconv.1.gz \
    usr/share/man/man1/rasprint-preview.1.gz \
    usr/share/rasprint/profiles/pcl5.cfg usr/share/rasprint/profiles/escp2.cfg \
    usr/share/rasprint/profiles/raw.cfg; do
  [ -e "$root/$path" ] || fail "package lacks /$path"
done
[ "$(readlink "$root/usr/bin/rasprint")" = ../lib/rasprint/rasprint ] ||
  fail "/usr/bin/rasprint is not a relative link to ../lib/rasprint/rasprint"
# The files beside the program are relative links into etc/rasprint, so
# that they resolve inside any root the package is unpacked into.
for name in rasprint.cfg rasprint.printer; do
  link=$root/usr/lib/rasprint/$name
  [ -L "$link" ] && [ "$(readlink "$link")" = "../../../etc/rasprint/$name" ] ||
    fail "/usr/lib/rasprint/$name is not a relative link to /etc/rasprint/$name: $(readlink "$link")"
  [ -f "$root/etc/rasprint/$name" ] && [ ! -L "$root/etc/rasprint/$name" ] ||
    fail "/etc/rasprint/$name is not a file"
  [ "$(readlink -f "$link")" = "$(readlink -f "$root/etc/rasprint/$name")" ] ||
    fail "/usr/lib/rasprint/$name resolves to $(readlink -f "$link")"
done
cmp -s "$root/usr/lib/rasprint/rasprint.cfg" "$source/rasprint/profiles/$profile.cfg" ||
  fail "the installed rasprint.cfg is not the $profile profile"
printer=$(grep -v '^#' "$root/etc/rasprint/rasprint.printer" | sed 's/^[[:blank:]]*//; s/[[:blank:]]*$//' |
  grep -v '^$' | head -n 1)
[ "$printer" = "$device" ] || fail "the shipped rasprint.printer names '$printer', not $device"

doc=$root/usr/share/doc/packet-radio-tools
[ "$(head -n 1 "$doc/copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -q LICENSE "$doc/copyright" || fail "the copyright file does not name LICENSE"
# gzip -9n: no file name (flag bit 3) and no time stamp in the header.
[ "$(od -An -tx1 -j3 -N5 "$doc/changelog.Debian.gz" | xargs)" = "00 00 00 00 00" ] ||
  fail "changelog.Debian.gz keeps a name or a time stamp"
version=$(gzip -dc "$doc/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version)
[ "$version" = "$(field Version)" ] ||
  fail "the changelog's last version is $version, the package's $(field Version)"

# Built with Debian's hardening flags: position-independent, relro with
# immediate binding, the stack protector, and fortified libc calls.
symbols=""
for program in usr/lib/rasprint/rasprint usr/bin/mbxconv; do
  elf=$root/$program
  readelf -h "$elf" | grep -q 'Type: *DYN' || fail "/$program is not position-independent"
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "/$program has no relro segment"
  readelf -dW "$elf" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' || fail "/$program is not bound at load (bindnow)"
  symbols+=$(readelf --dyn-syms -W "$elf" | awk '{ sub(/@.*/, "", $8); print $8 }')$'\n'
done
grep -qx __stack_chk_fail <<<"$symbols" || fail "no program has the stack protector"
grep -Eqx '__[a-z]+_chk' <<<"$symbols" || fail "no program calls a fortified libc function"

# lintian: no error, no warning, no missing hardening, and no override
# left that silences nothing (an information tag: hence --display-info).
lintian --info --display-info "$deb" > "$work/lintian.log" 2>&1
sed 's/^/  lintian: /' "$work/lintian.log"
grep -Eq '^[EW]: |hardening-' "$work/lintian.log" && fail "lintian reports errors or warnings"
grep -Eq 'unused-override|mismatched-override' "$work/lintian.log" &&
  fail "lintian reports an override that does not apply"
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
# The unpacked rasprint needs only the C library, and prints to the CUPS
# queue that its own etc/rasprint/rasprint.printer names, without a
# rebuild: a private cupsd with a raw queue that captures the job.
needed=$(readelf -d "$root/usr/lib/rasprint/rasprint" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
[ "$needed" = libc.so.6 ] || fail "the packaged rasprint needs $needed"
source "$source/rasprint/test_cupsd.sh"
if cupsd_available; then
  trap 'cupsd_stop; rm -rf "$work"' EXIT
  if cupsd_start "$work" && cupsd_add_raw_queue station "$work/station.out"; then
    printf '# the station printer, through CUPS\ncups:station\n' > "$root/etc/rasprint/rasprint.printer"
    cp "$root/usr/share/rasprint/profiles/raw.cfg" "$root/etc/rasprint/rasprint.cfg"
    head -c 16000 /dev/urandom > cups.fax
    out=$("$root/usr/bin/rasprint" cups.fax 2>&1 </dev/null); status=$?
    [ "$status" = 0 ] && [ -z "$out" ] || fail "unpacked rasprint to cups:station: exit $status, said: $out"
    cupsd_wait_idle || fail "unpacked rasprint to cups:station: the job did not finish"
    cmp -s cups.fax "$work/station.out" || fail "unpacked rasprint to cups:station: the job is not the page"
  else
    fail "the private cupsd did not start"
  fi
  cupsd_stop
fi
# mbxconv runs (its libraries are there) and says there is no store.
mkdir empty
out=$(cd empty && "$root/usr/bin/mbxconv" 2>&1); status=$?
[ "$status" != 0 ] && [ -n "$out" ] || fail "unpacked mbxconv without a store: exit $status, said: $out"
# One version: the package's, without its Debian revision, is the one the
# tools print and the man pages carry.
version=$(field Version)
version=${version%-*}
[ "$(cd empty && "$root/usr/bin/mbxconv" --version)" = "mbxconv $version" ] ||
  fail "mbxconv --version is not $version"
[ "$("$root/usr/bin/rasprint" 2>&1 </dev/null | head -n 1 | cut -d' ' -f1-3)" = "RASPRINT V $version" ] ||
  fail "rasprint's usage title does not name version $version"
for page in rasprint mbxconv rasprint-preview; do
  gzip -dc "$root/usr/share/man/man1/$page.1.gz" | grep -q "^\.TH .* \"[a-z-]* $version\" " ||
    fail "the manual page of $page does not carry version $version"
done
"$root/usr/bin/rasprint-preview" page.fax | cmp -s - <(printf 'P4\n640 2\n'; cat page.fax) ||
  fail "unpacked rasprint-preview: not the page as a PBM image"

[ "$failures" = 0 ] && echo "package: all checks passed"
[ "$failures" = 0 ]
