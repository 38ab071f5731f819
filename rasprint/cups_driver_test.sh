#!/usr/bin/env bash
# rasprint printing to a CUPS queue with a driver (CUPS's generic PCL laser
# driver, against a private cupsd): the page goes as an image and prints
# at 100 pixels an inch, each pixel a 3x3 square at 300 dpi, a long page on
# as many sheets as it needs; a page piped in is held until its end and
# printed alike; the option raw sends the device stream; a class of a raw
# queue and this one gets the image, with a note; a key or Ctrl-C in the
# middle leaves no job; a stopped queue, a held job and an empty page are
# noted; a rejecting queue says why; a server stopped in the middle of the
# page gives the real reason and leaves no job.
# Usage: cups_driver_test.sh PROGRAM PROFILES_DIR MAKE_TEST_PAGE PTY_RUN PCL_TO_PBM
set -u
program=$1
profiles=$2
make_test_page=$3
pty_run=$4
pcl_to_pbm=$5
source "$(dirname "$0")/test_lib.sh"
cupsd_available || exit 77
needs netpbm pnmenlarge pnminvert pamflip pamcut pnmcrop
needs strace strace
driver=drv:///sample.drv/generpcl.ppd
for part in daemon/cups-driverd filter/rastertohp filter/imagetoraster; do
  if [ ! -x "/usr/lib/cups/$part" ]; then
    echo "no $part (packages cups, cups-filters): skipped"
    exit 77
  fi
done
cups_print_setup "$program" "$profiles" "$make_test_page" || exit 1
rows=$(($(stat -c %s page.fax) / 80))

# The reader of the driver's PCL, on rows in the compression modes the
# generic driver does not use here: run-length (2) and delta row (3, one
# byte replaced, then a repeated row).
printf '\033*t300R\033*r16S\033*r1A\033*b2M\033*b3W\001\252\125\033*b3M\033*b2W\001\377\033*b0W\033*b2M\033*b2W\377\017\033*rB\f' > modes.pcl
if [ "$("$pcl_to_pbm" modes.pcl modes | xargs)" != "pages 1 page 1 300 16 4" ] ||
  [ "$(tail -c 8 modes-1.pbm | od -An -tx1 | xargs)" != "aa 55 aa ff aa ff 0f 0f" ]; then
  fail "the PCL reader misreads compressed rows: $(od -An -tx1 modes-1.pbm | xargs)"
fi

cupsd_start "$work" || exit 1
cupsd_add_driver_queue laser "$work/laser.out" "$driver" || exit 1
job=0
# print_to LINE PAGE [OPTIONS...]: prints PAGE; sets status and message.
print_to() {
  printer "$1"
  shift
  rm -f laser.out
  message=$(prog/rasprint "$@" 2>&1 </dev/null)
  status=$?
}
# printed DESCRIPTION: the next job completed; decodes it into decoded-N.pbm.
printed() {
  job=$((job + 1))
  cupsd_wait_idle || fail "$1: the job did not finish"
  cupsd_job_log "$job" | grep -qx 'Job completed.' ||
    fail "$1: job $job did not complete: $(cupsd_job_log "$job" | xargs)"
  rm -f decoded-*.pbm
  decoded=$("$pcl_to_pbm" laser.out decoded) || fail "$1: the PCL does not decode"
}
# no_job DESCRIPTION: no job was made, and the printer got nothing.
no_job() {
  [ -z "$(lpstat -W all -o laser 2>/dev/null | awk -v n=$((job + 1)) '$1 == "laser-" n')" ] &&
    [ -z "$(cupsd_job_log $((job + 1)))" ] || fail "$1: a job was made: $(cupsd_job_log $((job + 1)) | xargs)"
  [ ! -e laser.out ] || fail "$1: the printer got $(stat -c %s laser.out) bytes"
}

# The page, as CUPS filters an image for the printer.
print_to cups:laser page.fax
[ "$status" = 0 ] && [ -z "$message" ] || fail "cups:laser: status $status, said '$message'"
printed "the page"
log=$(cupsd_job_log "$job")
for line in "File of type image/x-portable-anymap queued by \"root\"." \
  "Started filter $cupsd_dir/bin/filter/imagetoraster" \
  "Started filter $cupsd_dir/bin/filter/rastertohp"; do
  grep -qF "$line" <<<"$log" || fail "the job log lacks '$line': $(xargs <<<"$log")"
