#!/usr/bin/env bash
# End-to-end runs of the installed mbxconv on small stores.
# Usage: e2e_test.sh MBXCONV VERSION
set -u
mbxconv=$(realpath "$1")
version=$2
source "$(dirname "$0")/test_store.sh"

hex() { od -An -tx1 "$@" | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }

echo "-- empty index"
make_store "$work/empty" 0
run "$work/empty"
[ "$status" = 0 ] || fail "empty index: status $status ($err)"
[ -z "$out$err" ] || fail "empty index: output '$out' '$err'"
[ "$(hex "$work/empty/pms/rbxpms.sys")" = "01 00 78 00 2d 00 8e 00" ] ||
  fail "empty index: system record $(hex "$work/empty/pms/rbxpms.sys")"
[ -f "$work/empty/pms/rbxpms.idx" ] && [ ! -s "$work/empty/pms/rbxpms.idx" ] ||
  fail "empty index: index not an empty file"

echo "-- two records and a fragment"
make_store "$work/two" 2
head -c 50 /dev/zero >>"$work/two/pms/rbxpms.idx"
run "$work/two"
[ "$status" = 0 ] || fail "two: status $status ($err)"
[ "$out" = $'Converted message 1 ok\nConverted message 2 ok' ] ||
  fail "two: stdout '$out'"
[ -z "$err" ] || fail "two: stderr '$err'"
[ "$(stat -c %s "$work/two/pms/rbxpms.idx")" = 400 ] || fail "two: index size"
[ "$(dd if="$work/two/pms/rbxpms.idx" bs=1 skip=379 count=8 2>/dev/null)" = 2_N0CALL ] ||
  fail "two: mid of record 2"
msg="$work/two/pms/mail/msg00002.txt"
head -n 1 "$msg" | grep -Eq $'^R:[0-9]{6}/[0-9]{4} 2@N0CALL.DB0XYZ via DB0XYZ RBX V1.42\r$' ||
  fail "two: header '$(head -n 1 "$msg")'"
[ "$(tail -n +2 "$msg" | hex)" = "$({ printf 'Message 2\r\nsecond line\r\n'
  head -c 255 /dev/zero | tr '\0' x; printf '\r\n'; head -c 45 /dev/zero | tr '\0' x
  printf '\r\n\032'; } | hex)" ] || fail "two: message text"
leftovers=$(cd "$work/two" && find . -name '*$$')
[ -z "$leftovers" ] || fail "two: temporary files left: $leftovers"

echo "-- already at 1.42"
cp -r "$work/two" "$work/two.before"
run "$work/two"
[ "$status" = 0 ] || fail "again: status $status"
[ -z "$out" ] || fail "again: stdout '$out'"
[ "$(printf '%s\n' "$err" | wc -l)" = 1 ] && [[ $err == *"already at version 1.42"* ]] ||
  fail "again: stderr '$err'"
same_stores "$work/two" "$work/two.before" || fail "again: store changed"

echo "-- a missing message"
make_store "$work/missing" 3
rm "$work/missing/pms/mail/msg00002.txt"
run "$work/missing"
[ "$status" != 0 ] || fail "missing: status 0"
[ "$out" = $'Converted message 1 ok\nConverted message 3 ok' ] ||
  fail "missing: stdout '$out'"
[ "$err" = "error : cannot open 'pms/mail/msg00002.txt': No such file or directory" ] ||
  fail "missing: stderr '$err'"
[ "$(stat -c %s "$work/missing/pms/rbxpms.idx")" = 600 ] || fail "missing: index size"

echo "-- upper-case names"
make_store "$work/upper" 2
(cd "$work/upper/pms" && for f in rbxpms.*; do mv "$f" "${f^^}"; done &&
  mv mail/msg00001.txt mail/MSG00001.TXT && mv mail MAIL) && mv "$work/upper/pms" "$work/upper/PMS"
make_store "$work/lower" 2
run "$work/lower"
run "$work/upper"
[ "$status" = 0 ] || fail "upper: status $status ($err)"
expected=$(cd "$work/lower" && find . -type f | sort)
names=$(cd "$work/upper" && find . -type f | sort)
[ "$names" = "$(printf '%s\n' "$expected" | tr a-z A-Z | sed 's|MAIL/MSG00002.TXT|MAIL/msg00002.txt|')" ] ||
  fail "upper: names $names"
for f in $expected; do
  upper_name=$(printf '%s' "$f" | tr a-z A-Z | sed 's|MAIL/MSG00002.TXT|MAIL/msg00002.txt|')
  cmp -s <(normalized "$work/upper/$upper_name") <(normalized "$work/lower/$f") ||
    fail "upper: $upper_name differs from the lower-case store"
done

echo "-- owners and modes kept"
make_store "$work/modes" 3
pms=$work/modes/pms
chmod 0600 "$pms/mail/msg00001.txt" "$pms/rbxpms.sys"
chmod 0640 "$pms/mail/msg00002.txt" "$pms/rbxpms.idx"
chmod 0664 "$pms/mail/msg00003.txt"
# As root, files of another user: they must stay that user's.
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  chown "nobody:$(id -gn nobody)" "$pms/mail/msg00002.txt" "$pms/rbxpms.idx" "$pms/rbxpms.sys"
else
  echo "not root: the case of another user's files is skipped"
fi
owners() { (cd "$1" && find . -type f -printf '%P %u %g %m\n' | sort); }
before=$(owners "$work/modes")
run "$work/modes"
[ "$status" = 0 ] || fail "modes: status $status ($err)"
[ "$(owners "$work/modes")" = "$before" ] ||
  fail "modes: owners and modes changed: $(diff <(echo "$before") <(owners "$work/modes"))"

