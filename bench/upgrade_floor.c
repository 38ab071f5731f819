// The least durable upgrade of a mailbox store to layout 1.42, of mbxconv's
// own design: what that design costs with nothing else around it. It writes
// the same bytes as mbxconv and keeps the same crash rules, and leaves out
// everything that does not touch the disk: no lock, no checks of owners or
// room, no progress lines, no resumption of an interrupted run; a message
// indexed twice or missing, or any failure, ends it with status 1.
//
//   1. rbxpms.i$$, the journal, is created empty and synced, with pms;
//   2. the 8-byte system record goes to rbxpms.s$$, synced, renamed over
//      rbxpms.sys, and pms synced;
//   3. the records go in batches of 512: 4 threads rewrite a batch into
//      msgNNNNN.t$$ while the main thread commits the one before it: one
//      syncfs, the batch's records appended to the journal and synced, then
//      each old message held open (O_PATH) across the rename of its new
//      text over it, and closed later on one of 16 closing threads, each
//      woken once per file;
//   4. the journal takes the index's mode, is synced and closed, the mail
//      directory synced, the journal renamed over rbxpms.idx and pms synced.
//
// Usage: upgrade_floor DIR   (DIR holds pms/)
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum {
  kBatch = 512,
  kRewriters = 4,
  kClosers = 16,
  kOldRecord = 180,
  kNewRecord = 200,
  kUserRecord = 70,
  kPiece = 255,  // characters of a line a read takes at most
};

static int pms_fd = -1;
static uid_t runner_uid;
static gid_t runner_gid;
static int mail_fd = -1;
static char header_tail[640];  // "@SYSOP.HOMEBBS FWD RBX V1.42"
static char sysop[kPiece + 1];

static void die(const char* what) {
  fprintf(stderr, "upgrade_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void check(int ok, const char* what) {
  if (!ok) die(what);
}

static void write_all(int fd, const void* data, size_t size, const char* what) {
  const char* p = data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    check(n > 0, what);
    p += n;
    size -= (size_t)n;
  }
}

// Reads at most |size| bytes of the whole file |name| under |dir|.
static size_t read_file(int dir, const char* name, char* data, size_t size) {
  int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  check(fd >= 0, name);
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, name);
    if (n == 0) break;
    got += (size_t)n;
  }
  close(fd);
  return got;
}

// The next line of a DOS text: carriage returns dropped, ended by the first
// 0x1A, at most kPiece characters, without its line feed. Returns its
// length, or -1 at the end.
static int next_line(const char** at, const char* end, char* line) {
  int length = 0;
  while (*at < end && **at != 0x1A) {
    char c = *(*at)++;
    if (c == '\r') continue;
    if (c == '\n') return length;  // stays out of the line
    line[length++] = c;
    if (length == kPiece) return length;
  }
  if (*at < end) *at = end;  // 0x1A
  return length > 0 ? length : -1;
}

// Line 1 is the callsign; the forwarding text is the line after the one
// that follows the second line beginning with '*' after line 2.
static void read_station(int num_users) {
  static char cfg[65536];
  size_t size = read_file(pms_fd, "rbxpms.cfg", cfg, sizeof cfg);
  const char* at = cfg;
  const char* end = cfg + size;
  char line[kPiece + 1];
  char fwd[kPiece + 1];
  int n = next_line(&at, end, line);
  check(n >= 0 && n <= 19, "rbxpms.cfg: callsign");
  memcpy(sysop, line, (size_t)n);
  sysop[n] = 0;
  // Line 2, up to the first marker, 4 lines, up to the second, 1 line.
  int skip[] = {1, -1, 4, -1, 1};
  for (size_t i = 0; i < sizeof skip / sizeof skip[0]; ++i) {
    for (int k = 0; skip[i] < 0 || k < skip[i]; ++k) {
      n = next_line(&at, end, line);
      check(n >= 0, "rbxpms.cfg: no forwarding text");
      if (skip[i] < 0 && n > 0 && line[0] == '*') break;
    }
  }
  n = next_line(&at, end, line);
  check(n >= 0 && n <= 79, "rbxpms.cfg: forwarding text");
  memcpy(fwd, line, (size_t)n);
  fwd[n] = 0;
  char homebbs[40] = "";
  if (num_users > 0) {
    char user[kUserRecord];
    check(read_file(pms_fd, "rbxpms.usr", user, sizeof user) == sizeof user,
          "rbxpms.usr");
    homebbs[0] = '.';
    memcpy(homebbs + 1, user + 18, 30);
    homebbs[31] = 0;
  }
  snprintf(header_tail, sizeof header_tail, "@%s%s %s RBX V1.42", sysop,
           homebbs, fwd);
}

