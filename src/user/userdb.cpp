// The user database: users.vrn (record n at n * 512, record 0 "DUMMY") and
// userh2.vrn (65536 uint32 little-endian chain heads, hash = bidhash of the
// callsign), the cache of 8 records, find, create, save, the rebuild and the
// conversion of the old format (userhash.vrn, 16-bit heads and links).
//
// Invariants:
// 1. A new record is appended before its chain head points to it.
// 2. reorguser writes users.$$$ and userhash.$$$ completely before any
//    rename; userinit finishes an interrupted rename sequence and rebuilds a
//    hash file that is missing or of the wrong size from users.vrn.
// 3. A record loaded before a rebuild is never written back after it; one
//    loaded after it always is. Load times count in whole seconds, so a
//    rebuild's time is later than every load time handed out before it and
//    every load time handed out after it is later still (next_stamp).
// 4. The conversion also writes both .$$$ files completely first, then
//    replaces users.vrn before userh2.vrn: a kill between the two leaves
//    userhash.vrn newer than userh2.vrn, and the conversion, which gives the
//    same result when run again on its own output, is repeated.
#include "user/userdb.h"
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cctype>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "util/callsign.h"
#include "util/endian.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr std::size_t record_size = sizeof(user_t);
constexpr std::size_t hash_size = 65536 * 4;
constexpr int cache_slots = 8;
constexpr const char* users_name = users_file;
constexpr const char* hash_name = "userh2.vrn";
constexpr const char* old_hash_name = "userhash.vrn";   // the old format: 65536 uint16 heads
constexpr std::size_t old_hash_size = 65536 * 2;
constexpr std::size_t convert_block = 1024;            // hash entries converted at a time

user_t cache[cache_slots];
int cache_next = 0;
std::time_t reorg_time = 0;
bool opened_once = false;

struct user_files {
  int data = -1, hash = -1;
  ~user_files() {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
  }
};

bool exists(const char* name) {
  struct stat st;
  return stat(name, &st) == 0;
}

// A hash file of the wrong length is made anew from the user file.
void rebuild_hash(int data, int hash) {
  static const unsigned char zeros[16384] = {};
  trace(trace_log, "us_open", "rebuilding %s", hash_name);
  if (ftruncate(hash, 0) != 0) return;
  for (std::size_t done = 0; done < hash_size; done += sizeof zeros)
    if (!write_at(hash, zeros, sizeof zeros, static_cast<long>(done))) return;
  long count = file_length(data) / static_cast<long>(record_size);
  for (long r = 1; r < count; r++) {
    user_t u;
    if (!read_at(data, &u, record_size, r * static_cast<long>(record_size))) break;
    user_terminate(u);
    if (!u.call[0]) continue;
    bool ok;
    uint16_t h = bidhash(u.call);
    u.next = read_head(hash, h, ok);
    u.recno = static_cast<uint32_t>(r);
    write_at(data, &u, record_size, r * static_cast<long>(record_size));
    write_head(hash, h, static_cast<uint32_t>(r));
  }
}

void write_dummy(int fd) {
  user_t dummy;
  userdefaults("DUMMY", &dummy);
  dummy.recno = 0;
  dummy.next = 0;
  write_at(fd, &dummy, record_size, 0);
}

// True when userhash.vrn is newer than userh2.vrn (a missing file is the oldest).
bool old_format_newer() {
  struct stat old_st, new_st;
  if (stat(old_hash_name, &old_st) != 0) return false;
  if (stat(hash_name, &new_st) != 0) return true;
  if (old_st.st_mtim.tv_sec != new_st.st_mtim.tv_sec)
    return old_st.st_mtim.tv_sec > new_st.st_mtim.tv_sec;
  return old_st.st_mtim.tv_nsec > new_st.st_mtim.tv_nsec;
}

// The records of users.vrn into users.$$$: a record without a 32-bit link
// takes link and number from the old 16-bit fields, which are then cleared
// (a rebuild copies them, and stale ones must never be taken again). Links
// past the end become chain ends and every record keeps its own number
// (saveuser writes at it); each repair is counted. A torn last record is
// not copied.
bool convert_records(int from, int to, long count, unsigned long& repaired) {
  for (long r = 0; r < count; r++) {
    user_t u;
    long at = r * static_cast<long>(record_size);
    if (!read_at(from, &u, record_size, at)) return false;
    if (u.next == 0) {
      u.next = u.old_next;
      if (u.old_recno) u.recno = u.old_recno;   // 0: record 0, or converted before
    }
    u.old_next = u.old_recno = 0;
    if (u.next >= static_cast<uint32_t>(count)) {
      u.next = 0;
      repaired++;
    }
    if (u.recno != static_cast<uint32_t>(r)) {
      u.recno = static_cast<uint32_t>(r);
      repaired++;
    }
    if (!write_at(to, &u, record_size, at)) return false;
  }
  return true;
}

