#!/usr/bin/env bash
# Makes the test guest in DIR, unless DIR already holds the one this
# script and the guest's init make: a small Debian 12 (mmdebstrap, from the
# machine's own apt sources) with Debian's kernel, its initramfs, an NFS
# server, an SMB server and client (samba, cifs-utils), quota tools and
# dosfstools, as a raw ext4 image the kernel boots from virtio-blk. Leaves DIR/vmlinuz, DIR/initrd.img and DIR/root.img.
# Usage: make_image.sh DIR
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
packages=linux-image-amd64,initramfs-tools,nfs-kernel-server,samba,cifs-utils,quota,dosfstools,e2fsprogs,strace,kmod,procps,util-linux,mount,iproute2
# What the image holds: a change to either makes it anew.
stamp=$({ echo "$packages"; cat "$here/init"; } | sha256sum | cut -d' ' -f1)
if [ -f "$dir/stamp" ] && [ "$(cat "$dir/stamp")" = "$stamp" ] &&
  [ -f "$dir/root.img" ] && [ -f "$dir/vmlinuz" ] && [ -f "$dir/initrd.img" ]; then
  exit 0
fi
for tool in mmdebstrap mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
mkdir -p "$dir"
rm -f "$dir/stamp"
root=$(mktemp -d "$dir/root.XXXXXX")
# mmdebstrap mounts /proc and /dev inside while it works: never follow them.
trap 'rm -rf --one-file-system "$root"' EXIT
# The mirror that apt uses here.
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
mmdebstrap --quiet --variant=apt --include="$packages" \
  --customize-hook='rm -rf "$1"/var/cache/apt/archives/*.deb "$1"/var/lib/apt/lists/*' \
  bookworm "$root" "$mirror"
install -m 755 "$here/init" "$root/sbin/guest-init"
echo guest >"$root/etc/hostname"
kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)
initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -n 1)
cp "$kernel" "$dir/vmlinuz.new"
cp "$initrd" "$dir/initrd.img.new"
rm -f "$dir/root.img.new"
truncate -s 2G "$dir/root.img.new"
mkfs.ext4 -q -F -L guest -d "$root" "$dir/root.img.new"
for f in vmlinuz initrd.img root.img; do mv "$dir/$f.new" "$dir/$f"; done
echo "$stamp" >"$dir/stamp"
