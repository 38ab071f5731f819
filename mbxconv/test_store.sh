# Shell helpers for the end-to-end tests: build small mailbox stores and
# compare them, and the scaffolding every script shares. Sourced by the
# mbxconv test scripts.

export LC_ALL=C

# The scratch directory of one test script, removed at its end after
# whatever at_exit asked for, last asked first, and a run left stopped.
work=$(mktemp -d)
exit_steps=()
at_exit() { exit_steps+=("$1"); }
clean_up() {
  local i
  end_first
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}"; done
  rm -rf "$work"
}
trap clean_up EXIT

# signal_child SIGNAL PID: sends SIGNAL to PID only while it is still a
# child of this shell. Bash reaps a child the moment it ends, and on a busy
# machine its number soon belongs to another process, which a plain kill of
# the number would hit. Succeeds when the signal was sent.
signal_child() {
  local stat
  { stat=$(<"/proc/$2/stat"); } 2>/dev/null || return 1
  # The parent follows the state, after the name, which may hold spaces.
  read -r _ parent _ <<<"${stat##*) }"
  [ "$parent" = "$BASHPID" ] && kill "-$1" "$2" 2>/dev/null
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# finish [WHAT]: the script's last line: its failures, or WHAT passed.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
  fi
  echo "${1:-all} passed"
  exit 0
}

# unmount_at_exit DIR: DIR, a mount point, is unmounted at the end.
unmount_at_exit() { at_exit "mountpoint -q '$1' 2>/dev/null && umount '$1'"; }

# loop_mount SIZE DIR: a fresh ext4 of SIZE (as truncate takes it) in an
# image under $work, loop-mounted at DIR, which it makes; unmounted and its
# device detached at the end. False when a step fails.
loop_mount() {
  local image dev
  image=$work/$(basename "$2").img
  truncate -s "$1" "$image" && mkfs.ext4 -q -F "$image" || return 1
  dev=$(losetup -f --show "$image" 2>/dev/null) || return 1
  at_exit "losetup -d $dev"
  mkdir -p "$2" && mount "$dev" "$2" || return 1
  unmount_at_exit "$2"
}

# as_account USER GROUP COMMAND...: replaces the (sub)shell with COMMAND
# run as that user and group alone.
as_account() { exec setpriv --reuid="$1" --regid="$2" --clear-groups "${@:3}"; }
# run_as USER GROUP DIR [ARG...]: run, as that user and group alone.
run_as() {
  local run_account=(as_account "$1" "$2")
  run "${@:3}"
}

# need_root_and WHY TOOL...: skips the script (status 77) unless it runs as
# root and has every TOOL; WHY says what root is needed for.
need_root_and() {
  if [ "$(id -u)" != 0 ]; then
    echo "not root: $1; skipped"
    exit 77
  fi
  local tool
  for tool in "${@:2}"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; skipped"; exit 77; }
  done
}

# run DIR [ARG...]: runs $mbxconv in DIR, leaving status, out and err. A run
# that hangs is ended after run_timeout seconds.
run_timeout=60
run_account=()
run() {
  (cd "$1" && "${run_account[@]}" timeout "$run_timeout" "$mbxconv" "${@:2}" \
    >"$work/out" 2>"$work/err")
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

# start_stopped DIR: starts $mbxconv in DIR and stops it (SIGSTOP) as soon
# as it has printed its first progress line, far from its end for a store
# of thousands of messages: its output goes through a pipe, read on fd 3.
# Leaves first (its pid) and first_line; fails when it does not stop.
first=
start_stopped() {
  rm -f "$work/progress"
  mkfifo "$work/progress"
  (cd "$1" && exec "$mbxconv" >"$work/progress" 2>"$work/first.err") &
  first=$!
  exec 3<"$work/progress"
  read -r first_line <&3
  signal_child STOP "$first"
  local i
  for ((i = 0; i < 500; i++)); do
    [ "$(cut -d' ' -f3 "/proc/$first/stat" 2>/dev/null)" = T ] && return 0
    sleep 0.01
  done
  return 1
}

# finish_first: lets the stopped run go on to its end; leaves status and
# lines (how many progress lines it printed).
finish_first() {
  signal_child CONT "$first"
  lines=$( (echo "$first_line"; cat <&3) | wc -l)
  exec 3<&-
  wait "$first"
  status=$?
  first=
}

# end_first: ends a run left stopped by a failed test.
end_first() {
  [ -n "$first" ] || return 0
  signal_child CONT "$first"
  signal_child TERM "$first"
  wait "$first" 2>/dev/null
  first=
}

# Records out of the ordinary, for the cases that craft them by hand:
# a little-endian 16-bit number as two bytes, |text| padded with zero
# bytes to |width|, an old index record of msg_num and subject.
le16() {
  printf "\\$(printf '%03o' $(($1 & 255)))\\$(printf '%03o' $((($1 >> 8) & 255)))"
}
field() {
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
old_index_record() {
  le16 100; le16 1; le16 "$1"
  field ALL 41; field DL1ABC 41; field 920224 10; field "$2" 81
  head -c 1 /dev/zero
}

# The store builder, built beside the program: the tests set MAKE_STORE.
make_store_tool=${MAKE_STORE:?"set MAKE_STORE to the make_store program"}

# make_store DIR [NUM_MESSAGES]: an old-layout store with messages 1..N,
# message i holding a few CR LF lines, one of them long, and an old 0x1A.
make_store() {
  "$make_store_tool" "$1" tests "${2:-2}" || fail "make_store $1 failed"
}

# A file with the minute of its routing header replaced, so that runs in
# different minutes compare equal.
normalized() {
  sed 's|^R:[0-9]\{6\}/[0-9]\{4\} |R:yymmdd/hhmm |' "$1"
}
# The same for files read one after the other, where a header follows the
# end marker of the file before it.
minutes='s|R:[0-9]\{6\}/[0-9]\{4\} |R:yymmdd/hhmm |g'

# same_stores for stores of thousands of files: the same names and sizes,
# and the same bytes when the files are read one after the other.
same_big_stores() {
  local names="find . | sort" sizes="find . -type f -printf '%P %s\n' | sort"
  [ "$(cd "$1" && eval "$names")" = "$(cd "$2" && eval "$names")" ] || return 1
  [ "$(cd "$1" && eval "$sizes")" = "$(cd "$2" && eval "$sizes")" ] || return 1
  cmp -s <(cd "$1" && find . -type f | sort | xargs -d '\n' cat 2>/dev/null | sed "$minutes") \
    <(cd "$2" && find . -type f | sort | xargs -d '\n' cat 2>/dev/null | sed "$minutes")
}

# True when stores |a| and |b| hold the same files with the same bytes, up to
# the minutes of the routing headers. Where they differ, store_difference
# then says how: the names one has and the other lacks, or the first file
# whose bytes differ.
same_stores() {
  local f
  store_difference=
  if [ "$(cd "$1" && find . | sort)" != "$(cd "$2" && find . | sort)" ]; then
    store_difference="names: $(diff <(cd "$1" && find . | sort) <(cd "$2" && find . | sort) | grep '^[<>]' | tr '\n' ' ')"
    return 1
  fi
  for f in $(cd "$1" && find . -type f); do
    if ! cmp -s <(normalized "$1/$f") <(normalized "$2/$f"); then
      store_difference="bytes of $f: $(cmp <(normalized "$1/$f") <(normalized "$2/$f") 2>&1 | sed 's|/dev/fd/[0-9]*|-|g')"
      return 1
    fi
  done
}
