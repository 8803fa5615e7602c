// The hierarchical address database hadr4.vrn / hadrhash.vrn: opening (with
// the first-open creation, the hash sizing and the completion of an
// interrupted rebuild), record reads that never trust a byte from disk,
// lookup and append, learning from R: lines, expansion, the white-pages
// update, the conversion from hadr2.vrn and the rebuild.
//
// Invariants:
// 1. A new record is appended before the hash entry names it: a kill
//    between the two leaves an unreachable record, never a chain head that
//    points past the end of the file.
// 2. Every record read is checked: a record beyond the end is not there,
//    every text is terminated by the reader, and a damaged text is reported
//    at level 2 ("corrupt"); chain walks stop after their limit.
// 3. The rebuild and the conversion write new files under temporary names,
//    flush them to disk and only then rename them; the first open of a run
//    completes a rebuild that was killed between its two renames.
// 4. A hash file of the wrong size is rebuilt from the records.
#include "forward/hadr.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include "forward/bid.h"
#include "forward/rlines.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/session.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

// Maps a mailbox callsign to its full address, the neighbours its mail came through and its
// white-pages data, one fixed-size record per mailbox, chained by hash. A normal operation opens
// both files with open_hadr, finds the record with find_open, changes the copy in memory and
// writes it back whole; the files object closes them on return. The tasks share first_open:
// hadr_load sets it, and the next successful open does the creation and repair work and clears it.
// Conversion and rebuild bypass open_hadr and put whole new files in place by renaming.
void (*hadr_probe)(hadr_step step) = nullptr;

namespace {

constexpr const char* data_name = "hadr4.vrn";
constexpr const char* hash_name = "hadrhash.vrn";
constexpr const char* old_name = "hadr2.vrn";
// Which of the two rebuild names exists at start-up is the only record of how far an interrupted
// rebuild got; complete_rebuild decides by it.
constexpr const char* new_data_name = "hadrs.$$$";
constexpr const char* new_hash_name = "hadrhash.$$$";
constexpr const char* converted_name = "hadr4.$$$";
// Nine characters hold a six-character callsign, the hyphen and a two-digit SSID. Hashing and
// comparing both use this cut, so changing it would invalidate every stored hash chain.
constexpr std::size_t key_max = 9;
constexpr unsigned convert_wait_ms = 334;

// While true, open_hadr may create missing files and resize the hash. Afterwards a missing file
// makes an operation fail instead of silently starting an empty database.
bool first_open = true;

void probe(hadr_step step) {
  if (hadr_probe) hadr_probe(step);
}

// Owns both descriptors, -1 meaning not open, so every early return closes what was opened. Pass
// it by reference: a copy would close the same descriptors twice.
struct files {
  int data = -1, hash = -1;
  ~files() { close_both(); }
  void close_both() {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
    data = hash = -1;
  }
};

// The key of an address: its first component, at most 9 characters.
void key_of(const char* address, char* key) { copy_cut(key, key_max + 1, callpart(address)); }

// Every chain access has to hash the cut key, never the full address, so that a callsign with and
// without its hierarchical part reaches the same chain.
uint16_t hash_of(const char* address) {
  char key[key_max + 1];
  key_of(address, key);
  return bidhash(key);
}

// Terminates a text field; true when it was terminated already.
template <std::size_t N>
bool terminate(char (&text)[N]) {
  // The test must come before the last byte is overwritten, or every text would look terminated.
  bool sound = std::memchr(text, 0, N) != nullptr;
  text[N - 1] = 0;
  return sound;
}

// Invariant 2.
bool read_record(int fd, unsigned n, hadr_t& rec) {
  // Number 0 ends a chain and names the empty first record, so it is never read as an entry.
  if (n == 0 || !read_at(fd, &rec, sizeof rec, static_cast<long>(n) * hadr_record_size)) return false;
  bool sound = terminate(rec.haddr);
  // The call stands left of the && so that every field gets terminated even after an earlier one
  // was found damaged.
  for (auto& c : rec.nbcall) sound = terminate(c) && sound;
  sound = terminate(rec.rheader) && sound;
  sound = terminate(rec.lastbid) && sound;
  sound = terminate(rec.lastboard) && sound;
  sound = terminate(rec.lastuser) && sound;
  sound = terminate(rec.bversiontext) && sound;
  sound = terminate(rec.wpsysop) && sound;
  sound = terminate(rec.hwproto) && sound;
  sound = terminate(rec.hwaddr) && sound;
  // A damaged record still counts as read: its texts are cut but usable, and its chain link keeps
  // the records behind it reachable.
  if (!sound) trace(trace_serious, "hadr", "corrupt record %u", n);
  return true;
}

// Record n starts at byte n * 1024. The whole record is replaced, chain link included, so rec must
// carry the next it was read with.
bool write_record(int fd, unsigned n, const hadr_t& rec) {
  bool ok = write_at(fd, &rec, sizeof rec, static_cast<long>(n) * hadr_record_size);
  probe(hadr_step::record_written);
  return ok;
}

// A result of 0 means an empty chain or a failed read; only ok tells them apart. Callers that
// append must check it, or they would cut off the existing chain.
unsigned read_hash(int fd, uint16_t h, bool& ok) {
  unsigned char b[2];
  ok = read_at(fd, b, 2, static_cast<long>(h) * 2);
  return ok ? static_cast<unsigned>(b[0] | (b[1] << 8)) : 0;
}

// Stores the head low byte first whatever the machine's byte order: record 300 becomes the bytes
// 44 and 1, and the head for hash 1000 lies at byte 2000.
bool write_hash(int fd, uint16_t h, unsigned n) {
  unsigned char b[2] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8)};
  bool ok = write_at(fd, b, 2, static_cast<long>(h) * 2);
  probe(hadr_step::hash_written);
  return ok;
}

