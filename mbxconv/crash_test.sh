#!/usr/bin/env bash
# Interrupted and failing runs of the installed mbxconv. strace stops the
# program at each of its file operations in turn (mode "kill": SIGKILL on
# entry of the Nth call of one system call) or makes that call fail (mode
# "errors": ENOSPC or EIO). strace counts the calls of each thread apart, so
# N goes up to the main thread's count, which every run reaches, and each
# run must show in its trace that the fault was injected. After each such
# run every store file must hold
# either its old or its finished content; a run that reported success must
# have finished the whole store; and a plain rerun must leave the store
# exactly as one uninterrupted run does.
# Usage: crash_test.sh MBXCONV kill|errors
set -u
mbxconv=$(realpath "$1")
mode=$2
source "$(dirname "$0")/test_store.sh"

if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace is missing or may not trace here; skipped"
  exit 77
fi
# LeakSanitizer cannot run under a tracer; the other checks stay on.
traced_asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

runs=0
succeeded=0
sanitizer_hits=0
tracer_disagreements=0

make_store "$work/template" 3
head -c 70 /dev/zero >>"$work/template/pms/rbxpms.idx"
cp -r "$work/template" "$work/reference"
(cd "$work/reference" && "$mbxconv" >/dev/null) || { echo "reference run failed"; exit 1; }

# Each store file of |dir| must equal its old or its finished version.
check_files_whole() {
  local dir=$1 what=$2 f
  for f in $(cd "$work/template" && find . -type f); do
    cmp -s "$dir/$f" "$work/template/$f" ||
      cmp -s <(normalized "$dir/$f") <(normalized "$work/reference/$f") ||
      fail "$what: $f is neither old nor finished"
  done
}

# try WHAT INJECTION: one run with the injection, its checks, and a rerun.
try() {
  local what=$1 injection=$2 status
  runs=$((runs + 1))
  rm -rf "$work/store" && cp -r "$work/template" "$work/store"
  # The inner exit keeps the shell's note on a killed program out of the log.
  (cd "$work/store" && ASAN_OPTIONS=$traced_asan_options strace -f -o "$work/trace" -e trace="${injection%%:*}" -e inject="$injection" \
    "$mbxconv" >/dev/null 2>"$work/err"; exit $?) 2>/dev/null
  status=$?
  # How the program ended, as its trace says: where strace's own status
  # disagrees, the trace holds (a killed program reported nothing), and the
  # disagreement is shown and counted.
  local main ending traced
  main=$(head -n 1 "$work/trace" | cut -d' ' -f1)
  ending=$(grep -E "^$main +\+\+\+ " "$work/trace" | tail -n 1)
  case $ending in
    *"exited with "*) traced=${ending##*exited with }; traced=${traced%% *} ;;
    *"killed by SIG"*) traced=137 ;;
    *) traced=$status ;;
  esac
  if [ "$traced" != "$status" ] && ! { [ "$traced" = 137 ] && [ "$status" -gt 128 ]; }; then
    echo "$what: strace's status $status, the trace's end '$ending'"
    tracer_disagreements=$((tracer_disagreements + 1))
    status=$traced
  fi
  case $injection in
    *signal=KILL*) grep -q '+++ killed by SIGKILL +++' "$work/trace" ;;
    *) grep -q '(INJECTED)' "$work/trace" ;;
  esac || fail "$what: nothing was injected"
  check_files_whole "$work/store" "$what"
  if grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$work/err"; then
    fail "$what: sanitizer report ($(wc -c <"$work/err") bytes): $(tr -d '\0' <"$work/err")"
  fi
  # Under the sanitizers an injection can hit the sanitizer's own calls,
  # which then gives up with a status of its own; the store is still checked.
  if grep -q 'Sanitizer.*CHECK failed' "$work/err"; then
    sanitizer_hits=$((sanitizer_hits + 1))
  elif [ "$status" = 0 ]; then
    same_stores "$work/store" "$work/reference" ||
      fail "$what: reported success on an unfinished store ($store_difference): $(cat "$work/err"); the trace ends: $ending"
    succeeded=$((succeeded + 1))
  fi
  # A message that could not be read is left as it was, its record
  # converted (the run ends non-zero); everything else is finished.
  rm -rf "$work/expected" && cp -r "$work/reference" "$work/expected"
  unread=$(sed -n "s/^error : cannot \(open\|read\) '\(pms\/mail\/msg[0-9]*\.txt\)'.*/\2/p" "$work/err")
  for f in $unread; do
    [ "$status" != 0 ] || fail "$what: success with $f unread"
    cp "$work/template/$f" "$work/expected/$f"
  done
  (cd "$work/store" && "$mbxconv" >/dev/null 2>"$work/err2")
  status=$?
  [ "$status" = 0 ] || fail "$what: rerun status $status: $(cat "$work/err2")"
  same_stores "$work/store" "$work/expected" ||
    fail "$what: rerun does not finish the store like one run ($store_difference): $(cat "$work/err" "$work/err2")"
}

# How often the main thread of an uninterrupted run calls a system call.
calls() {
  rm -rf "$work/count" && cp -r "$work/template" "$work/count"
  (cd "$work/count" && ASAN_OPTIONS=$traced_asan_options strace -f -o "$work/trace" -e trace="$1" "$mbxconv" >/dev/null 2>&1)
  # The first line is the main thread's, whose id is the process's.
  local main
  main=$(head -n 1 "$work/trace" | cut -d' ' -f1)
  grep -c "^$main *$2(" "$work/trace"
}

case $mode in
  kill)
    syscalls="openat read write fsync fdatasync syncfs close rename renameat renameat2 unlink unlinkat ftruncate"
    for s in $syscalls; do
      n=$(calls "$s" "$s")
      for ((i = 1; i <= n; i++)); do try "kill at $s #$i" "$s:signal=KILL:when=$i"; done
    done
    ;;
  errors)
    for fault in write:ENOSPC openat:ENOSPC fsync:EIO syncfs:EIO close:EIO rename:EIO \
                renameat:EIO renameat2:EIO ftruncate:EIO read:EIO; do
      s=${fault%%:*}
      n=$(calls "$s" "$s")
      for ((i = 1; i <= n; i++)); do try "${fault#*:} at $s #$i" "$s:error=${fault#*:}:when=$i"; done
    done
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac

echo "$runs injected runs, $succeeded of them finished the store at once," \
  "$sanitizer_hits of them hit the sanitizer's own calls," \
  "$tracer_disagreements of them ended otherwise than strace's status said"
[ "$runs" -gt 20 ] || fail "only $runs injected runs: the trace found too few calls"
finish
