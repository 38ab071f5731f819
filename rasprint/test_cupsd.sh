# A private cupsd for tests, sourced by bash test scripts. It listens only on
# a Unix socket inside a work directory and keeps its configuration, spool,
# logs and state there, so it never touches the machine's own CUPS.
#
#   source test_cupsd.sh
#   cupsd_available || exit 77
#   trap 'cupsd_stop; rm -rf "$work"' EXIT
#   cupsd_start "$work" || exit 1
#   cupsd_add_raw_queue NAME "$work/NAME.out" || exit 1
#   lp -d NAME -o raw FILE; cupsd_wait_idle && cmp FILE "$work/NAME.out"
#
# A queue with a driver (cupsd_add_driver_queue) runs the installed filters
# as the user lp: the work directory is made searchable for it.
#
# cupsd_start exports CUPS_SERVER (the socket) and unsets LPDEST and PRINTER,
# so that the CUPS clients and library of the test talk to this server and
# its default destination only. The queues print through a capture backend
# that copies each job to the file named in its device URI. Lines in
# CUPSD_CONF, when set, are added to the server's cupsd.conf (a limit such
# as MaxRequestSize, say).

cupsd_pid=""
cupsd_dir=""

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

# cupsd_available: whether a private cupsd can run here; says why not.
cupsd_available() {
  local tool
  for tool in cupsd lpadmin lpstat lp; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
      echo "no $tool (packages cups-daemon, cups-client): skipped"
      return 1
    fi
  done
  # cupsd runs its backends as the user lp, which only root can become.
  if [ "$(id -u)" != 0 ]; then
    echo "cupsd must be started as root: skipped"
    return 1
  fi
  id lp >/dev/null 2>&1 || { echo "no user lp: skipped"; return 1; }
}