// The walk of a chain for the key of address; 0 when not found, and then
// *broken when the chain could not be walked to its end.
unsigned walk(int data, int hash, const char* address, hadr_t& rec, int limit, bool* broken = nullptr) {
  char key[key_max + 1], other[key_max + 1];
  key_of(address, key);
  bool ok;
  unsigned r = read_hash(hash, bidhash(key), ok);
  if (broken) *broken = !ok;
  for (int walked = 0; r; walked++) {
    // The limit also ends a chain that was damaged into a loop, which would otherwise never reach
    // 0.
    if (walked >= limit || !read_record(data, r, rec)) {
      trace(trace_serious, "hadr", "chain of %s broken at %u", key, r);
      if (broken) *broken = true;
      return 0;
    }
    // Different callsigns can share a hash value, so the key itself is compared before the record
    // is accepted.
    key_of(rec.haddr, other);
    if (std::strcmp(key, other) == 0) return r;
    r = rec.next;
  }
  return 0;
}

// Appends rec (invariant 1); its number, or 0.
unsigned append_record(hadr_t& rec, int data, int hash) {
  // The new record goes to the front of its chain: it takes over the old head as its next, then
  // becomes the head. If the old head is 7 and the file has 20 records, record 20 is written with
  // next 7 and the head becomes 20.
  uint16_t h = hash_of(rec.haddr);
  bool ok;
  rec.next = static_cast<uint16_t>(read_hash(hash, h, ok));
  if (!ok) return 0;
  long length = file_length(data);
  // Record 0 is counted in the length, so the quotient is the first free number: 3072 bytes give
  // record 3. A partial record at the end is overwritten.
  unsigned long n = static_cast<unsigned long>(length) / hadr_record_size;
  // Zero would mean that record 0 is missing; numbers above 65535 do not fit the 16-bit links.
  if (n == 0 || n > hadr_records_max) return 0;
  if (!write_record(data, static_cast<unsigned>(n), rec)) return 0;
  if (!write_hash(hash, h, static_cast<unsigned>(n))) return 0;
  return static_cast<unsigned>(n);
}

