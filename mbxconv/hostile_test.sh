#!/usr/bin/env bash
# The installed mbxconv against stores that a real disk can hold (the
# system record's and the user file's cases are mbxconv_test's): broken
# configuration files, odd index records and odd message texts. Every run
# must end (never crash or hang): either with the store fully converted, or
# with a message naming the file at fault, a non-zero status and the store
# exactly as it was.
#
# As root, also stores prepared by their owner, another account, on a small
# tmpfs of the test's own (so that a copy without end fills only that): a
# symbolic link at each name the run creates or reopens, to a file of
# root's outside the store, and a FIFO, a character device or a directory
# in place of a message or a store file, pms or its mail directory a link
# to a directory of another account's, or swapped for one while a run is
# stopped. The check and the run must end within seconds, agree, and never
# write outside the store.
# Usage: hostile_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

mnt=$work/mnt
unmount_at_exit "$mnt"
# A fresh copy of the standard store with |count| messages, for one case.
store() {
  rm -rf "$work/case"
  make_store "$work/case" "${1:-2}"
  pms=$work/case/pms
}

# refused DESCRIPTION FILE: the run in the case store must change nothing
# and say why, naming FILE.
refused() {
  rm -rf "$work/before"
  cp -a "$work/case" "$work/before"
  run "$work/case"
  [ "$status" != 0 ] && [ "$status" != 124 ] || fail "$1: status $status"
  [ -z "$out" ] || fail "$1: stdout '$out'"
  [[ $err == "error : "*"'pms/$2'"* ]] || fail "$1: stderr '$err'"
  diff -r "$work/before" "$work/case" >/dev/null || fail "$1: the store changed"
}

hex() { od -An -tx1 "$@" | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }

# converted DESCRIPTION RECORDS [STATUS]: the run in the case store must
# leave it at version 1.42 with RECORDS new index records and no temporary
# file.
converted() {
  run "$work/case"
  check_converted "$@"
}
check_converted() {
  [ "$status" = "${3:-0}" ] || fail "$1: status $status ($err)"
  [ "$(hex -j 6 "$pms/rbxpms.sys")" = "8e 00" ] || fail "$1: not stamped"
  [ "$(stat -c %s "$pms/rbxpms.idx")" = $((200 * $2)) ] ||
    fail "$1: index of $(stat -c %s "$pms/rbxpms.idx") bytes"
  local left
  left=$(cd "$pms" && find . -name '*$$')
  [ -z "$left" ] || fail "$1: temporary files left: $left"
}

# The text of a converted message after its header line, in hex.
body() { tail -c +$(($(head -n 1 "$1" | wc -c) + 1)) "$1" | hex; }

echo "-- configuration files"
store
printf 'N0CALL\r\nline 2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nvia DB0XYZ\r\n' >"$pms/rbxpms.cfg"
refused "configuration without marker lines" rbxpms.cfg
store
printf 'N0CALL' >"$pms/rbxpms.cfg"
refused "configuration of one line" rbxpms.cfg
store
: >"$pms/rbxpms.cfg"
refused "empty configuration" rbxpms.cfg
store
printf 'N0CALL\r\n2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\n\032via DB0XYZ\r\n' >"$pms/rbxpms.cfg"
refused "configuration ended by 0x1A before the forwarding text" rbxpms.cfg
# Binary junk: asterisks and line feeds among the bytes decide whether the
# walk reaches a forwarding text, so the outcome is either one, in full.
RANDOM=7
outcomes=""
for n in 1 2 3 4 5 6; do
  store
  bytes=""
  for ((i = 0; i < 2000; i++)); do
    printf -v hex_byte '\\x%02x' $((RANDOM % 256))
    bytes+=$hex_byte
  done
  printf "$bytes" >"$pms/rbxpms.cfg"
  rm -rf "$work/before"
  cp -a "$work/case" "$work/before"
  run "$work/case"
  if [ "$status" = 0 ]; then
    check_converted "binary configuration $n" 2
    outcomes+=" converted"
  else
    outcomes+=" refused"
    [ "$status" != 124 ] && [[ $err == *"'pms/rbxpms.cfg'"* ]] ||
      fail "binary configuration $n: status $status, '$err'"
    diff -r "$work/before" "$work/case" >/dev/null || fail "binary configuration $n: the store changed"
  fi