echo "-- ACLs and extended attributes kept"
# What cp -a keeps: an ACL entry for another user on the index and a
# message, user.* attributes, and no ACL gained from the mail directory's
# default ACL by a message that had none.
make_store "$work/acl" 3
pms=$work/acl/pms
if command -v setfacl >/dev/null && command -v setfattr >/dev/null &&
  setfacl -m u:1234:rw- "$pms/rbxpms.idx" 2>/dev/null &&
  setfattr -n user.station -v DB0XYZ "$pms/rbxpms.sys" 2>/dev/null; then
  setfacl -m u:1234:r-- "$pms/mail/msg00001.txt"
  setfacl -d -m g:4321:rw- "$pms/mail"
  setfattr -n user.folder -v inbox "$pms/mail/msg00002.txt"
  setfattr -n user.folder -v sent "$pms/rbxpms.idx"
  metadata() {
    (cd "$1" && for f in $(find . -type f | sort); do
      echo "$f"
      getfacl -cp "$f" 2>/dev/null
      getfattr -d -m '^user\.' "$f" 2>/dev/null | grep -v '^#'
    done)
  }
  before=$(metadata "$work/acl")
  run "$work/acl"
  [ "$status" = 0 ] || fail "acl: status $status ($err)"
  [ "$(metadata "$work/acl")" = "$before" ] ||
    fail "acl: ACLs or attributes changed: $(diff <(echo "$before") <(metadata "$work/acl"))"
  [[ $before == *"user:1234:rw-"* && $before == *'user.folder="sent"'* ]] ||
    fail "acl: the fixture has no ACL or attribute to keep"
else
  echo "no setfacl/setfattr, or no ACLs here: the case of ACLs and attributes is skipped"
fi

# Every file with its size, mode, time and bytes: a run that reads the store
# but writes nothing leaves the same.
fingerprint() {
  (cd "$1" && find . -printf '%P %s %m %T@\n' | sort &&
    find . -type f -exec sha256sum {} + | sort)
}

echo "-- arguments: help and version, or refused before anything is read"
sample="$work/sample"
"$make_store_tool" "$sample" sample
before=$(fingerprint "$sample")
run "$sample" --help
[ "$status" = 0 ] && [ -z "$err" ] || fail "--help: status $status, stderr '$err'"
[ "$(printf '%s\n' "$out" | head -n 1)" = \
  "mbxconv $version - upgrades a mailbox store to layout version 1.42" ] ||
  fail "--help: title '$(printf '%s\n' "$out" | head -n 1)'"
[[ $out == *"usage: mbxconv "* && $out == *"'pms'"* && $out == *"mbxconv(1)"* ]] ||
  fail "--help: text '$out'"
usage=$(printf '%s\n' "$out" | grep -E '^(usage:|      ) mbxconv')
run "$sample" --version
[ "$status" = 0 ] && [ "$out" = "mbxconv $version" ] && [ -z "$err" ] ||
  fail "--version: status $status, '$out', '$err'"
refused() {  # EXPECTED ARGS...: one error line, then the usage
  local expected=$1
  shift
  run "$sample" "$@"
  [ "$status" = 1 ] && [ -z "$out" ] || fail "'$*': status $status, stdout '$out'"
  [ "$err" = "$expected"$'\n'"$usage" ] || fail "'$*': stderr '$err'"
}
refused "error : unknown argument 'pms'" pms
refused "error : unknown argument '-h'" -h
refused "error : unknown argument '--HELP'" --HELP
refused "error : unknown argument ''" ""
refused "error : too many arguments: '--version'" --help --version
[ "$(fingerprint "$sample")" = "$before" ] || fail "arguments: the store changed"
(cd "$sample" && "$mbxconv" --help >/dev/full 2>"$work/err")
status=$?
[ "$status" = 1 ] && grep -q "No space left on device" "$work/err" ||
  fail "--help on a full disk: status $status, '$(cat "$work/err")'"

echo "-- progress lines on a full disk"
make_store "$work/full" 3
make_store "$work/reported" 3
run "$work/reported"
(cd "$work/full" && timeout 60 "$mbxconv" >/dev/full 2>"$work/err")
status=$?
err=$(cat "$work/err")
[ "$status" = 1 ] || fail "full: status $status"
[ "$err" = "error : cannot write the progress lines: No space left on device; lines from message 1 on are lost" ] ||
  fail "full: stderr '$err'"
same_stores "$work/full" "$work/reported" || fail "full: the store was not converted in full"

echo "-- progress lines into a pipe closed after five lines"
make_store "$work/peeked" 1500
cp -r "$work/peeked" "$work/whole"
run "$work/whole"
# head reads its five lines and goes; the run must not end with the pipe.
( cd "$work/peeked" && timeout 60 "$mbxconv" 2>"$work/err"; echo $? >"$work/status" ) | head -n 5 >"$work/out"
status=$(cat "$work/status")
err=$(cat "$work/err")
[ "$status" = 1 ] || fail "pipe: status $status"
[[ $err =~ ^"error : cannot write the progress lines: Broken pipe; lines from message "[0-9]+" on are lost"$ ]] ||
  fail "pipe: stderr '$err'"
[ "$(cat "$work/out")" = "$(printf 'Converted message %d ok\n' 1 2 3 4 5)" ] || fail "pipe: the first lines"
same_big_stores "$work/peeked" "$work/whole" || fail "pipe: the store was not converted in full"

echo "-- no store"
mkdir "$work/nothing"
run "$work/nothing"
[ "$status" != 0 ] && [ "$err" = "error : cannot open 'pms': No such file or directory" ] ||
  fail "no store: status $status, '$err'"

finish