// Appends the zeros at the current end, so callers truncate first. The hash size of 131072 bytes
// takes eight blocks of 16384.
bool zero_fill(int fd, std::size_t bytes) {
  static const char zeros[16384] = {};
  long at = file_length(fd);
  for (std::size_t done = 0; done < bytes; done += sizeof zeros)
    if (!write_at(fd, zeros, std::min(sizeof zeros, bytes - done), at + static_cast<long>(done))) return false;
  return true;
}

// Invariant 4: every record is linked again into a zeroed hash file.
void relink(int data, int hash) {
  // All heads must be 0 before the loop, since each record takes the current head as its next; a
  // leftover head would lead into an outdated chain.
  if (ftruncate(hash, 0) != 0 || !zero_fill(hash, hadr_hash_size)) return;
  unsigned long count = static_cast<unsigned long>(file_length(data)) / hadr_record_size;
  hadr_t rec;
  for (unsigned long n = 1; n < count && n <= hadr_records_max; n++) {
    if (!read_record(data, static_cast<unsigned>(n), rec)) break;
    uint16_t h = hash_of(rec.haddr);
    bool ok;
    // The stored link is discarded and replaced by the current head, so later records end up in
    // front of earlier ones with the same hash.
    rec.next = static_cast<uint16_t>(read_hash(hash, h, ok));
    write_record(data, static_cast<unsigned>(n), rec);
    write_hash(hash, h, static_cast<unsigned>(n));
  }
}

// Invariant 3: a rebuild killed after renaming its data file left its
// finished hash file behind.
void complete_rebuild() {
  // The rebuild creates its data file before its hash file and renames the data file first, so
  // without a new hash file there is nothing to complete.
  if (access(new_hash_name, F_OK) != 0) return;
  if (access(new_data_name, F_OK) == 0) {   // killed before the first rename: the old files stand
    s_unlink(new_data_name);
    s_unlink(new_hash_name);
    return;
  }
  // Only the hash file is left, so the new data file is already in place. The old hash file holds
  // record numbers from before the rebuild and has to be replaced.
  trace(trace_log, "hadr", "rebuild completed");
  s_rename(new_hash_name, hash_name);
}

bool open_hadr(files& f) {
  if (first_open) complete_rebuild();
  if (filesize(data_name) > 0) {
    f.data = s_open(data_name, "sr+b");
    if (f.data < 0) return false;
  } else {
    if (!first_open) return false;
    // Heads left from an earlier data file would name records that the new file does not have.
    s_unlink(hash_name);
    int fd = s_open(data_name, "sw+b");
    // The empty record 0 makes the first append get number 1, keeping 0 free as the end of a
    // chain.
    hadr_t zero{};
    if (fd < 0 || !write_at(fd, &zero, sizeof zero, 0)) {
      if (fd >= 0) s_close(fd);
      trace(trace_abort, "hadr_tryopen", "can't create");
      return false;
    }
    s_close(fd);
    f.data = s_open(data_name, "sr+b");
    if (f.data < 0) return false;
  }
  f.hash = s_open(hash_name, "sr+b");
  if (f.hash < 0) {
    if (!first_open) return false;
    f.hash = s_open(hash_name, "sw+b");
    if (f.hash < 0) {
      trace(trace_abort, "hashinit", "hash not open");
      return false;
    }
  }
  if (first_open) {
    long length = file_length(f.hash);
    if (length != static_cast<long>(hadr_hash_size)) {
      // A data file with nothing but record 0 has nothing to link, so an all-zero hash file is
      // enough.
      if (file_length(f.data) > static_cast<long>(hadr_record_size)) {
        trace(trace_serious, "hadr", "hash size %ld, relinked", length);
        relink(f.data, f.hash);
      } else if (ftruncate(f.hash, 0) != 0 || !zero_fill(f.hash, hadr_hash_size)) {
        trace(trace_serious, "hadr", "hash not sized");
      }
    }
    first_open = false;
  }
  return true;
}

bool in_use() { return m.hadrstore != 0; }

