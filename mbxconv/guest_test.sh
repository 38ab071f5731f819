#!/usr/bin/env bash
# mbxconv on file systems this machine's kernel may lack, in a QEMU guest
# booting Debian 12's own kernel (no KVM needed): two mounts of one NFS
# export over the guest's loopback, an NFS mount with a 512 KB transfer
# size, the guest's own smbd sharing a directory to default, nosharesock
# and nobrl CIFS mounts, runs killed part-way on NFS, SMB and vfat, an
# ext4 with a user quota, and an upper-case store on vfat. Every case runs
# in the one guest, whose mounts are the stations sharing a store. The
# guest (guest/make_image.sh) is made once and kept in CACHE; the binary and
# the test script reach it through a 9p share, and so do the results.
# Needs root for mmdebstrap's first run; skipped without qemu or mmdebstrap.
# Usage: guest_test.sh MBXCONV MAKE_STORE CACHE
set -u
mbxconv=$(realpath "$1")
make_store=$(realpath "$2")
cache=$3
here=$(cd "$(dirname "$0")" && pwd)
start=$(date +%s)

for tool in qemu-system-x86_64 mmdebstrap; do
  command -v "$tool" >/dev/null || { echo "$tool is missing; skipped"; exit 77; }
done
if ! bash "$here/guest/make_image.sh" "$cache"; then
  echo "cannot make the guest image; skipped"
  exit 77
fi
echo "guest image ready after $(($(date +%s) - start)) s"

share=$(mktemp -d)
qemu_pid=
clean_up() {
  if [ -n "$qemu_pid" ]; then
    kill "$qemu_pid" 2>/dev/null
    wait "$qemu_pid" 2>/dev/null
  fi
  rm -rf "$share"
}
trap clean_up EXIT
cp "$mbxconv" "$share/mbxconv"
cp "$make_store" "$share/make_store"
cp "$here/test_store.sh" "$here/guest/guest_run.sh" "$share/"

# The root image is opened with snapshot=on: the guest's writes go to a
# temporary overlay that QEMU drops, so the cached image stays as made. No
# sync of the guest needs to reach the host's disk (cache=unsafe): what
# is tested is what the guest's kernel does.
qemu-system-x86_64 -machine q35 -accel tcg -cpu max -smp 4 -m 2048 \
  -nographic -no-reboot -monitor none -serial "file:$share/console" \
  -kernel "$cache/vmlinuz" -initrd "$cache/initrd.img" \
  -append "root=/dev/vda rw rootfstype=ext4 console=ttyS0 init=/sbin/guest-init panic=-1 quiet" \
  -drive "file=$cache/root.img,if=virtio,format=raw,snapshot=on,cache=unsafe" \
  -virtfs "local,path=$share,mount_tag=share,security_model=passthrough,id=share" \
  -nic none </dev/null &
qemu_pid=$!
# The guest powers itself off; one that hangs is ended.
limit=$((SECONDS + 2400))
while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt $limit ]; do sleep 1; done
if kill -0 "$qemu_pid" 2>/dev/null; then
  echo "the guest did not finish in time; its console:"
  tail -n 40 "$share/console"
fi
wait "$qemu_pid" 2>/dev/null
qemu_pid=

cat "$share/guest.log" 2>/dev/null || { echo "no guest log; console:"; tail -n 60 "$share/console"; }
echo "guest run took $(($(date +%s) - start)) s in all"
if [ ! -s "$share/results" ]; then
  echo "FAIL: no results from the guest"
  exit 1
fi
passed=$(grep -c '^PASS' "$share/results")
failed=$(grep -c '^FAIL' "$share/results")
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
