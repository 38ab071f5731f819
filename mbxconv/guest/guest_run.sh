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
run() {
  (cd "$1" && timeout 600 "$mbxconv" "${@:2}" >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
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
run_as_user() {
  (cd "$1" && setpriv --reuid=$user --regid=$user --clear-groups \
    timeout 600 "$mbxconv" >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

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

cleanup() {
  end_first
  for m in /mnt/a /mnt/b /mnt/c /mnt/nolock /mnt/q /mnt/fat; do
    mountpoint -q "$m" && umount -l "$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT

step "kernel $(uname -r), mbxconv $(stat -c %s "$mbxconv") bytes"
ip link set lo up

# A reference: the upgrade on the guest's own ext4, no sharing, no quota.
mkdir -p /var/tmp/ref
make_big_store /var/tmp/ref/big 1200
run /var/tmp/ref/big
[ "$status" = 0 ] || echo "reference run: status $status ($err)"
make_big_store /var/tmp/ref/small 10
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

# lock_case NAME MOUNT1 MOUNT2: a run through MOUNT1 stopped after its
# first progress line; a second through MOUNT2 must refuse and change
# nothing; the first then finishes as one run alone would.
lock_case() {
  local name=$1 one=$2 two=$3
  step "$name"
  rm -rf /srv/nfs/lockstore
  make_big_store /srv/nfs/lockstore 1200
  [ -d "$one/lockstore" ] && [ -d "$two/lockstore" ] || { check "$name" 1 "the store is not on both mounts"; return; }
  start_stopped "$one/lockstore" || { check "$name" 1 "first run did not stop: '$first_line' $(cat "$work/first.err")"; end_first; return; }
  cp -a /srv/nfs/lockstore "$work/during"
  run "$two/lockstore"
  local second_status=$status second_err=$err second_lines
  second_lines=$(printf '%s' "$out" | grep -c Converted)
  local unchanged=0
  diff -r "$work/during" /srv/nfs/lockstore >/dev/null || unchanged=1
  rm -rf "$work/during"
  finish_first
  local first_status=$status first_lines=$lines
  echo "second run: status $second_status, $second_lines progress lines, stderr '$second_err'"
  echo "first run: status $first_status, $first_lines progress lines, stderr '$(cat "$work/first.err")'"
  run "$one/lockstore"
  echo "third run: status $status, stderr '$err'"
  local doubled
  doubled=$(cd /srv/nfs/lockstore/pms/mail && grep -c '^R:' -- * | grep -vc ':[01]$')
  echo "messages with more than one routing header: $doubled"
  local ok=0
  [ "$second_status" = 1 ] && [ "$second_err" = "error : cannot upgrade 'pms': another mbxconv is upgrading this store" ] &&
    [ "$unchanged" = 0 ] && [ "$first_status" = 0 ] && [ "$first_lines" = 1200 ] &&
    same_big_stores /srv/nfs/lockstore /var/tmp/ref/big || ok=1
  check "$name" $ok "second run status $second_status ($second_lines converted, '$second_err'), store changed during: $unchanged, first run status $first_status ($first_lines lines), $doubled messages with two headers"
}
lock_case "nfs4.2 two mounts: second run refused" /mnt/a /mnt/b

step "NFS 3 two mounts"
mkdir -p /mnt/a3 /mnt/b3
if mount -t nfs -o vers=3,wsize=32768,rsize=32768 127.0.0.1:/srv/nfs /mnt/a3 &&
  mount -t nfs -o vers=3,wsize=32768,rsize=32768,nosharecache 127.0.0.1:/srv/nfs /mnt/b3; then
  lock_case "nfs3 two mounts: second run refused" /mnt/a3 /mnt/b3
else
  check "nfs3 two mounts: second run refused" 1 "cannot mount NFS 3"
fi
umount /mnt/a3 /mnt/b3 2>/dev/null

step "NFS 3 mounted nolock"
rm -rf /srv/nfs/lockstore
make_big_store /srv/nfs/nolock 10
cp -a /srv/nfs/nolock "$work/nolock.before"
mount -t nfs -o vers=3,nolock,wsize=32768 127.0.0.1:/srv/nfs /mnt/nolock
run /mnt/nolock/nolock
echo "nolock run: status $status, stderr '$err'"
ok=0
[ "$status" = 1 ] && [[ $err == *"lock"* ]] && diff -r "$work/nolock.before" /srv/nfs/nolock >/dev/null || ok=1
check "nfs3 nolock: refused, naming the lock" $ok "status $status, stderr '$err'"
(cd /mnt/nolock/nolock && timeout 600 "$mbxconv" --local-lock >/dev/null 2>"$work/err")
status=$?
ok=0
[ "$status" = 0 ] && same_stores /srv/nfs/nolock /var/tmp/ref/small || ok=1
check "nfs3 nolock: --local-lock converts" $ok "status $status, stderr '$(cat "$work/err")'"
umount /mnt/nolock
rm -rf /srv/nfs/nolock

step "NFS with wsize=524288, little room"
mount -t nfs -o vers=4.2,wsize=524288,nosharecache 127.0.0.1:/srv/nfs /mnt/c
grep ' /mnt/c ' /proc/mounts
stat -f -c 'statfs: block size %s, fundamental %S, free blocks %a' /mnt/c
make_big_store /srv/nfs/small 10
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

step "ext4 with a user quota"
loop_fs /var/tmp/quota.img 256M /mnt/q ,usrquota mkfs.ext4 -q -F -O quota -E quotatype=usrquota
make_big_store /mnt/q/store 1200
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
make_big_store "$work/lower" 10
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