done
echo "   binary configurations:$outcomes"
# Binary lines where the walk skips lines: the callsign and forwarding text
# are still found.
junk_line() {  # 200 bytes, no line feed or 0x1A, not starting with '*'
  local bytes="x" b i
  for ((i = 1; i < 200; i++)); do
    b=$((RANDOM % 256))
    [ "$b" = 10 ] || [ "$b" = 26 ] && b=0
    printf -v b '\\x%02x' "$b"
    bytes+=$b
  done
  printf "$bytes\n"
}
store
{ printf 'N0CALL\n'; junk_line; printf '*\n'; for i in 1 2 3 4; do junk_line; done
  printf '*\n'; junk_line; printf 'via DB0XYZ\n'; } >"$pms/rbxpms.cfg"
converted "binary lines where lines are skipped" 2
grep -q ' 1@N0CALL.DB0XYZ via DB0XYZ RBX V1.42' "$pms/mail/msg00001.txt" ||
  fail "binary skipped lines: header '$(head -n 1 "$pms/mail/msg00001.txt")'"
x1000=$(head -c 1000 /dev/zero | tr '\0' x)
store
printf 'N0CALL\r\n%s\r\n%s\r\n*\r\n4\r\n5\r\n6\r\n7\r\n%s\r\n*\r\n9\r\nvia DB0XYZ\r\n' \
  "$x1000" "$x1000" "$x1000" >"$pms/rbxpms.cfg"
converted "1,000-character lines among the skipped ones" 2
grep -q ' 1@N0CALL.DB0XYZ via DB0XYZ RBX V1.42' "$pms/mail/msg00001.txt" ||
  fail "1,000-character lines: header '$(head -n 1 "$pms/mail/msg00001.txt")'"
store
printf '%s\r\n2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\nvia DB0XYZ\r\n' "$x1000" >"$pms/rbxpms.cfg"
refused "a callsign line of 1,000 characters" rbxpms.cfg
store
printf 'N0CALL\r\n2\r\n*\r\n4\r\n5\r\n6\r\n7\r\n*\r\n9\r\n%s\r\n' "$x1000" >"$pms/rbxpms.cfg"
refused "a forwarding text of 1,000 characters" rbxpms.cfg

echo "-- index records"
store 3
rm "$pms/mail/msg00001.txt" "$pms/mail/msg00003.txt"
cp "$pms/mail/msg00002.txt" "$work/msg2.old"
converted "records naming missing messages" 3 1
[ "$out" = "Converted message 2 ok" ] || fail "missing messages: stdout '$out'"
[ "$(printf '%s\n' "$err" | grep -c "^error : cannot open 'pms/mail/msg0000[13].txt'")" = 2 ] ||
  fail "missing messages: stderr '$err'"
[ ! -e "$pms/mail/msg00001.txt" ] && [ ! -e "$pms/mail/msg00003.txt" ] ||
  fail "missing messages: a message was invented"
store 2
rm -r "$pms/mail"
converted "no mail directory at all" 2 1
[ -z "$out" ] || fail "no mail directory: stdout '$out'"

store 2
old_index_record 1 "Again" >>"$pms/rbxpms.idx"
converted "the same message twice" 3
[ "$out" = $'Converted message 1 ok\nConverted message 2 ok' ] || fail "twice: stdout '$out'"
[ "$(grep -c 'RBX V1.42' "$pms/mail/msg00001.txt")" = 1 ] || fail "twice: message 1 has not one header"
[ "$(dd if="$pms/rbxpms.idx" bs=1 skip=$((400 + 179)) count=8 2>/dev/null)" = 1_N0CALL ] ||
  fail "twice: third record's mid"