struct message {
  unsigned num;
  char record[kNewRecord];
  struct tm time;
};

struct batch {
  struct message messages[kBatch];
  int count;
};

// The new record: the old fields up to their terminators, the rest zero,
// and the identifier "NUM_SYSOP" from byte 179.
static void convert(const unsigned char* old, struct message* m) {
  static const int fields[][2] = {{6, 41}, {47, 41}, {88, 10}, {98, 81}};
  memset(m->record, 0, sizeof m->record);
  memcpy(m->record, old, 6);
  m->num = (unsigned)(old[4] | old[5] << 8);
  for (int i = 0; i < 4; ++i) {
    const char* text = (const char*)old + fields[i][0];
    memcpy(m->record + fields[i][0], text,
           strnlen(text, (size_t)fields[i][1] - 1));
  }
  char mid[64];
  int n = snprintf(mid, sizeof mid, "%u_%s", m->num, sysop);
  memcpy(m->record + 179, mid, n < 20 ? (size_t)n : 20);
}

// Up to kBatch records of the old index, each with the minute it is
// converted in.
static void gather(int index, struct batch* b) {
  static unsigned char old[kBatch * kOldRecord];
  size_t got = 0;
  while (got < sizeof old) {
    ssize_t n = read(index, old + got, sizeof old - got);
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, "rbxpms.idx");
    if (n == 0) break;
    got += (size_t)n;
  }
  b->count = (int)(got / kOldRecord);
  static unsigned char seen[65536];
  for (int i = 0; i < b->count; ++i) {
    convert(old + i * kOldRecord, &b->messages[i]);
    check(!seen[b->messages[i].num]++, "a message indexed twice");
    time_t now = time(NULL);
    localtime_r(&now, &b->messages[i].time);
  }
}

// Copies the extended attributes (an ACL among them) of |from| to |to|.
static void copy_attributes(int from, int to) {
  char names[4096];
  ssize_t size = flistxattr(from, names, sizeof names);
  if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP)) return;
  check(size >= 0, "flistxattr");
  for (ssize_t at = 0; at < size; at += (ssize_t)strlen(names + at) + 1) {
    char value[65536];
    ssize_t n = fgetxattr(from, names + at, value, sizeof value);
    check(n >= 0 && fsetxattr(to, names + at, value, (size_t)n, 0) == 0,
          "attribute");
  }
}

static void rewrite(const struct message* m) {
  char name[16];
  char temp[16];
  snprintf(name, sizeof name, "msg%05u.txt", m->num);
  snprintf(temp, sizeof temp, "msg%05u.t$$", m->num);
  int in = openat(mail_fd, name, O_RDONLY | O_CLOEXEC);
  check(in >= 0, name);
  struct stat st;
  check(fstat(in, &st) == 0, name);
  int out =
      openat(mail_fd, temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(out >= 0, temp);
  char text[65536];
  char block[65536 + 8];
  size_t used = (size_t)snprintf(
      block, sizeof block, "R:%02d%02d%02d/%02d%02d %u%s\r\n",
      m->time.tm_year % 100, m->time.tm_mon + 1, m->time.tm_mday,
      m->time.tm_hour, m->time.tm_min, m->num, header_tail);
  int piece = 0;
  int ended = 0;
  while (!ended) {
    ssize_t n = read(in, text, sizeof text);
    if (n < 0 && errno == EINTR) continue;
    check(n >= 0, name);
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = text[i];
      if (c == 0x1A) {
        ended = 1;
        break;
      }
      if (c == '\r') continue;
      if (c != '\n') {
        block[used++] = c;
        ++piece;
      }
      if (c == '\n' || piece == kPiece) {
        block[used++] = '\r';
        block[used++] = '\n';
        piece = 0;
      }
      if (used > sizeof block - 8) {
        write_all(out, block, used, temp);
        used = 0;
      }
    }
  }
  if (piece > 0) {
    block[used++] = '\r';
    block[used++] = '\n';
  }
  block[used++] = 0x1A;
  write_all(out, block, used, temp);
  copy_attributes(in, out);
  if (st.st_uid != runner_uid || st.st_gid != runner_gid) {
    check(fchown(out, st.st_uid, st.st_gid) == 0, temp);
  }
  check(fchmod(out, st.st_mode & 07777) == 0 && close(out) == 0, temp);
  close(in);
}