// userhash.vrn into userhash.$$$, every head widened to 32 bits. Heads past
// the end of a short file are 0, as are heads past the last record.
bool convert_heads(int from, int to, long count, unsigned long& repaired) {
  long length = file_length(from);
  if (length != static_cast<long>(old_hash_size)) repaired++;
  for (std::size_t first = 0; first < hash_size / 4; first += convert_block) {
    unsigned char in[convert_block * 2] = {};
    unsigned char out[convert_block * 4];
    long at = static_cast<long>(first * 2);
    if (at < length && pread(from, in, sizeof in, at) < 0) return false;
    for (std::size_t i = 0; i < convert_block; i++) {
      uint32_t head = get_le16(in + 2 * i);
      if (head >= static_cast<uint32_t>(count)) {
        head = 0;
        repaired++;
      }
      put_le32(out + 4 * i, head);
    }
    if (!write_at(to, out, sizeof out, static_cast<long>(first * 4))) return false;
  }
  return true;
}

// The conversion of the old format (invariant 4). The old files are kept as
// users.bak (a second name of the old users.vrn, so users.vrn never goes
// missing) and userhash.bak, which also keeps a stale userhash.vrn from
// being converted again after a later rebuild.
void convert_old_format() {
  t_setfunc("us_open");
  trace(trace_log, "user", "converting format %s->%s", old_hash_name, hash_name);
  s_unlink("users.$$$");
  s_unlink("userhash.$$$");
  int old_data = s_open(users_name, "srb");
  int old_hash = s_open(old_hash_name, "srb");
  int data = s_open("users.$$$", "sw+b");
  int hash = s_open("userhash.$$$", "sw+b");
  unsigned long repaired = 0;
  bool ok = old_data >= 0 && old_hash >= 0 && data >= 0 && hash >= 0;
  if (ok) {
    long length = file_length(old_data);
    long count = length / static_cast<long>(record_size);
    if (length % static_cast<long>(record_size)) repaired++;
    ok = convert_records(old_data, data, count, repaired) &&
         convert_heads(old_hash, hash, count, repaired) && fdatasync(data) == 0 &&
         fdatasync(hash) == 0;
  }
  for (int fd : {old_data, old_hash, data, hash})
    if (fd >= 0) s_close(fd);
  if (!ok) {
    trace(trace_serious, "user", "conversion failed errno=%d", errno);
    s_unlink("users.$$$");
    s_unlink("userhash.$$$");
    return;
  }
  if (repaired) trace(trace_serious, "user", "%s corrupt, %lu repairs", old_hash_name, repaired);
  s_unlink("users.bak");
  if (link(users_name, "users.bak") != 0) trace(trace_serious, "user", "no users.bak errno=%d", errno);
  s_rename("users.$$$", users_name);
  s_rename("userhash.$$$", hash_name);
  s_unlink("userhash.bak");
  s_rename(old_hash_name, "userhash.bak");
}