done
[ "$(head -n 1 <<<"$decoded")" = "pages 1" ] && grep -q '^page 1 300 1920 ' <<<"$decoded" ||
  fail "not one page at 300 dpi, 1920 pixels wide: $(xargs <<<"$decoded")"
# The sample page's frame is ink at its edges: the ink is 6.40 inches
# wide and rows/100 inches tall (the driver may lose one row at the top).
ink=$(pnmcrop -white decoded-1.pbm | pnmfile)
case "$ink" in
  *"1920 by $((rows * 3))" | *"1920 by $(((rows - 1) * 3))") ;;
  *) fail "the ink is not 6.40 by $rows/100 inches at 300 dpi: $ink" ;;
esac
cp laser.out from-file.out

# The page piped in, or from a FIFO: held until its end in a file of
# TMPDIR, which gives the row count, and printed as from the file.
for form in "${page_forms[@]}"; do
  [ "$form" = file ] && continue
  printer cups:laser
  rm -f laser.out
  message=$(page_as "$form" page.fax prog/rasprint 2>&1 </dev/null); status=$?
  [ "$status" = 0 ] && [ -z "$message" ] || fail "page as $form: status $status, said '$message'"
  printed "page as $form"
  cmp -s from-file.out laser.out || fail "page as $form: not what the file printed"
done
rm -f laser.out
message=$(cat page.fax | TMPDIR=$work/no-such-dir prog/rasprint - 2>&1); status=$?
[ "$status" = 1 ] && [ "$message" = "error : cannot open '$work/no-such-dir': No such file or directory" ] ||
  fail "piped page without its TMPDIR: status $status, said '$message'"
no_job "piped page without its TMPDIR"

# -I -R: every pixel of the inverted, mirrored page a 3x3 square, the page
# shifted up by at most one of its rows.
print_to ' cups: laser ' page.fax -I -R
[ "$status" = 0 ] || fail "-I -R: status $status, said '$message'"
printed "-I -R"
{ printf 'P4\n640 %d\n' "$rows"; cat page.fax; } | pnminvert | pamflip -lr |
  pnmenlarge 3 > expected.pbm
# The driver leaves out blank rows at the end of the page.
height=$(sed -n 's/^page 1 300 1920 //p' <<<"$decoded")
same=no
for shift in 0 3; do
  if pamcut -top "$shift" -height "$height" expected.pbm 2>/dev/null | cmp -s - decoded-1.pbm &&
    [ -z "$(pamcut -top $((shift + height)) expected.pbm 2>/dev/null | tail -n +3 | tr -d '\0')" ]; then
    same=yes
  fi
done
[ "$same" = yes ] || fail "-I -R: the printed page is not the page at 3x3 ($(xargs <<<"$decoded"))"

# Job options as lp -o takes them, after the queue: A4 paper.
print_to 'cups:laser media=A4 job-name=fax' page.fax
[ "$status" = 0 ] || fail "media=A4: status $status, said '$message'"
printed "media=A4"
grep -qaF $'\e&l26A' laser.out || fail "media=A4: the printer was not set to A4"
[ "$(cupsd_job_title "$job")" = fax ] || fail "job-name=fax: titled '$(cupsd_job_title "$job")'"

# raw sends the device stream, as to a raw queue.
device_stream device.out page.fax
print_to 'cups:laser raw' page.fax
[ "$status" = 0 ] || fail "raw: status $status, said '$message'"
job=$((job + 1))
cupsd_wait_idle || fail "raw: the job did not finish"
cmp -s device.out laser.out || fail "raw: the job is not the device stream"

# The long page: all of it, on 31 sheets.
print_to cups:laser long.fax
[ "$status" = 0 ] || fail "long page: status $status, said '$message'"
printed "the long page"
[ "$(head -n 1 <<<"$decoded")" = "pages 31" ] ||
  fail "the long page: $(head -n 1 <<<"$decoded"), not 31"