// A mailbox address that may become a record: 2 to 39 characters, a
// mailbox callsign as its first component.
bool record_address(const char* address) {
  std::size_t n = strnlen(address, address_max + 1);
  // strnlen stops one past the limit, so an overlong address is refused without reading to its
  // end.
  return n >= 2 && n <= static_cast<std::size_t>(address_max) && addrkind(address) == 1;
}

unsigned find_open(files& f, const char* address, hadr_t& rec, int create) {
  // Addresses that could not be stored are refused for lookups too, before any chain is read.
  if (!record_address(address)) return 0;
  bool broken;
  unsigned r = walk(f.data, f.hash, address, rec, hadr_walk_max, &broken);
  // After a broken walk the mailbox may still have a record further along, and appending would
  // create a second one.
  if (r || !create || broken) return r;   // a broken chain gets nothing new
  // The walk leaves the last record it read in rec, so it is cleared before it becomes the new
  // one.
  rec = hadr_t{};
  copy_cut(rec.haddr, sizeof rec.haddr, address);
  return append_record(rec, f.data, f.hash);
}

// The neighbour slot an update through `via` uses, or -1 (see update_hadr).
int choose_slot(hadr_t& rec, const char* via, int hops, long delay, std::time_t now) {
  // A neighbour keeps its slot, so all slots must be searched for it before a free one is taken;
  // otherwise it could occupy two.
  for (int i = 0; i < hadr_slots; i++)
    if (std::strcmp(rec.nbcall[i], via) == 0) return i;
  for (int i = 0; i < hadr_slots; i++)
    if (!rec.nbcall[i][0]) {
      copy_cut(rec.nbcall[i], sizeof rec.nbcall[i], via);
      rec.nbcount[i] = 0;
      return i;
    }
  // With all slots taken, a slot not updated for about 29 days (2529000 s) is given up regardless
  // of quality. Without such a slot, the least recently updated one among those the new route
  // beats in hops or delay is replaced. If there is none, the result is -1 and the slots stay as
  // they are.
  int chosen = -1;
  std::time_t best = now;
  for (int i = 0; i < hadr_slots; i++) {
    std::time_t upd = rec.nbupdate[i];
    bool better = hops < rec.nbhops[i] || delay < rec.nbdelay[i];
    if ((upd < best && better) || upd + hadr_slot_stale < now) {
      chosen = i;
      best = upd;
    }
  }
  if (chosen >= 0) {
    copy_cut(rec.nbcall[chosen], sizeof rec.nbcall[chosen], via);
    // The count belongs to the neighbour, so the new one starts at 0; update_hadr raises it and
    // fills in delay, time and hops.
    rec.nbcount[chosen] = 0;
  }
  return chosen;
}

// The descriptive text of an R: line after its address, cut at "$:" and "LT:".
void header_text(const char* line, const char* address, char* out, std::size_t size) {
  out[0] = 0;
  const char* p = std::strstr(line, address);
  if (!p) return;
  p += std::strlen(address);
  while (*p == ' ') p++;
  copy_cut(out, size, p);
  if (char* d = std::strstr(out, "$:")) *d = 0;
  if (char* l = std::strstr(out, "LT:")) *l = 0;
}

