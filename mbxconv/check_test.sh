#!/usr/bin/env bash
# mbxconv --check on a table of stores: each report line by line and its
# status, and every store byte for byte as it was after its check; a check
# beside a run stopped with SIGSTOP, which it reports; a wrong command line.
# Run as root, also a store short of room on a small loop-mounted ext4, a
# mail directory on a file system of its own, and a store checked by a user
# who cannot keep, read or write in all of it.
# Usage: check_test.sh MBXCONV
set -u
mbxconv=$(realpath "$1")
source "$(dirname "$0")/test_store.sh"

mnt=$work/mnt

# check DIR [AS...]: runs mbxconv --check in DIR (under the command AS, e.g.
# as_account, when given), leaving status, out (the minute of the header and
# the room's figures replaced) and err; fails when the store changed.
check() {
  local dir=$1
  shift
  rm -rf "$work/before"
  cp -a "$dir" "$work/before"
  (cd "$dir" && "$@" timeout 60 "$mbxconv" --check >"$work/out" 2>"$work/err")
  status=$?
  raw=$(cat "$work/out")
  out=$(sed -E -e 's|^(first header: R:)[0-9]{6}/[0-9]{4} |\1yymmdd/hhmm |' \
    -e "s|^(room in '[^']*': )[0-9]+ KB needed, [0-9]+ KB free$|\\1N KB needed, N KB free|" \
    -e 's|has [0-9]+ KB free, the upgrade needs [0-9]+ KB$|has N KB free, the upgrade needs N KB|' \
    "$work/out")
  err=$(cat "$work/err")
  diff -r "$work/before" "$dir" >/dev/null || fail "the check changed the store in $dir"
  # Sizes of files only: a copied directory may take less room.
  local attributes="find . -type f -printf '%P %s %m %u %g %T@\n' -o -printf '%P %m %u %g %T@\n'"
  [ "$(cd "$work/before" && eval "$attributes" | sort)" = "$(cd "$dir" && eval "$attributes" | sort)" ] ||
    fail "the check changed names, sizes, owners or times in $dir"
}

# The report of make_store's clean store of three messages, with the lines
# given as NAME=VALUE changed (VALUE "-" leaves the line out); "refusal=LINE"
# adds a refusal line before the result.
names=(store state callsign "home mailbox" "first mid" "first header"
  "index records" "messages to rewrite" "missing messages"
  "indexed more than once" "trailing fragment" "unterminated text fields"
  "room in 'pms'" "room in 'pms/mail'" "cannot keep" "cannot read or replace" refusal result)