// The rewriting threads: each takes the next message of the batch given.
static pthread_mutex_t work_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work_changed = PTHREAD_COND_INITIALIZER;
static struct batch* work;
static int work_next;
static int work_done;

static void* rewriter(void* unused) {
  (void)unused;
  pthread_mutex_lock(&work_lock);
  for (;;) {
    while (work == NULL || work_next == work->count) {
      pthread_cond_wait(&work_changed, &work_lock);
    }
    struct batch* b = work;
    int i = work_next++;
    pthread_mutex_unlock(&work_lock);
    rewrite(&b->messages[i]);
    pthread_mutex_lock(&work_lock);
    if (++work_done == b->count) pthread_cond_broadcast(&work_changed);
  }
  return NULL;
}

static void start_rewrite(struct batch* b) {
  pthread_mutex_lock(&work_lock);
  work = b;
  work_next = 0;
  work_done = 0;
  pthread_mutex_unlock(&work_lock);
  pthread_cond_broadcast(&work_changed);
}

static void wait_rewrite(void) {
  pthread_mutex_lock(&work_lock);
  while (work_done != work->count) pthread_cond_wait(&work_changed, &work_lock);
  pthread_mutex_unlock(&work_lock);
}

// The closing threads, and the held old files waiting for them: at most a
// batch's worth; beyond that the main thread closes a file itself.
static pthread_mutex_t held_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t held_ready = PTHREAD_COND_INITIALIZER;
static int held[kBatch];
static int held_first;
static int held_count;
static int finishing;

static void* closer(void* unused) {
  (void)unused;
  pthread_mutex_lock(&held_lock);
  for (;;) {
    while (!finishing && held_count == 0) {
      pthread_cond_wait(&held_ready, &held_lock);
    }
    if (held_count == 0) break;
    int fd = held[held_first];
    held_first = (held_first + 1) % kBatch;
    --held_count;
    pthread_mutex_unlock(&held_lock);
    close(fd);
    pthread_mutex_lock(&held_lock);
  }
  pthread_mutex_unlock(&held_lock);
  return NULL;
}

static void close_later(int fd) {
  pthread_mutex_lock(&held_lock);
  if (held_count < kBatch - kClosers) {
    held[(held_first + held_count++) % kBatch] = fd;
    pthread_cond_signal(&held_ready);
    fd = -1;
  }
  pthread_mutex_unlock(&held_lock);
  if (fd >= 0) close(fd);
}

static void commit(int journal, const struct batch* b) {
  if (b->count == 0) return;
  check(syncfs(mail_fd) == 0, "syncfs");
  static char records[kBatch * kNewRecord];
  for (int i = 0; i < b->count; ++i) {
    memcpy(records + i * kNewRecord, b->messages[i].record, kNewRecord);
  }
  write_all(journal, records, (size_t)b->count * kNewRecord, "rbxpms.i$$");
  check(fsync(journal) == 0, "rbxpms.i$$");
  for (int i = 0; i < b->count; ++i) {
    char name[16];
    char temp[16];
    snprintf(name, sizeof name, "msg%05u.txt", b->messages[i].num);
    snprintf(temp, sizeof temp, "msg%05u.t$$", b->messages[i].num);
    int old = openat(mail_fd, name, O_PATH | O_CLOEXEC);
    check(renameat(mail_fd, temp, mail_fd, name) == 0, temp);
    if (old >= 0) close_later(old);
  }
}

