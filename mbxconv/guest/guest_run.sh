#!/usr/bin/env bash
# Runs inside the test guest, from the share the host lays out: mbxconv on
# the file systems this machine's kernel has and the host's lacks. Writes
# one line per case to /share/results: "PASS case" or "FAIL case: why".
set -u
share=/share
# On the guest's own disk, where every user may run it.
install -m 755 /share/mbxconv /share/make_store /usr/local/bin/
mbxconv=/usr/local/bin/mbxconv
export MAKE_STORE=/usr/local/bin/make_store
source "$share/test_store.sh"
# An emulated machine is slow: a run is given ten minutes, not one.
run_timeout=600
results=$share/results
: >"$results"
pass() { echo "PASS $1" | tee -a "$results"; }
# check CASE CONDITION-STATUS WHY: one result line for the case.
check() {
  if [ "$2" = 0 ]; then pass "$1"; else echo "FAIL $1: $3" | tee -a "$results"; fi
}
step() { echo "== $*"; }

# The guest's user for the quota case.
user=1000
run_as_user() { run_as $user $user "$@"; }

# loop_fs IMAGE SIZE MNT OPTIONS MKFS...: an image file formatted by MKFS
# and loop-mounted on MNT with OPTIONS.
loop_fs() {
  local image=$1 size=$2 mnt=$3 options=$4
  shift 4
  truncate -s "$size" "$image"
  "$@" "$image" >/dev/null
  mkdir -p "$mnt"
  mount -o "loop$options" "$image" "$mnt"
}

# At the end, after the mounts on it, the SMB server the guest starts.
smbd_pid=
at_exit '[ -z "$smbd_pid" ] || { kill "$smbd_pid"; wait "$smbd_pid"; }'
for m in /mnt/a /mnt/b /mnt/c /mnt/nolock /mnt/smb1 /mnt/smb2 /mnt/smbnobrl /mnt/q /mnt/fat; do
  at_exit "mountpoint -q $m && umount -l $m"
done

step "kernel $(uname -r), mbxconv $(stat -c %s "$mbxconv") bytes"
ip link set lo up

# A reference: the upgrade on the guest's own ext4, no sharing, no quota.
mkdir -p /var/tmp/ref
make_store /var/tmp/ref/big 1200
run /var/tmp/ref/big
[ "$status" = 0 ] || echo "reference run: status $status ($err)"
make_store /var/tmp/ref/small 10
run /var/tmp/ref/small
[ "$status" = 0 ] || echo "small reference run: status $status ($err)"

step "NFS server on the loopback"
modprobe loop
loop_fs /var/tmp/export.img 160M /srv/nfs "" mkfs.ext4 -q -F
# async: the server answers before its disk has the data, as many a NAS
# does; an emulated disk's syncs would otherwise take most of the time.
cat >/etc/exports <<'EXPORTS'
/srv/nfs 127.0.0.1(rw,async,no_subtree_check,no_root_squash,insecure)
EXPORTS
mount -t nfsd nfsd /proc/fs/nfsd
# Transfers of up to 1 MB, whatever the guest's memory, so that a mount
# can ask for wsize=524288.
echo 1048576 >/proc/fs/nfsd/max_block_size
rpcbind -w
rpc.statd --no-notify
rpc.mountd
# A short grace period: locks are refused while it lasts.
rpc.nfsd --grace-time 10 --lease-time 10 4
exportfs -ra
sleep 11
mkdir -p /mnt/a /mnt/b /mnt/c /mnt/nolock
# Two mounts of the one export, as two stations would have them.
mount -t nfs -o vers=4.2,wsize=32768,rsize=32768 127.0.0.1:/srv/nfs /mnt/a
mount -t nfs -o vers=4.2,wsize=32768,rsize=32768,nosharecache 127.0.0.1:/srv/nfs /mnt/b
grep ' nfs4 ' /proc/mounts

# make_shared_store SERVER_DIR NAME COUNT: a store of COUNT messages made
# on the server's side in SERVER_DIR/NAME, owned as SERVER_DIR is, so that
# a server that acts as one user (smbd) may replace its files.
make_shared_store() {
  rm -rf "${1:?}/$2"
  make_store "$1/$2" "$3"
  [ "$(stat -c %u "$1")" = 0 ] || chown -R "$(stat -c %u:%g "$1")" "$1/$2"
}

