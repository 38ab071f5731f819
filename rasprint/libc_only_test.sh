#!/usr/bin/env bash
# rasprint needs nothing but the C library at run time: the dynamic section
# of the program names libc.so.6 and no other library. Nor does it keep a
# heap: it calls no allocator (the C library's own calls for CUPS aside).
# Usage: libc_only_test.sh PROGRAM [sanitized]
set -u
program=$1
if [ "${2:-}" = sanitized ]; then
  echo "built with sanitizers, which bring their own libraries: skipped"
  exit 77
fi
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
if [ "$needed" != libc.so.6 ]; then
  echo "FAIL: $program needs: $needed"
  # What pulls the other libraries in.
  nm -D --undefined-only "$program" | grep -v GLIBC_ | sed 's/^/  /'
  exit 1
fi
allocators=$(nm -D --undefined-only "$program" |
  awk '{ sub(/@.*/, "", $2); print $2 }' |
  grep -xE 'malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|_Zn[wa].*|_Zd[la].*' | xargs)
if [ -n "$allocators" ]; then
  echo "FAIL: $program calls $allocators"
  exit 1
fi
echo "$program needs only libc.so.6, and calls no allocator"
