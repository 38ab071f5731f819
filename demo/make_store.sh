#!/usr/bin/env bash
# make_store.sh DIR: writes the sample mailbox store, in the layout before
# 1.42, under DIR/pms. Every byte of it is spelled out here: records field
# by field (little-endian numbers, text fields padded with zero bytes) and
# message texts with their line ends as a DOS or a Unix editor left them.
set -eu
export LC_ALL=C
dir=$1/pms
mkdir -p "$dir/mail"

u8() { printf "\\$(printf '%03o' $(($1 & 255)))"; }
le16() { u8 "$1"; u8 $(($1 >> 8)); }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }
text() { printf '%s' "$1"; zeros $(($2 - ${#1})); }  # text WIDTH

# System record, old layout (6 bytes): num_users, last_message, num_messages.
{ le16 2; le16 40; le16 4; } > "$dir/rbxpms.sys"

# User records (70 bytes each); the first is the station operator's.
user() {  # callsign name homebbs status level lastcalled times_called
  text "$1" 8; text "$2" 10; text "$3" 31; u8 "$4"; u8 "$5"; zeros 1
  le32 "$6"; le16 "$7"; le16 0; le32 0; le16 0; le32 0
}
{
  user N0CALL Pat N0BBS.#NCA.USA.NOAM 1 9 700000000 412
  user N1CALL Sam N0BBS 0 1 690000000 17
} > "$dir/rbxpms.usr"

# Mailbox configuration: the operator's callsign on line 1, the forwarding
# text on the line after the line that follows the second marker line (a
# line starting with an asterisk).
printf '%s\r\n' \
  'N0CALL' \
  'Demo station mailbox, Anytown' \
  'Welcome to the N0CALL mailbox.' \
  'Type H for help, B to leave.' \
  '*' \
  'beacon 30' \
  'max-messages 200' \
  'lines-per-page 24' \
  'prompt >' \
  'Mail for: N0CALL N1CALL' \
  '*** end of the beacon text' \
  'forwarding' \
  '[Anytown, grid AA00aa]' > "$dir/rbxpms.cfg"

# Messages, and their old index records (180 bytes each).
old_index() {  # msg_num to from time subject
  le16 "$(stat -c %s "$dir/mail/$(printf 'msg%05u.txt' "$1")")"; le16 1
  le16 "$1"; text "$2" 41; text "$3" 41; text "$4" 10; text "$5" 81; zeros 1
}

# 3: written by a DOS editor: CR LF lines, one 0x1A at the end.
printf 'Net tonight at 20:00 on the club repeater.\r\nCheck-ins welcome, all modes.\r\n73, Sam\r\n\032' \
  > "$dir/mail/msg00003.txt"
# 7: written on Unix: bare LF lines, no end marker.
printf 'Hello Pat,\nthe fax from yesterday printed fine.\nCan you send the next one at 180 dpi?\nSam\n' \
  > "$dir/mail/msg00007.txt"
# 12: an old end marker, and after it junk left by an earlier, longer text.
printf 'Fax page received, 400 rows.\r\nPrinted on the club printer.\r\n\032left over from an older message\r\n\377\376\000junk' \
  > "$dir/mail/msg00012.txt"
# 40: one line of 300 characters, and a last line without a line break.
{
  printf 'Position report follows.\r\n'
  for i in $(seq 30); do printf 'QTH%03d-ok ' "$i"; done
  printf '\r\nEnd of report'
} > "$dir/mail/msg00040.txt"

{
  old_index 3 ALL N1CALL 920224 'Club net tonight'
  old_index 7 N0CALL N1CALL 920225 'Re: fax'
  old_index 12 N0CALL N0CALL 920226 'Fax log'
  old_index 40 N0CALL N1CALL 920301 'Position report'
} > "$dir/rbxpms.idx"