store 0
old_index_record 65535 "Last" >"$pms/rbxpms.idx"
printf 'Top\r\n\032' >"$pms/mail/msg65535.txt"
converted "message 65535" 1
[ "$out" = "Converted message 65535 ok" ] || fail "65535: stdout '$out'"
head -n 1 "$pms/mail/msg65535.txt" | grep -q '^R:[0-9]\{6\}/[0-9]\{4\} 65535@N0CALL' ||
  fail "65535: header"
[ "$(hex -j 179 -N 13 "$pms/rbxpms.idx")" = "$(printf '65535_N0CALL\0' | hex)" ] ||
  fail "65535: mid"

echo "-- message texts"
# Each text and what must follow the header line.
check_text() {  # DESCRIPTION OLD_TEXT_PRINTF NEW_BODY_PRINTF
  store 1
  printf "$2" >"$pms/mail/msg00001.txt"
  converted "$1" 1
  [ "$(body "$pms/mail/msg00001.txt")" = "$(printf "$3" | hex)" ] ||
    fail "$1: body $(body "$pms/mail/msg00001.txt")"
}
check_text "NUL bytes" 'a\0b\r\n\0\r\n' 'a\0b\r\n\0\r\n\032'
check_text "bare CRs" 'a\rb\r\rc\r\nd\r' 'abc\r\nd\r\n\032'
check_text "0x1A in the middle" 'kept\r\nalso\032lost\r\nlost\r\n' 'kept\r\nalso\r\n\032'
check_text "no line break at all" 'one line, no break' 'one line, no break\r\n\032'
check_text "no line break, 600 characters" "$(head -c 600 /dev/zero | tr '\0' y)" \
  "$(head -c 255 /dev/zero | tr '\0' y)\r\n$(head -c 255 /dev/zero | tr '\0' y)\r\n$(head -c 90 /dev/zero | tr '\0' y)\r\n\032"
check_text "only 0x1A" '\032\032' '\032'

echo "-- as root, a store its owner prepared"
if [ "$(id -u)" != 0 ]; then
  echo "   not root: skipped"
elif ! { mkdir "$mnt" && mount -t tmpfs -o size=8m,mode=0755 hostile "$mnt"; }; then
  fail "cannot mount a tmpfs"