// us_open: both files for one operation (mode "sr+b"), after finishing an
// interrupted rebuild; the first opening (at start) also converts the old
// format. The usual case costs one stat, two opens and one fstat.
bool us_open(user_files& f) {
  bool first = !opened_once;
  opened_once = true;
  bool recovered = false;
  struct stat st;
  bool have = stat(users_name, &st) == 0;
  if (!have)
    for (const char* spare : {"users.$$$", "users.bak"})
      if (exists(spare) && std::rename(spare, users_name) == 0) {
        trace(trace_serious, "us_open", "%s recovered from %s", users_name, spare);
        recovered = true;
        have = stat(users_name, &st) == 0;
        break;
      }
  if (first && have && st.st_size > 0 && old_format_newer()) {
    convert_old_format();
    have = stat(users_name, &st) == 0;
  }
  if (!have || st.st_size == 0) {
    if (!first) {
      trace(trace_abort, "us_open", "users not available");
      return false;
    }
    std::remove(hash_name);
    trace(trace_serious, "us_open", "new users");
    FILE* created = s_fopen(users_name, "swb");
    if (!created) {
      trace(trace_abort, "us_open", "can't create");
      return false;
    }
    s_fclose(created);
    int fd = s_open(users_name, "sr+b");
    if (fd >= 0) {
      write_dummy(fd);
      s_close(fd);
    }
  }
  f.data = s_open(users_name, "sr+b");
  if (f.data < 0) {
    trace(trace_abort, "us_open", "user open errno=%d", errno);
    return false;
  }
  f.hash = s_open(hash_name, "sr+b");
  if (f.hash < 0) {
    if (!first && !recovered) {
      trace(trace_abort, "us_open", "hash fopen errno=%d", errno);
      return false;
    }
    FILE* created = s_fopen(hash_name, "sw+b");
    if (created) s_fclose(created);
    f.hash = s_open(hash_name, "sr+b");
    if (f.hash < 0) {
      trace(trace_abort, "us_open", "hash fopen errno=%d", errno);
      return false;
    }
  }
  if (recovered || file_length(f.hash) != static_cast<long>(hash_size)) rebuild_hash(f.data, f.hash);
  return true;
}

void copy_call(char* dst, const char* call) {
  std::snprintf(dst, 7, "%s", call);
  upper_case(dst);
}

// The chain walk shared by loaduser and udrin.
uint32_t walk_chain(const char* call, int data, int hash, int limit, const char* name,
                    user_t* out) {
  bool ok;
  uint16_t h = bidhash(call);
  uint32_t n = read_head(hash, h, ok);
  long count = file_length(data) / static_cast<long>(record_size);
  for (int step = 0; n != 0; step++) {
    if (step == limit) {
      trace(trace_serious, name, "loop %08X %08X %s", n, h, call);
      return 0;
    }
    user_t u;
    if (n >= static_cast<uint32_t>(count) ||
        !read_at(data, &u, record_size, static_cast<long>(n) * static_cast<long>(record_size))) {
      trace(trace_serious, name, "read %08X %08X %s %d", n, h, call, step);
      return 0;
    }
    user_terminate(u);
    if (!std::strcmp(u.call, call)) {
      if (out) *out = u;
      return n;
    }
    n = u.next;
  }
  return 0;
}

// A load time or rebuild time: now, but always after the last rebuild
// (invariant 3), so that a record loaded in the second in which a rebuild
// ended is still written back, and one loaded during it is not.
std::time_t next_stamp() {
  std::time_t now = wallclock();
  return now > reorg_time ? now : reorg_time + 1;
}

int cache_find(const char* call) {
  for (int i = 0; i < cache_slots; i++)
    if (cache[i].call[0] && !std::strcmp(cache[i].call, call)) return i;
  return -1;
}

void cache_put(const user_t* u) {
  int i = cache_find(u->call);
  if (i < 0) {
    i = cache_next;
    cache_next = (cache_next + 1) % cache_slots;
  }
  cache[i] = *u;
}

}  // namespace

void usercache_clear() {
  std::memset(cache, 0, sizeof cache);
  cache_next = 0;
}

void userinit() {
  t_setfunc("userinit");
  opened_once = false;   // the start-up opening may create the files
  reorg_time = 0;        // no record loaded since the start predates a rebuild
  usercache_clear();
  user_files f;
  if (!us_open(f)) trace(trace_abort, "userinit", "not open");
}

void userdefaults(const char* call, user_t* u) {
  uint32_t loadtime = u->loadtime, recno = u->recno, next = u->next;
  std::memset(u, 0, sizeof *u);
  u->loadtime = loadtime;
  u->recno = recno;
  u->next = next;
  copy_call(u->call, call);
  std::snprintf(u->prompt, sizeof u->prompt, "%s", m.defprompt);
  std::snprintf(u->speech, sizeof u->speech, "%s", msg_callspeech(u->call));
  std::snprintf(u->command, sizeof u->command, "%s", m.defcmd);
  u->helplevel = static_cast<uint16_t>(m.defhelp);
  u->lines = static_cast<uint16_t>(m.deflines);
  u->lf = static_cast<uint16_t>(m.deflf);
  u->status = static_cast<uint16_t>(m.defstatus);
  u->fhold = static_cast<uint16_t>(m.defhold);
  u->paclen = 0;
  for (int i = 0; i < 8; i++) u->options[i] = m.listopt[i];
  usercache_clear();
}