# lock_case NAME SERVER_DIR MOUNT1 MOUNT2: a run through MOUNT1 stopped
# after its first progress line; a second through MOUNT2 must refuse and
# change nothing, and a check there must report the store busy; the first
# then finishes as one run alone would. Two result lines: the runs, and the
# check.
lock_case() {
  local name=$1 server=$2/lockstore one=$3/lockstore two=$4/lockstore
  step "$name"
  make_shared_store "$2" lockstore 1200
  [ -d "$one" ] && [ -d "$two" ] || { check "$name" 1 "the store is not on both mounts"; return; }
  start_stopped "$one" || { check "$name" 1 "first run did not stop: '$first_line' $(cat "$work/first.err")"; end_first; return; }
  cp -a "$server" "$work/during"
  run "$two"
  local second_status=$status second_err=$err second_lines
  second_lines=$(printf '%s' "$out" | grep -c Converted)
  run "$two" --check
  local check_status=$status check_out=$out check_err=$err
  local unchanged=0
  diff -r "$work/during" "$server" >/dev/null || unchanged=1
  rm -rf "$work/during"
  finish_first
  local first_status=$status first_lines=$lines
  echo "second run: status $second_status, $second_lines progress lines, stderr '$second_err'"
  echo "check: status $check_status, $(grep '^state:' <<<"$check_out"), stderr '$check_err'"
  echo "first run: status $first_status, $first_lines progress lines, stderr '$(cat "$work/first.err")'"
  run "$one"
  echo "third run: status $status, stderr '$err'"
  local doubled
  doubled=$(cd "$server/pms/mail" && grep -c '^R:' -- * | grep -vc ':[01]$')
  echo "messages with more than one routing header: $doubled"
  local ok=0
  [ "$second_status" = 1 ] && [ "$second_err" = "error : cannot upgrade 'pms': another mbxconv is upgrading this store" ] &&
    [ "$unchanged" = 0 ] && [ "$first_status" = 0 ] && [ "$first_lines" = 1200 ] &&
    same_big_stores "$server" /var/tmp/ref/big || ok=1
  check "$name" $ok "second run status $second_status ($second_lines converted, '$second_err'), store changed during: $unchanged, first run status $first_status ($first_lines lines), $doubled messages with two headers"
  ok=0
  [ "$check_status" = 1 ] && grep -qx 'state: being upgraded by another mbxconv' <<<"$check_out" &&
    [ "$unchanged" = 0 ] || ok=1
  check "${name%%:*}: --check beside the run reports it busy" $ok "status $check_status, '$(grep '^state:' <<<"$check_out")', stderr '$check_err', store changed during: $unchanged"
  rm -rf "$server"
}

# local_lock_case NAME SERVER_DIR MOUNT: MOUNT keeps byte-range locks on
# the client, so that other machines would not see the run's lock: a run
# must refuse, naming the lock, and change nothing; with --local-lock it
# converts.
local_lock_case() {
  local name=$1 server=$2/local mounted=$3/local
  make_shared_store "$2" local 10
  cp -a "$server" "$work/local.before"
  run "$mounted"
  echo "$name run: status $status, stderr '$err'"
  local ok=0
  [ "$status" = 1 ] && [[ $err == *"cannot lock 'pms/rbxpms.cfg' against other machines"* ]] &&
    diff -r "$work/local.before" "$server" >/dev/null || ok=1
  check "$name: refused, naming the lock" $ok "status $status, stderr '$err'"
  run "$mounted" --local-lock
  ok=0
  [ "$status" = 0 ] && same_stores "$server" /var/tmp/ref/small || ok=1
  check "$name: --local-lock converts" $ok "status $status, stderr '$err'"
  rm -rf "$server" "$work/local.before"
}

# kill_case NAME SERVER_DIR MOUNT: a run through MOUNT killed with SIGKILL
# after its first progress line, part-way through the store; a second run
# must finish it to the store of a run never killed, with no temporary
# file left.
kill_case() {
  local name=$1 server=$2/killstore mounted=$3/killstore
  step "$name"
  make_shared_store "$2" killstore 1200
  start_stopped "$mounted" || { check "$name" 1 "the run did not stop: '$first_line' $(cat "$work/first.err")"; end_first; return; }
  kill -KILL "$first"
  exec 3<&-
  wait "$first"
  local killed=$?
  first=
  # Killed part-way: the store reads interrupted (its new index is there)
  # and some messages still lack their routing header.
  local journal=no converted
  [ -e "$server/pms/rbxpms.i\$\$" ] && journal=yes
  converted=$(cd "$server/pms/mail" && grep -l '^R:' -- *.txt | wc -l)
  echo "killed run: status $killed, new index there: $journal, $converted messages with a header"
  run "$mounted"
  local left
  left=$(cd "$server" && find . -name '*$$' | tr '\n' ' ')
  echo "rerun: status $status, $(printf '%s' "$out" | grep -c Converted) progress lines, stderr '$err', temporary files left: '$left'"
  local ok=0
  [ "$killed" = 137 ] && [ "$journal" = yes ] && [ "$converted" -gt 0 ] && [ "$converted" -lt 1200 ] &&
    [ "$status" = 0 ] && [ -z "$left" ] && same_big_stores "$server" /var/tmp/ref/big || ok=1
  check "$name" $ok "killed run status $killed, new index there: $journal, $converted converted before the kill; rerun status $status, stderr '$err', temporary files left: '$left'"
  rm -rf "$server"
}
lock_case "nfs4.2 two mounts: second run refused" /srv/nfs /mnt/a /mnt/b