static void sync_fd(int fd, const char* what) { check(fsync(fd) == 0, what); }

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: upgrade_floor DIR\n");
    return 2;
  }
  check(chdir(argv[1]) == 0, argv[1]);
  runner_uid = geteuid();
  runner_gid = getegid();
  pms_fd = open("pms", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(pms_fd >= 0, "pms");
  mail_fd = openat(pms_fd, "mail", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(mail_fd >= 0, "pms/mail");

  unsigned char sys[8];
  check(read_file(pms_fd, "rbxpms.sys", (char*)sys, sizeof sys) == 6,
        "rbxpms.sys: not an old system record");
  read_station((int16_t)(sys[0] | sys[1] << 8));
  int index = openat(pms_fd, "rbxpms.idx", O_RDONLY | O_CLOEXEC);
  struct stat index_st;
  check(index >= 0 && fstat(index, &index_st) == 0, "rbxpms.idx");
  struct stat sys_st;
  check(fstatat(pms_fd, "rbxpms.sys", &sys_st, 0) == 0, "rbxpms.sys");

  for (int i = 0; i < kRewriters; ++i) {
    pthread_t thread;
    check(pthread_create(&thread, NULL, rewriter, NULL) == 0, "thread");
  }
  pthread_t closers[kClosers];
  for (int i = 0; i < kClosers; ++i) {
    check(pthread_create(&closers[i], NULL, closer, NULL) == 0, "thread");
  }

  // 1.
  if (unlinkat(pms_fd, "rbxpms.i$$", 0) != 0 && errno != ENOENT)
    die("rbxpms.i$$");
  int journal = openat(pms_fd, "rbxpms.i$$",
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(journal >= 0, "rbxpms.i$$");
  if (index_st.st_uid != runner_uid || index_st.st_gid != runner_gid) {
    check(fchown(journal, index_st.st_uid, index_st.st_gid) == 0, "rbxpms.i$$");
  }
  check(fchmod(journal, (index_st.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0,
        "rbxpms.i$$");
  sync_fd(journal, "rbxpms.i$$");
  sync_fd(pms_fd, "pms");
  // 2.
  sys[6] = 142;
  sys[7] = 0;
  int new_sys = openat(pms_fd, "rbxpms.s$$",
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(new_sys >= 0, "rbxpms.s$$");
  write_all(new_sys, sys, sizeof sys, "rbxpms.s$$");
  check(fchmod(new_sys, sys_st.st_mode & 07777) == 0, "rbxpms.s$$");
  sync_fd(new_sys, "rbxpms.s$$");
  check(close(new_sys) == 0, "rbxpms.s$$");
  check(renameat(pms_fd, "rbxpms.s$$", pms_fd, "rbxpms.sys") == 0,
        "rbxpms.sys");
  sync_fd(pms_fd, "pms");
  // 3.
  static struct batch batches[2];
  struct batch* current = &batches[0];
  struct batch* next = &batches[1];
  gather(index, current);
  start_rewrite(current);
  for (;;) {
    wait_rewrite();
    int more = current->count == kBatch;
    if (more) {
      gather(index, next);
      start_rewrite(next);
    }
    commit(journal, current);
    if (!more) break;
    struct batch* done = current;
    current = next;
    next = done;
  }
  pthread_mutex_lock(&held_lock);
  finishing = 1;
  pthread_mutex_unlock(&held_lock);
  pthread_cond_broadcast(&held_ready);
  for (int i = 0; i < kClosers; ++i) pthread_join(closers[i], NULL);
  // 4.
  check(fchmod(journal, index_st.st_mode & 07777) == 0, "rbxpms.i$$");
  sync_fd(journal, "rbxpms.i$$");
  check(close(journal) == 0, "rbxpms.i$$");
  sync_fd(mail_fd, "pms/mail");
  close(index);
  check(renameat(pms_fd, "rbxpms.i$$", pms_fd, "rbxpms.idx") == 0,
        "rbxpms.idx");
  sync_fd(pms_fd, "pms");
  return 0;
}