int newuser(user_t* u, int userfile, int hashfile) {
  bool ok;
  uint16_t h = bidhash(u->call);
  u->next = read_head(hashfile, h, ok);
  if (!ok) {
    trace(trace_serious, "newuser", "read hash %s", u->call);
    return 0;
  }
  u->recno = static_cast<uint32_t>(file_length(userfile) / static_cast<long>(record_size));
  if (!write_at(userfile, u, record_size, static_cast<long>(u->recno) * static_cast<long>(record_size))) {
    trace(trace_serious, "newuser", "write data %s", u->call);
    return 0;
  }
  if (!write_head(hashfile, h, u->recno)) {
    trace(trace_serious, "newuser", "write hash %s", u->call);
    return 0;
  }
  return 1;
}

uint32_t udrin(const char* call, int userfile, int hashfile) {
  char c[7];
  copy_call(c, call);
  return walk_chain(c, userfile, hashfile, 200, "udrin", nullptr);
}

void user_terminate(user_t& u) {
  u.call[sizeof u.call - 1] = 0;
  u.name[sizeof u.name - 1] = 0;
  u.mybbs[sizeof u.mybbs - 1] = 0;
  u.prompt[sizeof u.prompt - 1] = 0;
  u.speech[sizeof u.speech - 1] = 0;
  u.password[sizeof u.password - 1] = 0;
  u.reject[sizeof u.reject - 1] = 0;
  u.command[sizeof u.command - 1] = 0;
  u.ttypw[sizeof u.ttypw - 1] = 0;
  u.via[sizeof u.via - 1] = 0;
  u.ufwd[sizeof u.ufwd - 1] = 0;
  u.newcall[sizeof u.newcall - 1] = 0;
}

int loaduser(const char* call, user_t* u, int create) {
  t_setfunc("loaduser");
  char c[7];
  copy_call(c, call);
  if (!c[0]) return 0;
  int slot = cache_find(c);
  if (slot >= 0) {
    *u = cache[slot];
    return 1;
  }
  bool found = false;
  {
    user_files f;
    if (!us_open(f)) return 0;
    found = walk_chain(c, f.data, f.hash, 500, "loaduser", u) != 0;
    if (!found && create) {
      u->loadtime = u->recno = u->next = 0;
      userdefaults(c, u);
      found = newuser(u, f.data, f.hash) != 0;
    }
  }
  if (!found) {
    u->recno = 0;
    return 0;
  }
  u->loadtime = static_cast<uint32_t>(next_stamp());
  cache_put(u);
  return 1;
}

void saveuser(user_t* u) {
  t_setfunc("saveuser");
  if (u->recno == 0 || reorg_time >= static_cast<std::time_t>(u->loadtime)) return;
  cache_put(u);
  user_files f;
  if (!us_open(f)) return;
  write_at(f.data, u, record_size, static_cast<long>(u->recno) * static_cast<long>(record_size));
}

bool secret_equal(const char* typed, const char* stored) {
  std::size_t a = std::strlen(typed), b = std::strlen(stored);
  unsigned char diff = static_cast<unsigned char>(a != b);
  // compare over the stored length so that the time does not depend on where they differ
  for (std::size_t i = 0; i < b; i++)
    diff |= static_cast<unsigned char>((i < a ? typed[i] : 0) ^ stored[i]);
  return diff == 0;
}

namespace {
bool plausible(const user_t& u) {
  auto len = [](const char* s, std::size_t w) { return strnlen(s, w); };
  return !(len(u.prompt, 21) > 20 || len(u.name, 15) >= 15 || len(u.mybbs, 25) >= 25 ||
           len(u.ttypw, 9) >= 9 || len(u.speech, 4) >= 4 || len(u.reject, 80) >= 80 ||
           len(u.command, 21) > 20 || len(u.via, 10) > 9 || len(u.ufwd, 40) >= 40 ||
           len(u.newcall, 7) > 6 || u.lf > 5 || u.helplevel > 5 || u.readlock > 2 ||
           u.fdelay > 60 || u.pwline >= 2 || u.echo >= 2 || u.nopurge >= 2 || u.nameset >= 2 ||
           u.fhold >= 2 || u.rlimit >= 2);
}

// mybbs must be an address whose first component is a callsign
bool mybbs_valid(const char* mybbs) {
  char first[8];
  std::size_t i = 0;
  while (mybbs[i] && mybbs[i] != '.' && i < 7) {
    first[i] = mybbs[i];
    i++;
  }
  first[i] = 0;
  return (mybbs[i] == 0 || mybbs[i] == '.') && callvalid(first);
}
}  // namespace