// Reads the old record by byte offsets because its fields are packed without alignment. Slot 1,
// for example, has its callsign at 47, count at 77, delay at 89, update time at 109 and hops at
// 127.
void old_to_new(const unsigned char* o, hadr_t& rec) {
  rec = hadr_t{};
  // Copies at most width bytes, stops at a NUL and always terminates the result, so an
  // unterminated old text cannot run into the next field.
  auto text = [&](char* out, std::size_t size, int at, int width) {
    std::size_t n = strnlen(reinterpret_cast<const char*>(o + at), static_cast<std::size_t>(width));
    if (n >= size) n = size - 1;
    std::memcpy(out, o + at, n);
    out[n] = 0;
  };
  auto i16 = [&](int at) { return static_cast<int16_t>(o[at] | (o[at + 1] << 8)); };
  auto i32 = [&](int at) {
    return static_cast<uint32_t>(o[at]) | static_cast<uint32_t>(o[at + 1]) << 8 |
           static_cast<uint32_t>(o[at + 2]) << 16 | static_cast<uint32_t>(o[at + 3]) << 24;
  };
  text(rec.haddr, sizeof rec.haddr, 0, 40);
  for (int i = 0; i < hadr_old_slots; i++) {
    text(rec.nbcall[i], sizeof rec.nbcall[i], 40 + 7 * i, 7);
    rec.nbcount[i] = i16(75 + 2 * i);
    rec.nbdelay[i] = static_cast<int32_t>(i32(85 + 4 * i));
    rec.nbupdate[i] = i32(105 + 4 * i);
    rec.nbhops[i] = i16(125 + 2 * i);
  }
  rec.bulletins = static_cast<int32_t>(i32(135));
  rec.usermails = static_cast<int32_t>(i32(139));
  rec.headerdate = i32(143);
  text(rec.rheader, sizeof rec.rheader, 147, 61);
  text(rec.lastbid, sizeof rec.lastbid, 208, 13);
  text(rec.lastboard, sizeof rec.lastboard, 221, 9);
  text(rec.lastuser, sizeof rec.lastuser, 230, 7);
  // The link can be carried over because convert_hadr keeps every record at its old number.
  rec.next = static_cast<uint16_t>(i16(254));
}

// Closes the file even when the flush fails, so callers must make this call before testing their
// own ok flag.
bool sync_close(int fd) {
  bool ok = fsync(fd) == 0;
  s_close(fd);
  return ok;
}

}  // namespace

// rec is valid only when the result is not 0; after a failed lookup it may hold a different record
// of the same chain.
unsigned find_hadr(const char* address, hadr_t& rec, int create) {
  if (!in_use()) return 0;
  files f;
  if (!open_hadr(f)) return 0;
  return find_open(f, address, rec, create);
}

// The caller must not change the first component of haddr: the record stays in the chain of its
// old key and would no longer be found.
int put_hadr(unsigned n, const hadr_t& rec) {
  if (!in_use() || !n) return 0;
  files f;
  return open_hadr(f) && write_record(f.data, n, rec);
}