# An empty page is no image: nothing is sent, and a note says so.
: > empty.fax
print_to cups:laser empty.fax
[ "$status" = 0 ] && [ "$message" = "note : the page has no rows: nothing was sent to 'laser'" ] ||
  fail "empty page: status $status, said '$message'"
no_job "empty page"

# A key or Ctrl-C while the long page is on its way: no job, nothing
# printed, the status of a stop. The whole page takes some 45 writes.
printer cups:laser
for stop in key:x:2 ctrl-c:$'\003':130; do
  IFS=: read -r name keys want <<<"$stop"
  rm -f laser.out
  stop_print "$pty_run" "$keys"
  [ "$status" = "$want" ] && [ -z "$message" ] || fail "$name stop: status $status, said '$message'"
  [ "$sends" -lt 40 ] || fail "$name stop: not before the end of the page ($sends writes)"
  sleep 0.3
  no_job "$name stop"
done

# A class of a raw queue and this one: the image, which the raw queue
# would print as it is, and a note saying so.
cupsd_add_raw_queue plain "$work/plain.out" || exit 1
lpadmin -p laser -c mixed && lpadmin -p plain -c mixed && cupsenable mixed && cupsaccept mixed ||
  fail "no class mixed"
print_to cups:mixed page.fax
[ "$status" = 0 ] && [ "$message" = "note : the class 'mixed' has raw queues and queues with a driver: the page went to it as an image" ] ||
  fail "mixed class: status $status, said '$message'"
job=$((job + 1))
cupsd_wait_idle || fail "mixed class: the job did not finish"
cupsd_job_log "$job" | grep -qF 'File of type image/x-portable-anymap queued' ||
  fail "mixed class: not an image: $(cupsd_job_log "$job" | xargs)"

# A stopped queue: the page is queued, and a note says why it waits.
cupsdisable -r "paper jam" laser
print_to cups:laser page.fax
[ "$status" = 0 ] && [ "$message" = "note : laser-$((job + 1)) is queued, but the queue 'laser' is stopped: paper jam" ] ||
  fail "stopped queue: status $status, said '$message'"
sleep 0.3
[ ! -e laser.out ] || fail "stopped queue: printed at once"
cupsenable laser
printed "the page queued on a stopped queue"

# A held job.
print_to 'cups:laser job-hold-until=indefinite' page.fax
[ "$status" = 0 ] && [ "$message" = "note : laser-$((job + 1)) is held in 'laser': job-hold-until-specified" ] ||
  fail "held job: status $status, said '$message'"
job=$((job + 1))
cancel "laser-$job"

# A queue that rejects jobs: refused, with its reason.
cupsreject -r "toner out" laser
print_to cups:laser page.fax
[ "$status" = 1 ] && [ "$message" = "error : cannot open 'cups:laser': the queue 'laser' rejects jobs: toner out" ] ||
  fail "rejecting queue: status $status, said '$message'"
no_job "rejecting queue"
cupsaccept laser

# The server stopped in the middle of the page (once it holds part of the
# request): the reason of the write that failed, and no job once it runs
# again.
printer cups:laser
rm -f laser.out
ASAN_OPTIONS=$traced_asan_options strace "${slowed_writes[@]}" -o /dev/null \
  prog/rasprint long.fax </dev/null >message 2>&1 &
printing=$!
for ((tries = 0; tries < 100; tries++)); do
  [ -n "$(find "$cupsd_dir/spool" -maxdepth 1 -name '????????' -size +300k)" ] && break
  sleep 0.05
done
[ "$tries" -lt 100 ] || fail "stopped server: the server never held part of the page"
cupsd_stop
wait "$printing"; status=$?
message=$(cat message)
case "$message" in
  "error : cannot write to 'cups:laser': the CUPS server closed the connection: "*) ;;
  *) fail "stopped server: said '$message'" ;;
esac
[ "$status" = 1 ] || fail "stopped server: status $status"
cupsd_start "$work" || exit 1
no_job "stopped server"

finish "printing through a CUPS driver: all checks passed"