void reorguser(int purge) {
  t_setfunc("reorguser");
  trace(trace_log, "reorg", "userlist");
  for (const char* n : {"users.bak", "userh2.bak", "users.$$$", "userhash.$$$"}) s_unlink(n);
  int old = s_open(users_name, "lrb");
  if (old < 0) return;
  long old_size = file_length(old);
  struct statvfs vfs;
  if (statvfs(".", &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize <
          static_cast<unsigned long long>(old_size) + hash_size) {
    trace(trace_serious, "reorguser", "disk full");
    s_close(old);
    return;
  }
  std::time_t days = 2 * static_cast<std::time_t>(m.userlife);
  if (days < 180) days = 180;
  std::time_t d = days * seconds_per_day;
  int data = s_open("users.$$$", "lw+b");
  int hash = s_open("userhash.$$$", "lw+b");
  if (data < 0 || hash < 0) {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
    s_close(old);
    return;
  }
  static const unsigned char zeros[16384] = {};
  for (std::size_t done = 0; done < hash_size; done += sizeof zeros)
    write_at(hash, zeros, sizeof zeros, static_cast<long>(done));
  write_dummy(data);
  std::time_t now = wallclock();
  unsigned long kept = 0, errors = 0, deleted = 0;
  long count = old_size / static_cast<long>(record_size);
  for (long r = 1; r < count; r++) {
    user_t u;
    if (!read_at(old, &u, record_size, r * static_cast<long>(record_size))) break;
    t_yield(y_slice);
    user_terminate(u);
    std::time_t age = now - static_cast<std::time_t>(u.mybbstime);
    if (purge && !u.name[0] && ((age > d && !u.mybbsok) || age > 2 * d)) continue;
    if (static_cast<std::time_t>(u.mybbstime) > now + 2529000) {
      u.mybbs[0] = 0;
      u.mybbstime = 0;
      errors++;
    }
    if (!u.call[0]) {
      deleted++;
      continue;
    }
    if (strnlen(u.ttypw, 9) > 8 || !callvalid(u.call)) {
      errors++;
      continue;
    }
    if (u.mybbs[0] && !mybbs_valid(u.mybbs)) {
      u.mybbs[0] = 0;
      u.mybbsok = 0;
      errors++;
    }
    if (!plausible(u)) {
      if (errors < 100) trace(trace_log, "reorguser", "data error %s", u.call);
      errors++;
    }
    if (udrin(u.call, data, hash)) {
      trace(trace_log, "reorguser", "double %s", u.call);
      errors++;
      continue;
    }
    if (!newuser(&u, data, hash)) continue;
    if (++kept % 5000 == 0) {
      trace(trace_report, "reorguser", "%lu:%s", kept, u.call);
      char status[60];
      std::snprintf(status, sizeof status, "%lu:%s", kept, u.call);
      t_setcmd(status);
    }
  }
  trace(trace_log, "reorguser", "%lu user, %lu errors, %lu deleted", kept, errors, deleted);
  fdatasync(data);
  fdatasync(hash);
  s_close(data);
  s_close(hash);
  s_close(old);
  s_rename(users_name, "users.bak");
  s_rename(hash_name, "userh2.bak");
  s_rename("users.$$$", users_name);
  s_rename("userhash.$$$", hash_name);
  usercache_clear();
  reorg_time = next_stamp();
}

// The short list of callsigns: all users whose callsign contains the pattern,
// with localonly only those who have logged in here; 11 to a line.
void knownusers(const char* pattern, int localonly) {
  t_setfunc("knownusers");
  putf("Directory of all %sknown user-calls:\n", localonly ? "locally " : "");
  int data = s_open(users_name, "srb");
  if (data < 0) return;
  long count = file_length(data) / static_cast<long>(record_size);
  int on_line = 0;
  for (long r = 1; r < count; r++) {
    user_t u;
    if (!read_at(data, &u, record_size, r * static_cast<long>(record_size))) break;
    user_terminate(u);
    if (!u.call[0] || (localonly && !u.lastlogin)) continue;
    if (pattern && *pattern && !std::strstr(u.call, pattern)) continue;
    putf("%-7s", u.call);
    if (++on_line == 11) {
      putf("\n");
      on_line = 0;
      if (outbreak()) break;
    }
  }
  if (on_line) putf("\n");
  s_close(data);
}