int update_hadr(const char* rline, int hops, int origin) {
  t_setfunc("update_hadr");
  char line[rline_max + 1];
  copy_cut(line, sizeof line, rline);
  cutline(line);
  std::time_t now = nowutc();
  std::time_t t = rlinetime(line);
  long delay = static_cast<long>(now - t + hadr_delay_offset);
  const char* box = rlinebox(line);
  if (!box || !in_use()) return 0;
  char address[address_max + 1];
  copy_cut(address, sizeof address, box);
  // The yield comes before the record is read; from there to the write-back this function does not
  // yield itself, which keeps another task's update from being overwritten.
  t_yield(y_slice);
  upper_case(address);
  files f;
  if (!open_hadr(f)) return 0;
  hadr_t rec;
  unsigned n = find_open(f, address, rec, 1);
  if (!n) return 1;
  session_t* s = own_session();
  const mailheader_t* h = s ? &s->mail : nullptr;
  char key[key_max + 1];
  key_of(rec.haddr, key);
  if (origin && h) {
    if (s->personal) {
      rec.usermails++;
      copy_cut(rec.lastuser, sizeof rec.lastuser, h->toboard);
    } else {
      rec.bulletins++;
      copy_cut(rec.lastboard, sizeof rec.lastboard, h->toboard);
    }
    // The BID is noted only when it contains the mailbox's own callsign.
    if (h->bid[0] && std::strstr(h->bid, key)) copy_cut(rec.lastbid, sizeof rec.lastbid, h->bid);
  }
  // A date in the future would otherwise become headerdate and shut out all correct lines until
  // that time had passed.
  if (t > now) t = now;
  bool write = true;
  // Lines older than the newest one taken change neither address nor route, though the mail
  // counters above still count. The mailbox's own line, with hops -1, skips this part too.
  if (hops >= 0 && t >= static_cast<std::time_t>(rec.headerdate)) {
    // The record was found by the key of this address, so the first component is unchanged and the
    // record stays in its chain.
    copy_cut(rec.haddr, sizeof rec.haddr, address);
    const char* via = h ? h->fwdfrom : "";
    if (via[0]) {
      int slot = choose_slot(rec, via, hops, delay, now);
      if (slot < 0) {
        write = false;
      } else {
        // Halving all counts together keeps their proportions while letting old traffic fade: when
        // one count reaches 51 it becomes 25, and a neighbour's 20 becomes 10.
        if (++rec.nbcount[slot] > hadr_count_max)
          for (auto& c : rec.nbcount) c = static_cast<int16_t>(c >> 1);
        rec.nbdelay[slot] = static_cast<int32_t>(delay);
        rec.nbupdate[slot] = static_cast<uint32_t>(now);
        rec.nbhops[slot] = static_cast<int16_t>(hops);
      }
    }
    if (write) {
      rec.headerdate = static_cast<uint32_t>(t);
      char text[rline_max + 1];
      header_text(line, address, text, sizeof text);
      // Texts of 10 characters or fewer do not replace the stored header, and a header containing
      // VARNUMA gives way only to the mail's origin line.
      if (std::strlen(text) > 10 && (origin || !std::strstr(rec.rheader, "VARNUMA")))
        copy_cut(rec.rheader, sizeof rec.rheader, text);
    }
  }
  // Without a slot nothing is written, so the changes made to rec above are dropped, counters
  // included.
  if (!write) return 1;
  // The record of this mailbox itself is filled from the local configuration, whatever the line
  // said.
  if (std::strcmp(key, m.boxcall) == 0) {
    std::snprintf(rec.rheader, sizeof rec.rheader, "[%.*s] %s", 46, m.boxheader, software_tag);
    rec.headerdate = rec.wptime = static_cast<uint32_t>(t);
    copy_cut(rec.wpsysop, sizeof rec.wpsysop, m.sysopcall);
    copy_cut(rec.hwproto, sizeof rec.hwproto, "AX25");
    copy_cut(rec.hwaddr, sizeof rec.hwaddr, m.mycall_count ? m.mycall[0] : "");
    rec.bversion = 10;
    copy_cut(rec.bversiontext, sizeof rec.bversiontext, "0");
  }
  write_record(f.data, n, rec);
  return 1;
}

// The address is always put in upper case. Below level 2 only the own callsign is expanded; level
// 2 looks up addresses without a dot, level 3 also those that already have one.
void expand_hadr(char* address, int level) {
  upper_case(address);
  char key[key_max + 1];
  key_of(address, key);
  char bare[key_max + 1];
  copy_cut(bare, sizeof bare, key);
  cutat(bare, '-');
  if (std::strcmp(bare, m.boxcall) == 0) {
    // The own callsign with an SSID is expanded only when it equals the first configured link
    // callsign; with another SSID it stays as given.
    if (!(std::strchr(address, '-') && (!m.mycall_count || std::strcmp(key, m.mycall[0]) != 0)))
      copy_cut(address, address_max + 1, m.boxaddress);
  } else if (level > 1 && (!std::strchr(address, '.') || level > 2) && in_use()) {
    // Only a failed open is tried again; a mailbox that is not in the database ends the loop at
    // once.
    for (int attempt = 0; attempt < 2; attempt++) {
      files f;
      if (!open_hadr(f)) continue;
      hadr_t rec;
      if (!find_open(f, address, rec, 0)) break;
      // A stored address without hierarchy would add nothing, so the given one is kept.
      if (std::strlen(rec.haddr) > key_max && std::strchr(rec.haddr, '.')) {
        copy_cut(address, address_max + 1, rec.haddr);
        if (attempt) trace(trace_log, "expand_hadr", "load retry %s", address);
      }
      break;
    }
  }
  std::size_t n = std::strlen(address);
  // Shortens the ending .EURO to .EU by cutting the last two characters, for unexpanded addresses
  // too.
  if (n >= 5 && std::strcmp(address + n - 5, ".EURO") == 0) address[n - 2] = 0;
}