expected() {
  local -A value=(
    [store]="'pms'" [state]="old layout" [callsign]=N0CALL
    ["home mailbox"]=DB0XYZ ["first mid"]=1_N0CALL
    ["first header"]="R:yymmdd/hhmm 1@N0CALL.DB0XYZ via DB0XYZ RBX V1.42"
    ["index records"]=3 ["messages to rewrite"]=3 ["missing messages"]=none
    ["indexed more than once"]=none ["trailing fragment"]=none
    ["unterminated text fields"]=none
    ["room in 'pms'"]="N KB needed, N KB free" ["room in 'pms/mail'"]=-
    ["cannot keep"]=none
    ["cannot read or replace"]=none [refusal]=-
    [result]="a run would convert the store")
  local change name
  for change; do value[${change%%=*}]=${change#*=}; done
  for name in "${names[@]}"; do
    [ "${value[$name]}" = - ] && continue
    if [ "$name" = refusal ]; then
      printf '%s\n' "${value[$name]}"
    else
      printf '%s: %s\n' "$name" "${value[$name]}"
    fi
  done
}

# The lines of what a check does not reach when it stops at the state.
not_reached=(callsign=- "home mailbox=-" "first mid=-" "first header=-"
  "index records=-" "messages to rewrite=-" "missing messages=-"
  "indexed more than once=-" "trailing fragment=-" "unterminated text fields=-"
  "room in 'pms'=-" "cannot keep=-" "cannot read or replace=-")

# case_is WHAT STATUS [NAME=VALUE...]: the last check's report and status.
case_is() {
  local what=$1 want=$2
  shift 2
  [ "$status" = "$want" ] || fail "$what: status $status ($err)"
  [ -z "$err" ] || fail "$what: stderr '$err'"
  [ "$out" = "$(expected "$@")" ] ||
    fail "$what: report differs:$(diff <(expected "$@") <(echo "$out") | sed 's/^/  /')"
}

echo "-- clean"
make_store "$work/clean" 3
check "$work/clean"
case_is clean 0
[[ $raw =~ "first header: R:"([0-9]{2})([0-9]{2})([0-9]{2})/([0-9]{2})([0-9]{2})" " ]] &&
  [ "${BASH_REMATCH[1]}${BASH_REMATCH[2]}${BASH_REMATCH[3]}" = "$(date +%y%m%d)" ] ||
  fail "clean: the header's date is not today's: $raw"

echo "-- a wrong command line"
rm -rf "$work/before" && cp -a "$work/clean" "$work/before"
run "$work/clean" --check pms
[ "$status" = 1 ] && [ -z "$out" ] && [ "$(head -n 1 <<<"$err")" = "error : too many arguments: 'pms'" ] ||
  fail "wrong command line: status $status, '$out', '$err'"
diff -r "$work/before" "$work/clean" >/dev/null || fail "wrong command line: the store changed"

echo "-- a missing message"
make_store "$work/missing" 3
rm "$work/missing/pms/mail/msg00002.txt"
check "$work/missing"
case_is missing 1 "messages to rewrite=2" "missing messages=1 message (2)" \
  "result=a run would convert the store, and report missing messages"
echo "$raw" | sed 's/^/   /'

echo "-- a message indexed twice"
make_store "$work/twice" 3
old_index_record 2 "Again" >>"$work/twice/pms/rbxpms.idx"
old_index_record 2 "Thrice" >>"$work/twice/pms/rbxpms.idx"
check "$work/twice"
case_is twice 1 "index records=5" "indexed more than once=1 message (2)" \
  "result=a run would convert the store, and report messages indexed more than once"

echo "-- a trailing fragment and a field without terminator"
make_store "$work/fragment" 3
{ le16 100; le16 1; le16 4; head -c 174 /dev/zero | tr '\0' S; } >>"$work/fragment/pms/rbxpms.idx"
printf 'Text\r\n' >"$work/fragment/pms/mail/msg00004.txt"
head -c 50 /dev/zero >>"$work/fragment/pms/rbxpms.idx"
check "$work/fragment"
case_is fragment 1 "index records=4" "messages to rewrite=4" "trailing fragment=50 bytes" \
  "unterminated text fields=1 record" \
  "result=a run would convert the store, and report a trailing fragment, unterminated text fields"

echo "-- interrupted half-way"
# The store of a run stopped after its first batch of two was committed and
# renamed: the stamped system record, two records in the new index and
# their two messages rewritten.
make_store "$work/half" 4
cp -a "$work/half" "$work/done"
run "$work/done"
[ "$status" = 0 ] || fail "reference run: status $status ($err)"
cp "$work/done/pms/rbxpms.sys" "$work/half/pms/rbxpms.sys"
head -c 400 "$work/done/pms/rbxpms.idx" >"$work/half/pms/rbxpms.i\$\$"
cp "$work/done/pms/mail/msg00001.txt" "$work/done/pms/mail/msg00002.txt" "$work/half/pms/mail/"
cp -a "$work/half" "$work/half_kept"
check "$work/half"
case_is interrupted 0 "state=interrupted, 2 of 4 records done" "first mid=3_N0CALL" \
  "first header=R:yymmdd/hhmm 3@N0CALL.DB0XYZ via DB0XYZ RBX V1.42" \
  "index records=4" "messages to rewrite=2" "result=a run would finish the upgrade"
run "$work/half"
[ "$status" = 0 ] && [ "$out" = $'Converted message 3 ok\nConverted message 4 ok' ] ||
  fail "interrupted: the run after the check: status $status, '$out' '$err'"
same_stores "$work/half" "$work/done" || fail "interrupted: the run after the check did not finish the store"

echo "-- at 1.42"
check "$work/done"
case_is "at 1.42" 0 "state=at version 1.42" "${not_reached[@]}" \
  "result=nothing to convert; a run would change nothing"

echo "-- no store"
mkdir "$work/nothing"
check "$work/nothing"
case_is "no store" 1 state=unknown "${not_reached[@]}" \
  "refusal=error : cannot open 'pms': No such file or directory" \
  "result=a run would refuse, and change nothing"

echo "-- beside a run stopped with SIGSTOP"
make_store "$work/busy" 3000
start_stopped "$work/busy" || fail "busy: the run did not stop (first line '$first_line')"
check "$work/busy"
case_is busy 1 "state=being upgraded by another mbxconv" "${not_reached[@]}" \
  "refusal=error : cannot upgrade 'pms': another mbxconv is upgrading this store" \
  "result=a run would refuse, and change nothing"
finish_first
[ "$status" = 0 ] && [ "$lines" = 3000 ] || fail "busy: the stopped run: status $status, $lines lines"

if [ "$(id -u)" != 0 ]; then
  echo "not root: the loop mount and the other users' cases are skipped"
else
  echo "-- short of room on a small loop mount"
  if loop_mount 16M "$mnt"; then
    make_store "$mnt/short" 3000
    fallocate -l $(($(df --output=avail -B1 "$mnt" | tail -n 1) - 256 * 1024)) "$mnt/fill"
    check "$mnt/short"
    case_is short 1 "first header=R:yymmdd/hhmm 1@N0CALL.DB0XYZ via DB0XYZ RBX V1.42" \
      "index records=3000" "messages to rewrite=3000" \
      "refusal=error : cannot upgrade 'pms': its file system has N KB free, the upgrade needs N KB" \
      "result=a run would refuse, and change nothing"
    [[ $raw =~ "room in 'pms': "([0-9]+)" KB needed, "([0-9]+)" KB free" ]] &&
      [ "${BASH_REMATCH[2]}" -lt "${BASH_REMATCH[1]}" ] &&
      [[ $raw == *"has ${BASH_REMATCH[2]} KB free, the upgrade needs ${BASH_REMATCH[1]} KB"* ]] ||
      fail "short: the room line and the refusal disagree: $raw"
    run "$mnt/short"
    [ "$status" = 1 ] && [[ $err == *"its file system has"* ]] ||
      fail "short: the run did not refuse as the check said: $status '$err'"
    rm -rf "$mnt/fill" "$mnt/short"

    echo "-- the mail directory on a file system of its own"
    make_store "$work/split" 3
    mv "$work/split/pms/mail" "$mnt/mail"
    ln -s "$mnt/mail" "$work/split/pms/mail"
    check "$work/split"
    case_is split 0 "room in 'pms/mail'=N KB needed, N KB free"
    [[ $raw =~ "room in 'pms/mail': "[0-9]+" KB needed, "([0-9]+)" KB free" ]] &&
      [ "${BASH_REMATCH[1]}" -le $(($(df --output=avail -B1 "$mnt" | tail -n 1) / 1024)) ] ||
      fail "split: the mail directory's room is not that of its file system: $raw"

    echo "-- interrupted, on a read-only mount"
    # The check reads the journal to tell how far it goes, and refuses as
    # the run does.
    cp -a "$work/half_kept" "$mnt/half"
    if mount -o remount,ro "$mnt"; then
      check "$mnt/half"
      case_is "read-only" 1 "state=interrupted, 2 of 4 records done" "first mid=3_N0CALL" \
        "first header=R:yymmdd/hhmm 3@N0CALL.DB0XYZ via DB0XYZ RBX V1.42" \
        "index records=4" "messages to rewrite=2" \
        "refusal=error : cannot lock 'pms/rbxpms.cfg': Read-only file system" \
        "result=a run would refuse, and change nothing"
      run "$mnt/half"
      [ "$status" = 1 ] && [ -z "$out" ] &&
        [ "$err" = "error : cannot lock 'pms/rbxpms.cfg': Read-only file system" ] ||
        fail "read-only: the run: status $status, '$out' '$err'"
      mount -o remount,rw "$mnt" || fail "read-only: cannot remount read-write"
    else
      fail "read-only: cannot remount read-only"
    fi
  else
    fail "short: cannot make the loop mount"
  fi

  echo "-- run by a user who cannot keep a file's group, read another file, nor write in the mail directory"
  # A copy the other user may run wherever the build is.
  mkdir "$work/bin"
  cp "$mbxconv" "$work/bin/"
  mbxconv=$work/bin/mbxconv
  make_store "$work/other" 3
  chown -R nobody:nogroup "$work/other"
  chmod 0755 "$work"
  chgrp daemon "$work/other/pms/mail/msg00002.txt"
  chmod 0640 "$work/other/pms/mail/msg00002.txt"
  chmod 0000 "$work/other/pms/mail/msg00003.txt"
  chmod 0555 "$work/other/pms/mail"
  check "$work/other" as_account nobody nogroup
  case_is other 1 "messages to rewrite=2" \
    "cannot keep=1 file ('pms/mail/msg00002.txt': its group, group 1)" \
    "cannot read or replace=1 file ('pms/mail/msg00003.txt': Permission denied)" \
    "refusal=error : cannot keep its group, group 1, of 'pms/mail/msg00002.txt': run mbxconv as root or as the owner of the store" \
    "result=a run would refuse, and change nothing"

  echo "-- run by the owner, who cannot write in the mail directory"
  make_store "$work/closed" 3
  chown -R nobody:nogroup "$work/closed"
  chmod 0555 "$work/closed/pms/mail"
  check "$work/closed" as_account nobody nogroup
  case_is closed 1 "refusal=error : cannot write in 'pms/mail': Permission denied" \
    "result=a run would refuse, and change nothing"
  run_as nobody nogroup "$work/closed"
  [ "$status" = 1 ] && [ -z "$out" ] &&
    [ "$err" = "error : cannot write in 'pms/mail': Permission denied" ] ||
    fail "closed: the run: status $status, '$(cat "$work/out" "$work/err")'"
  diff -r "$work/before" "$work/closed" >/dev/null || fail "closed: the run changed the store"
  chmod 0700 "$work"
fi

finish