# cupsd_free_port: a TCP port that nothing listens on, for a server that
# is also to be reached over IPP (CUPSD_CONF="Listen 127.0.0.1:PORT").
cupsd_free_port() {
  local used port hex
  used=" $(awk 'NR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null |
    while read -r hex; do echo $((16#$hex)); done | xargs) "
  for ((port = 40000 + RANDOM % 20000; port < 65536; port++)); do
    [[ $used == *" $port "* ]] || { echo "$port"; return 0; }
  done
  return 1
}

# cupsd_start WORKDIR: starts the server and waits until it answers.
cupsd_start() {
  local work=$1 socket entry tries
  cupsd_dir=$work/cupsd
  socket=$cupsd_dir/cups.sock
  # The path of a Unix socket holds at most 107 bytes.
  if [ "${#socket}" -gt 107 ]; then
    echo "cupsd: the socket path $socket is too long"
    return 1
  fi
  mkdir -p "$cupsd_dir"/{etc/ppd,etc/ssl,bin/backend,spool/tmp,cache,state,log} || return 1
  # Filters and cups-driverd run as lp and reach the spool and cache
  # through the work directory.
  chmod go+x "$work" || return 1
  # The installed filters and helpers, and a backend directory of our own.
  # A restart on the same directory finds them in place.
  for entry in /usr/lib/cups/*; do
    [ "$(basename "$entry")" = backend ] || ln -sfn "$entry" "$cupsd_dir/bin/"
  done
  for entry in /usr/lib/cups/backend/*; do
    ln -sfn "$entry" "$cupsd_dir/bin/backend/"
  done
  # Mode 0700: cupsd runs the backend as root, which can write the capture
  # file wherever the test keeps it.
  cat > "$cupsd_dir/bin/backend/capture" <<'EOF'
#!/bin/sh
# Without arguments a backend lists the devices it serves.
if [ $# -eq 0 ]; then
  echo 'direct capture "Unknown" "capture"'
  exit 0
fi
# capture:/PATH, or capture:///PATH as CUPS may write it.
file=${DEVICE_URI#capture:}
file=${file#//}
# The job is in the file of argument 6, or on standard input without it.
if [ $# -ge 6 ]; then
  cat -- "$6" > "$file"
else
  cat > "$file"
fi
EOF
  chmod 0700 "$cupsd_dir/bin/backend/capture"

  cat > "$cupsd_dir/cups-files.conf" <<EOF
User lp
Group lp
ServerRoot $cupsd_dir/etc
ServerBin $cupsd_dir/bin
RequestRoot $cupsd_dir/spool
TempDir $cupsd_dir/spool/tmp
CacheDir $cupsd_dir/cache
StateDir $cupsd_dir/state
AccessLog $cupsd_dir/log/access_log
ErrorLog $cupsd_dir/log/error_log
PageLog $cupsd_dir/log/page_log
EOF
  cat > "$cupsd_dir/cupsd.conf" <<EOF
Listen $socket
${CUPSD_CONF:-}
LogLevel info
Browsing Off
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  cupsd -f -c "$cupsd_dir/cupsd.conf" -s "$cupsd_dir/cups-files.conf" \
    >"$cupsd_dir/log/stdout" 2>&1 &
  cupsd_pid=$!
  export CUPS_SERVER=$socket
  unset LPDEST PRINTER
  for ((tries = 0; tries < 100; tries++)); do
    if lpstat -r 2>/dev/null | grep -q 'is running'; then
      return 0
    fi
    if ! signal_child 0 "$cupsd_pid"; then
      break
    fi
    sleep 0.1
  done
  echo "cupsd did not start:"
  cat "$cupsd_dir/log/stdout" "$cupsd_dir/log/error_log" 2>/dev/null
  cupsd_stop
  return 1
}

# cupsd_add_raw_queue NAME CAPTURE_FILE: an enabled queue that passes jobs
# through unchanged into CAPTURE_FILE (an absolute path).
cupsd_add_raw_queue() {
  local output
  # lpadmin warns that raw queues are deprecated; it still makes one.
  if ! output=$(lpadmin -p "$1" -E -v "capture:$2" -m raw 2>&1); then
    echo "lpadmin -p $1: $output"
    return 1
  fi
}

# cupsd_add_driver_queue NAME CAPTURE_FILE MODEL: an enabled queue with
# the driver MODEL (drv:///sample.drv/generpcl.ppd, say) that captures what
# the driver sends the printer.
cupsd_add_driver_queue() {
  local output
  # lpadmin warns that printer drivers are deprecated; it still makes one.
  if ! output=$(lpadmin -p "$1" -E -v "capture:$2" -m "$3" 2>&1); then
    echo "lpadmin -p $1 -m $3: $output"
    return 1
  fi
}

# cupsd_wait_idle: waits until every job has finished (up to 30 seconds).
cupsd_wait_idle() {
  local tries
  for ((tries = 0; tries < 300; tries++)); do
    [ -z "$(lpstat -o 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "cupsd: jobs still pending after 30 seconds:"
  lpstat -o
  return 1
}

# cupsd_job_log ID: what the server logged about job ID ("Job completed.",
# "Canceled by ...", ...), one line each.
cupsd_job_log() {
  sed -n "s/.*\[Job $1\] //p" "$cupsd_dir/log/error_log"
}

# cupsd_job_title ID: the title of job ID, from the page log.
cupsd_job_title() {
  awk -v id="$1" '$3 == id { print $(NF - 2) }' "$cupsd_dir/log/page_log" | head -n 1
}

# cupsd_stop: ends the server started by cupsd_start, if any, and waits for
# it. Safe to call twice, and from an EXIT trap.
cupsd_stop() {
  local tries
  [ -n "$cupsd_pid" ] || return 0
  signal_child TERM "$cupsd_pid"
  for ((tries = 0; tries < 100; tries++)); do
    signal_child 0 "$cupsd_pid" || break
    sleep 0.1
  done
  signal_child KILL "$cupsd_pid"
  wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=""
}