std::time_t hadrtime(const char* call) {
  hadr_t rec;
  char address[address_max + 1];
  copy_cut(address, sizeof address, call);
  upper_case(address);
  if (!find_hadr(address, rec, 0)) return 0;
  // A white-pages time is preferred even when an R: line is newer; 0 means there is no record.
  return rec.wptime ? rec.wptime : rec.headerdate;
}

int wpupdate_hadr(const hadr_wp& b) {
  t_setfunc("wpupdate_hadr");
  if (!in_use()) return 0;
  files f;
  if (!open_hadr(f)) return 0;
  hadr_t rec;
  unsigned n = find_open(f, b.haddr, rec, 0);
  // White-pages data never creates a record, and a line with the same time as the stored one is
  // not taken again.
  if (!n || static_cast<std::time_t>(rec.wptime) >= b.time) return 0;
  rec.wptime = static_cast<uint32_t>(b.time);
  if (b.haddr[0]) copy_cut(rec.haddr, sizeof rec.haddr, b.haddr);
  int change = 0;
  if (b.sysop[0]) {
    char sysop[sizeof rec.wpsysop];
    copy_cut(sysop, sizeof sysop, b.sysop);
    upper_case(sysop);
    if (std::strcmp(sysop, rec.wpsysop) != 0) change = 1;
    copy_cut(rec.wpsysop, sizeof rec.wpsysop, sysop);
  }
  if (b.proto[0] && b.addr[0] && (std::strcmp(b.proto, rec.hwproto) != 0 || std::strcmp(b.addr, rec.hwaddr) != 0)) {
    change = change ? 2 : 1;
    copy_cut(rec.hwproto, sizeof rec.hwproto, b.proto);
    copy_cut(rec.hwaddr, sizeof rec.hwaddr, b.addr);
  }
  if (b.versiontext[0]) copy_cut(rec.bversiontext, sizeof rec.bversiontext, b.versiontext);
  rec.bversion = static_cast<int32_t>(b.version);
  std::time_t now = nowutc();
  // Returns how much is new: a changed sysop alone gives 2, sysop and hardware address together 3.
  // Unchanged data gives 1 when the last change is over about 29 days old, otherwise 0.
  if (change || static_cast<std::time_t>(rec.wpchanged) + hadr_slot_stale < now) {
    rec.wpchanged = static_cast<uint32_t>(now);
    change++;
  }
  write_record(f.data, n, rec);
  // Beyond 50 hops the record is still updated, but 0 is reported to the caller.
  return b.hops <= 50 ? change : 0;
}

void convert_hadr() {
  t_setfunc("convert_hadr");
  // After a conversion the new file is the newer one, so the next start does not convert again and
  // overwrite what was learned since.
  if (filetime_regular(data_name) >= filetime_regular(old_name)) return;
  trace(trace_log, "hadr", "converting format");
  t_delay(convert_wait_ms);
  std::FILE* in = s_fopen(old_name, "srb");
  if (!in) return;
  int out = s_open(converted_name, "sw+b");
  if (out < 0) {
    s_fclose(in);
    return;
  }
  unsigned char old[hadr_old_record_size];
  hadr_t rec;
  bool ok = true;
  for (long n = 0; ok && std::fread(old, sizeof old, 1, in) == 1; n++) {
    // Record 0 is written empty whatever the old file held there.
    if (n == 0)
      rec = hadr_t{};
    else
      old_to_new(old, rec);
    // Each record keeps its number, which the links depend on: old record 3 at byte 768 goes to
    // byte 3072.
    ok = write_at(out, &rec, sizeof rec, n * static_cast<long>(hadr_record_size));
  }
  s_fclose(in);
  ok = sync_close(out) && ok;
  if (!ok) {
    trace(trace_serious, "hadr", "conversion failed");
    s_unlink(converted_name);
    return;
  }
  s_rename(converted_name, data_name);
}