step "NFS 3 two mounts"
mkdir -p /mnt/a3 /mnt/b3
if mount -t nfs -o vers=3,wsize=32768,rsize=32768 127.0.0.1:/srv/nfs /mnt/a3 &&
  mount -t nfs -o vers=3,wsize=32768,rsize=32768,nosharecache 127.0.0.1:/srv/nfs /mnt/b3; then
  lock_case "nfs3 two mounts: second run refused" /srv/nfs /mnt/a3 /mnt/b3
else
  check "nfs3 two mounts: second run refused" 1 "cannot mount NFS 3"
fi
umount /mnt/a3 /mnt/b3 2>/dev/null

kill_case "nfs4.2: killed part-way, a rerun finishes" /srv/nfs /mnt/a

step "NFS 3 mounted nolock"
mount -t nfs -o vers=3,nolock,wsize=32768 127.0.0.1:/srv/nfs /mnt/nolock
local_lock_case "nfs3 nolock" /srv/nfs /mnt/nolock
umount /mnt/nolock

step "NFS with wsize=524288, little room"
mount -t nfs -o vers=4.2,wsize=524288,nosharecache 127.0.0.1:/srv/nfs /mnt/c
grep ' /mnt/c ' /proc/mounts
stat -f -c 'statfs: block size %s, fundamental %S, free blocks %a' /mnt/c
make_store /srv/nfs/small 10
# Leave about 2 MB free on the export: plenty for 10 small messages, far
# less than 10 of NFS's 512 KB transfer units.
free_kb=$(df --output=avail -k /srv/nfs | tail -n 1 | tr -d ' ')
fallocate -l $(((free_kb - 2048) * 1024)) /srv/nfs/fill
df -k /srv/nfs | tail -n 1
run /mnt/c/small
echo "run: status $status, stderr '$err'"
ok=0
[ "$status" = 0 ] && same_stores /srv/nfs/small /var/tmp/ref/small || ok=1
check "nfs wsize=524288: 10-message store converts" $ok "status $status, stderr '$err'"
rm -f /srv/nfs/fill
rm -rf /srv/nfs/small

step "SMB server on the loopback"
# A share of one directory for one user, whom smbd acts as on its files;
# the guest's own smbd, ended by cleanup.
mkdir -p /srv/smb /run/samba /mnt/smb1 /mnt/smb2 /mnt/smbnobrl
useradd -M -u 1001 -s /usr/sbin/nologin station
chown station:station /srv/smb
cat >"$work/smb.conf" <<'SMBCONF'
[global]
  server role = standalone server
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  smb ports = 445
  pid directory = /run/samba
  lock directory = /run/samba
  state directory = /run/samba
  cache directory = /run/samba
  private dir = /run/samba
  log file = /run/samba/log
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = /srv/smb
  read only = no
SMBCONF
printf 'station\nstation\n' | smbpasswd -c "$work/smb.conf" -s -a station
# Its own session: smbd ends its process group when it ends.
smbd --foreground --configfile="$work/smb.conf" </dev/null >"$work/smbd.log" 2>&1 &
smbd_pid=$!
for ((i = 0; i < 120; i++)); do
  ss -ltn | grep -q ':445 ' && break
  sleep 1
done
smb_login=username=station,password=station
# Default options; a second mount of its own connection (nosharesock), so
# that the server sees two clients, as two stations would be; and one
# that keeps byte-range locks on the client (nobrl).
mount -t cifs -o $smb_login //127.0.0.1/share /mnt/smb1 &&
  mount -t cifs -o $smb_login,nosharesock //127.0.0.1/share /mnt/smb2 ||
  { echo "smbd: $(tail -n 20 "$work/smbd.log")"; tail -n 20 /run/samba/log; }
# The server's end of each client's connection: two, one for each mount.
clients=$(ss -Htn state established '( sport = :445 )' | wc -l)
echo "clients of smbd: $clients"
mount -t cifs -o $smb_login,nobrl //127.0.0.1/share /mnt/smbnobrl
grep ' cifs ' /proc/mounts