else
  # A file of root's outside the store, where links point.
  target=$mnt/target
  printf 'root only\r\n' >"$target"
  chmod 0600 "$target"
  target_was=$(stat -c '%u %g %a %s %Y' "$target")$(md5sum <"$target")
  # The reference: the store converted, from which an interrupted one is
  # made as a run that stopped after message 1 leaves it.
  make_store "$mnt/done" 3
  run "$mnt/done"
  [ "$status" = 0 ] || fail "reference run: status $status ($err)"

  # owned_store old|interrupted: the case store, owned by another account.
  owned_store() {
    rm -rf "$mnt/case"
    make_store "$mnt/case" 3
    pms=$mnt/case/pms
    if [ "$1" = interrupted ]; then
      cp "$mnt/done/pms/rbxpms.sys" "$mnt/done/pms/mail/msg00001.txt" "$pms/"
      mv "$pms/msg00001.txt" "$pms/mail/"
      head -c 200 "$mnt/done/pms/rbxpms.idx" >"$pms/rbxpms.i\$\$"
    fi
    chown -R nobody:nogroup "$mnt/case"
  }
  # Names, kinds, sizes, owners and bytes of the regular files, without
  # opening anything else.
  snapshot() {
    (cd "$1" && find . -printf '%P %y %s %m %u %g %l\n' | sort &&
      find . -type f -exec md5sum {} + | sort)
  }
  # check_then_run CASE: the check and then the run in the case store, each
  # ended after 20 s; leaves checked (the check's status), refusal (its
  # error line) and the run's status, out and err.
  check_then_run() {
    run "$mnt/case" --check
    checked=$status
    [ "$status" != 124 ] || fail "$1: the check did not end"
    refusal=$(grep '^error : ' <<<"$out")
    (cd "$mnt/case" && timeout 20 "$mbxconv" >"$work/out" 2>"$work/err")
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    [ "$status" != 124 ] || fail "$1: the run did not end"
    [ "$(stat -c '%u %g %a %s %Y' "$target")$(md5sum <"$target")" = "$target_was" ] ||
      fail "$1: the file outside the store changed"
  }
  # refused_alike CASE LINE: the check and the run refuse with LINE and the
  # store is as it was.
  refused_alike() {
    [ "$checked" = 1 ] && [ "$refusal" = "$2" ] || fail "$1: the check: $checked '$refusal'"
    [ "$status" = 1 ] && [ -z "$out" ] && [ "$err" = "$2" ] ||
      fail "$1: the run: $status '$out' '$err'"
    [ "$(snapshot "$mnt/case")" = "$before" ] || fail "$1: the store changed"
  }

  # STATE NAME [LINE]: a link at NAME under pms; with LINE, the check and
  # the run refuse with it, else both convert and leave no link.
  links=(
    "old mail/msg00002.t\$\$"
    "old rbxpms.i\$\$"
    "old rbxpms.s\$\$"
    "old rbxpms.r\$\$"
    "old mail/rbxpms.r\$\$"
    "old mail/msg00002.txt"
    "interrupted mail/msg00002.t\$\$"
    "interrupted mail/rbxpms.r\$\$"
    "interrupted rbxpms.i\$\$ error : cannot open 'pms/rbxpms.i\$\$': is a symbolic link"
  )
  for row in "${links[@]}"; do
    read -r state name line <<<"$row"
    what="a link at $name ($state)"
    owned_store "$state"
    rm -f "$pms/$name"
    ln -s "$target" "$pms/$name"
    [ -L "$pms/$name" ] || fail "$what: no link planted"
    before=$(snapshot "$mnt/case")
    check_then_run "$what"
    if [ -n "$line" ]; then
      refused_alike "$what" "$line"
      continue
    fi
    [ "$checked" = 0 ] && [ -z "$refusal" ] || fail "$what: the check: $checked '$refusal'"
    check_converted "$what" 3
    [ -z "$(find "$pms" -type l)" ] || fail "$what: links left: $(find "$pms" -type l)"
  done
  # The journal of an interrupted run with another name, such as a hard link
  # to root's file would give it.
  owned_store interrupted
  rm "$pms/rbxpms.i\$\$"
  ln "$target" "$pms/rbxpms.i\$\$"
  before=$(snapshot "$mnt/case")
  check_then_run "a journal with another name"
  refused_alike "a journal with another name" \
    "error : cannot open 'pms/rbxpms.i\$\$': it has other names (hard links)"
  rm "$pms/rbxpms.i\$\$"

  # NAME OWNER HOLDER [LINE]: the directory pms or pms/mail moved out of
  # the case to one of OWNER's and a link of the store's owner left at its
  # name, in a directory of HOLDER's; with LINE, the check and the run
  # refuse with it and leave both as they were, else both convert the store
  # through the link. Root may point its own links anywhere.
  other=daemon
  dir_links=(
    "mail $other nobody error : cannot upgrade 'pms': its mail directory 'pms/mail' is a link to a directory owned by user $(id -u $other), not by the store's owner"
    "mail nobody nobody"
    "mail root nobody error : cannot upgrade 'pms': its mail directory 'pms/mail' is a link to a directory owned by user 0, not by the store's owner"
    "mail $other root"
    "pms $other nobody error : cannot upgrade 'pms': it is a link to a directory owned by user $(id -u $other), not by the owner of '.'"
    "pms nobody nobody"
    "pms $other root"
  )
  for row in "${dir_links[@]}"; do
    read -r name owner holder line <<<"$row"
    what="$name a link to a directory of $owner's"
    owned_store old
    at=$mnt/case/pms
    [ "$name" = mail ] && at=$pms/mail
    rm -rf "$mnt/elsewhere"
    mkdir "$mnt/elsewhere"
    mv "$at" "$mnt/elsewhere/$name"
    chown -R "$owner" "$mnt/elsewhere/$name"
    ln -s "$mnt/elsewhere/$name" "$at"
    chown -h nobody:nogroup "$at"
    chown "$holder" "$(dirname "$at")"
    [ -L "$at" ] && [ "$(stat -L -c %U "$at")" = "$owner" ] || fail "$what: no link planted"
    before=$(snapshot "$mnt/case")
    elsewhere=$(snapshot "$mnt/elsewhere")
    check_then_run "$what"
    if [ -n "$line" ]; then
      refused_alike "$what" "$line"
      [ "$(snapshot "$mnt/elsewhere")" = "$elsewhere" ] || fail "$what: the directory linked to changed"
      continue
    fi
    [ "$checked" = 0 ] && [ -z "$refusal" ] || fail "$what: the check: $checked '$refusal'"
    check_converted "$what" 3
    [ -L "$at" ] && [ "$(grep -c 'RBX V1.42' "$pms"/mail/msg0000[123].txt | grep -c ':1$')" = 3 ] ||
      fail "$what: not converted through the link"
  done
  rm -rf "$mnt/elsewhere"

  # STATE NAME VERB: a FIFO, a character device and a directory in turn in
  # place of NAME, refused with "cannot VERB 'pms/NAME': is a KIND".
  specials=(
    "old mail/msg00002.txt read"
    "old rbxpms.cfg lock"
    "old rbxpms.sys open"
    "old rbxpms.usr open"
    "old rbxpms.idx open"
    "interrupted rbxpms.i\$\$ open"
  )
  for row in "${specials[@]}"; do
    read -r state name verb <<<"$row"
    for kind in FIFO "character device" directory; do
      what="a $kind as $name ($state)"
      owned_store "$state"
      rm "$pms/$name"
      case $kind in
        FIFO) mkfifo "$pms/$name" && is=-p ;;
        "character device") mknod "$pms/$name" c 1 5 && is=-c ;;
        directory) mkdir "$pms/$name" && is=-d ;;
      esac
      test "$is" "$pms/$name" || fail "$what: not planted"
      before=$(snapshot "$mnt/case")
      check_then_run "$what"
      refused_alike "$what" "error : cannot $verb 'pms/$name': is a $kind"
    done
  done
  umount "$mnt"

  # The mail directory swapped for a link to another account's while a run
  # is stopped part-way: the run goes on in the directory it found. Off the
  # small tmpfs, for the thousands of messages that keep the run from its
  # end while its output pipe is full.
  swap=$work/swap
  make_store "$swap/case" 3000
  chown -R nobody:nogroup "$swap/case"
  make_store "$swap/other" 3000
  chown -R $other "$swap/other"
  other_was=$(snapshot "$swap/other")
  if start_stopped "$swap/case"; then
    mv "$swap/case/pms/mail" "$swap/case/pms/found"
    ln -s "$swap/other/pms/mail" "$swap/case/pms/mail"
    left=$(grep -L 'RBX V1.42' "$swap/case/pms/found"/msg*.txt | wc -l)
    [ "$left" -gt 0 ] || fail "swapped mail directory: the run had no message left"
    finish_first
    [ "$status" = 0 ] && [ "$lines" = 3000 ] || fail "swapped mail directory: status $status, $lines lines"
    [ "$(snapshot "$swap/other")" = "$other_was" ] || fail "swapped mail directory: the other account's changed"
    [ -z "$(grep -L 'RBX V1.42' "$swap/case/pms/found"/msg*.txt)" ] ||
      fail "swapped mail directory: messages not converted where the run found them"
  else
    fail "swapped mail directory: the run did not stop (first line '$first_line')"
    end_first
  fi
fi

finish "all hostile-store checks"