void reorghadr() {
  t_setfunc("reorghadr");
  if (!in_use()) return;
  trace(trace_log, "reorg", "hadr");
  // Leftovers must go first: complete_rebuild would take an old hash file for the result of a
  // finished rebuild.
  s_unlink(new_data_name);
  s_unlink(new_hash_name);
  std::FILE* in = s_fopen(data_name, "lrb");
  if (!in) return;
  if (lowdisk(filesize(data_name))) {
    trace(trace_serious, "reorghadr", "disk full");
    s_fclose(in);
    return;
  }
  int data = s_open(new_data_name, "lw+b");
  // The hash file is opened only after the data file, so hash < 0 covers the failure of either.
  int hash = data >= 0 ? s_open(new_hash_name, "lw+b") : -1;
  if (hash < 0 || !zero_fill(hash, hadr_hash_size)) {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
    s_fclose(in);
    s_unlink(new_data_name);
    s_unlink(new_hash_name);
    return;
  }
  hadr_t rec{}, other;
  bool ok = std::fread(&rec, sizeof rec, 1, in) == 1 && write_at(data, &rec, sizeof rec, 0);
  unsigned kept = 0, errors = 0;
  std::time_t now = nowutc();
  while (ok && std::fread(&rec, sizeof rec, 1, in) == 1) {
    t_yield(y_slice);
    // Only a damaged address costs the record; the other texts are merely cut, because without its
    // address a record cannot be filed.
    bool sound = terminate(rec.haddr);
    terminate(rec.rheader);
    for (auto& c : rec.nbcall) terminate(c);
    terminate(rec.lastbid), terminate(rec.lastboard), terminate(rec.lastuser);
    terminate(rec.bversiontext), terminate(rec.wpsysop), terminate(rec.hwproto), terminate(rec.hwaddr);
    cutline(rec.rheader);
    if (sound && !rec.haddr[0]) continue;
    // A record is dropped only when both sources are out of date: no R: line for 180 days and no
    // white-pages line for 720 days.
    if (sound && static_cast<std::time_t>(rec.headerdate) + hadr_header_keep < now &&
        static_cast<std::time_t>(rec.wptime) + hadr_wp_keep < now)
      continue;
    // The walk through the new files finds duplicates: the first record of a callsign is kept and
    // later ones count as errors.
    if (!sound || !record_address(rec.haddr) || walk(data, hash, rec.haddr, other, hadr_rebuild_walk_max)) {
      errors++;
      continue;
    }
    if (std::strlen(rec.rheader) < 10) std::memset(rec.rheader, 0, sizeof rec.rheader);
    // Appending gives the record a new number and a new link, which closes the gaps left by
    // dropped records.
    if (!append_record(rec, data, hash)) ok = false;
    kept++;
  }
  s_fclose(in);
  // sync_close stands left of the && so that both files are closed even after an earlier failure.
  ok = sync_close(data) && ok;
  ok = sync_close(hash) && ok;
  trace(trace_log, "reorghadr", "%u hadrs, %u errors", kept, errors);
  if (!ok) {
    trace(trace_serious, "reorghadr", "write failed");
    s_unlink(new_data_name);
    s_unlink(new_hash_name);
    return;
  }
  probe(hadr_step::rebuilt);
  // The data file has to be renamed first. A new hash file found without its new data file then
  // proves that this step was done, and the next start can finish the second.
  s_rename(new_data_name, data_name);
  probe(hadr_step::renamed_data);
  s_rename(new_hash_name, hash_name);
  probe(hadr_step::renamed_hash);
}

void hadr_load() {
  // Set before anything is opened, so that the open below completes an interrupted rebuild and
  // checks the hash size. Conversion comes before it, so that the open already sees the converted
  // records.
  first_open = true;
  convert_hadr();
  if (!in_use()) return;
  files f;
  open_hadr(f);
}

unsigned long hadrcount() { return static_cast<unsigned long>(filesize(data_name) / hadr_record_size); }