step "SMB, default mount"
make_shared_store /srv/smb small 10
run /mnt/smb1/small --check
check_status=$status check_out=$out check_err=$err
run /mnt/smb1/small
echo "check: status $check_status, $(grep '^result:' <<<"$check_out"), stderr '$check_err'; run: status $status, stderr '$err'"
ok=0
[ "$check_status" = 0 ] && grep -qx 'result: a run would convert the store' <<<"$check_out" &&
  [ "$status" = 0 ] && same_stores /srv/smb/small /var/tmp/ref/small || ok=1
check "smb default mount: checks and converts as on ext4" $ok "check status $check_status ('$(grep '^result:' <<<"$check_out")', stderr '$check_err'), run status $status, stderr '$err'"
rm -rf /srv/smb/small

if [ "$clients" -ge 2 ]; then
  lock_case "smb two clients: second run refused" /srv/smb /mnt/smb1 /mnt/smb2
else
  check "smb two clients: second run refused" 1 "smbd has $clients clients, not two"
fi

step "SMB mounted nobrl"
local_lock_case "smb nobrl" /srv/smb /mnt/smbnobrl

kill_case "smb: killed part-way, a rerun finishes" /srv/smb /mnt/smb1

step "ext4 with a user quota"
loop_fs /var/tmp/quota.img 256M /mnt/q ,usrquota mkfs.ext4 -q -F -O quota -E quotatype=usrquota
make_store /mnt/q/store 1200
chown -R $user:$user /mnt/q/store
cp -a /mnt/q/store "$work/quota.before"
used_kb=$(du -sk /mnt/q/store | cut -f1)
# Room for a few hundred KB more than the store takes: far less than the run needs.
setquota -u $user 0 $((used_kb + 300)) 0 0 /mnt/q
quota -u $user 2>&1 | tail -n 2
df -k /mnt/q | tail -n 1
run_as_user /mnt/q/store
echo "run: status $status, stdout $(printf '%s' "$out" | grep -c Converted) lines, stderr '$err'"
ok=0
[ "$status" = 1 ] && [ -z "$out" ] && diff -r "$work/quota.before" /mnt/q/store >/dev/null || ok=1
check "ext4 quota below the need: refused, nothing changed" $ok "status $status, $(printf '%s' "$out" | grep -c Converted) converted, stderr '$(head -n 2 <<<"$err")', store changed: $(diff -rq "$work/quota.before" /mnt/q/store | wc -l) entries differ"
setquota -u $user 0 0 0 0 /mnt/q
run_as_user /mnt/q/store
ok=0
[ "$status" = 0 ] && same_big_stores /mnt/q/store /var/tmp/ref/big || ok=1
check "ext4 quota raised: converts" $ok "status $status, stderr '$(head -n 2 <<<"$err")'"

step "vfat, an upper-case DOS store"
loop_fs /var/tmp/fat.img 64M /mnt/fat "" mkfs.vfat
make_store "$work/lower" 10
mkdir -p /mnt/fat/PMS/MAIL
for f in rbxpms.sys rbxpms.usr rbxpms.cfg rbxpms.idx; do
  cp "$work/lower/pms/$f" "/mnt/fat/PMS/${f^^}"
done
for f in "$work"/lower/pms/mail/*; do
  name=$(basename "$f")
  cp "$f" "/mnt/fat/PMS/MAIL/${name^^}"
done
(cd /mnt/fat && strace -f -qq -e trace=openat,rename,renameat,renameat2 -o "$work/trace" \
  timeout 600 "$mbxconv" >"$work/out" 2>"$work/err")
status=$?
created=$(grep -o 'openat([^,]*, "[^"]*", [^)]*O_CREAT' "$work/trace" | sed 's/.*, "\([^"]*\)".*/\1/' | sort -u)
echo "created: $(tr '\n' ' ' <<<"$created")"
lower_names=$(grep -v '^[^a-z]*$' <<<"$created" | grep -c .)
ls /mnt/fat/PMS /mnt/fat/PMS/MAIL | tr '\n' ' '; echo
ok=0
[ "$status" = 0 ] && [ -n "$created" ] && [ "$lower_names" = 0 ] || ok=1
check "vfat upper-case store: temporary names upper case" $ok "status $status, names created: $(tr '\n' ' ' <<<"$created")"
ok=0
for f in "$work"/lower/pms/mail/*; do
  name=$(basename "$f")
  cmp -s <(normalized "/mnt/fat/PMS/MAIL/${name^^}") <(normalized "/var/tmp/ref/small/pms/mail/$name") || ok=1
done
check "vfat upper-case store: converted as on ext4" $ok "status $status, stderr '$err'"

step "vfat, killed part-way"
kill_case "vfat: killed part-way, a rerun finishes" /mnt/fat /mnt/fat
