// The BID database: bids2.vrn and bidh2.vrn, lookup, insert, generation,
// the incoming-BID slots, the rebuild (reorgbid) and the BIDLIST command.
//
// bids2.vrn, record n at n * 34, record 0 the header:
//   OFFSET SIZE FIELD
//   0      13   bid, upper case, NUL-terminated, zero-filled
//   13     17   file, NUL-terminated, zero-filled
//   30     4    next record of the hash chain, int32 little-endian, 0 = end
// header: all zero but bytes 28-29, lastbid (uint16 little-endian).
// bidh2.vrn: 65536 int32 little-endian chain heads (262144 bytes).
//
// Invariants:
// 1. A record is appended before the hash head points to it, so a kill
//    between the two leaves an unreferenced record, never a head past the end.
// 2. A rebuild writes bids2.$$$ and bidh2.$$$ completely before any rename;
//    bidinit finishes an interrupted rename sequence and rebuilds a hash file
//    that is missing, of the wrong size or older than its data file.
// 3. The duplicate removal of the reorganisation works on a new empty
//    database while the real one lies under the names bids2.reo and
//    bidh2.reo; each .reo file found at bidinit or before the next setting
//    aside is renamed back over its name (data first, then hash), which
//    finishes a setting aside or a return that a kill interrupted.
#include "forward/bid.h"
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cctype>
#include <initializer_list>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "config/cron.h"
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/header.h"
#include "store/index.h"
#include "store/rewrite.h"
#include "util/endian.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

// Maps a BID to a file name through chains of records whose heads lie in a separate hash file.
// bidinit must run first, as it creates or repairs the two files that the other calls expect to
// find. bidrein appends a record and links it at the head of its chain; lookup walks the chain
// from there, so the newest record of a BID is found first. Most calls open both files for
// themselves and close them through bid_files. A broken chain or too many records lead through
// request_rebuild to reorgbid, which writes both files anew under the lock "sendlock".
bool reorg_wanted = false;

namespace {

constexpr std::size_t record_size = 34;
constexpr std::size_t hash_entries = 65536;
constexpr std::size_t hash_size = hash_entries * 4;
// A walk that has passed this many records without an end is taken for a loop in the chain.
constexpr int longest_chain = 101;
constexpr const char* data_name = "bids2.vrn";
constexpr const char* hash_name = "bidh2.vrn";

struct bid_record {
  char bid[13];
  char file[17];
  unsigned char next[4];
};
// The struct is read from and written to disk as it stands, so its size and offsets are the file
// format: 13 + 17 + 4 = 34 bytes.
static_assert(sizeof(bid_record) == record_size);
static_assert(offsetof(bid_record, file) == 13 && offsetof(bid_record, next) == 30);

constexpr int bidlist_text_max = 40;        // characters of the BIDLIST text looked at
constexpr const char* dummy_marker = "DUMMY";  // file field of a BID stored by hand

// lookup returns a pointer to this one buffer, so the next successful lookup of any task
// overwrites the result; copy it before output or anything else that may let other tasks run.
char found_file[bid_file_length + 1];
// Day of the month of the last newbid call, 0 before the first one since the start.
int remembered_day = 0;

// The destructor closes whichever descriptors were opened, so a return after a failed second open
// does not leak the first.
struct bid_files {
  int data = -1, hash = -1;
  ~bid_files() {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
  }
  bool ok() const { return data >= 0 && hash >= 0; }
};

bool open_files(bid_files& f) {
  f.data = s_open(data_name, "sr+b");
  if (f.data < 0) {
    trace(trace_abort, "BID-file", "fopen errno=%d %s", errno, std::strerror(errno));
    return false;
  }
  f.hash = s_open(hash_name, "sr+b");
  if (f.hash < 0) {
    trace(trace_abort, "BID-hash", "fopen errno=%d %s", errno, std::strerror(errno));
    return false;
  }
  return true;
}

// Counts the header too, so the result is also the number of the next record to append. An
// incomplete record at the end is not counted: 100 bytes give 2, and the next append overwrites
// the rest.
long record_count(int fd) { return file_length(fd) / static_cast<long>(record_size); }

// Number 0 is the header and the end mark of a chain, and count or more lies past the end.
// Refusing both keeps a damaged link from being followed.
bool read_record(int fd, long n, long count, bid_record& r) {
  if (n <= 0 || n >= count) return false;
  return read_at(fd, &r, record_size, n * static_cast<long>(record_size));
}

void copy_field(char* dst, std::size_t width, const char* src) {
  std::memset(dst, 0, width);
  std::strncpy(dst, src, width - 1);
}

// Link record r (already in the data file) at the head of its chain.
bool link_record(int data, int hash, long r, bid_record& rec) {
  bool ok;
  uint16_t h = bidhash(rec.bid);
  uint32_t head = read_head(hash, h, ok);
  // When the head cannot be read, the record becomes the end of its own chain.
  put_le32(rec.next, ok ? head : 0);
  // The record must be on file with its link before the head names it. For reorgbid this write is
  // also the one that appends the record.
  if (!write_at(data, &rec, record_size, r * static_cast<long>(record_size))) return false;
  return write_head(hash, h, static_cast<uint32_t>(r));
}

bool zero_fill(int fd) {
  static const unsigned char zeros[16384] = {};
  // Cutting the file to nothing first removes any excess length; 16 blocks of 16384 bytes then
  // make 262144. A head of 0 is an empty chain.
  if (ftruncate(fd, 0) != 0) return false;
  for (std::size_t done = 0; done < hash_size; done += sizeof zeros)
    if (!write_at(fd, zeros, sizeof zeros, static_cast<long>(done))) return false;
  return true;
}

// A hash file that cannot be trusted is made anew from the data file.
void rebuild_hash(int data, int hash) {
  trace(trace_log, "bidinit", "rebuilding %s", hash_name);
  if (!zero_fill(hash)) return;
  long count = record_count(data);
  // Going from the oldest record to the newest puts the newest at the head of its chain, the same
  // order that single inserts give.
  for (long r = 1; r < count; r++) {
    bid_record rec;
    if (!read_at(data, &rec, record_size, r * static_cast<long>(record_size))) break;
    rec.bid[12] = 0;
    link_record(data, hash, r, rec);
  }
}

bool exists(const char* name) {
  struct stat st;
  return stat(name, &st) == 0;
}

void request_rebuild() {
  if (s_islocked("purgereorg")) {
    reorg_wanted = true;
    return;
  }
  if (s_islocked("sendlock")) return;
  cron_startjob(job_reorg, "i");
}

// Opens the database, creating missing files and rebuilding a hash file
// that cannot be trusted.
void open_database();

// Invariant 3: the .reo files back under their names.
void return_setaside() {
  for (const char* name : {data_name, hash_name}) {
    char reo[16];
    rewrite_name(name, ".reo", reo, sizeof reo);
    if (exists(reo) && std::rename(reo, name) == 0)
      trace(trace_log, "bidinit", "%s back from %s", name, reo);
  }
}

// Digits above 9 go on with capital letters: 10 gives 55 + 10 = 65, 'A', and 35 gives 'Z'.
char digit(int v) { return static_cast<char>(v <= 9 ? '0' + v : 55 + v); }

// Upper-cases bid in the caller's buffer, so it must be writable. Returns null for a BID that is
// empty or not found and when the files fail, else the file field; with newfile the field is
// replaced first and the new value returned.
const char* lookup(char* bid, const char* newfile) {
  if (!bid || !*bid) return nullptr;
  upper_case(bid);
  bid_files f;
  if (!open_files(f)) return nullptr;
  bool ok;
  uint16_t h = bidhash(bid);
  long n = read_head(f.hash, h, ok);
  if (!ok) trace(trace_serious, "bidnewfilename", "hash %s", bid);
  long count = record_count(f.data);
  for (int visited = 0; n != 0; visited++) {
    if (visited == longest_chain) {
      trace(trace_serious, "bidnewfilename", "loop");
      request_rebuild();
      // An empty but non-null result: callers that test for null take the BID as known while the
      // chain is broken.
      found_file[0] = 0;
      return found_file;
    }
    bid_record rec;
    if (!read_record(f.data, n, count, rec)) {
      request_rebuild();
      trace(trace_fatal, "bidnewfilename", "fread %s", bid);
      return nullptr;
    }
    // Damaged fields may lack their NUL, which strcmp and snprintf need.
    rec.bid[12] = rec.file[16] = 0;
    if (!std::strcmp(rec.bid, bid)) {
      if (newfile) {
        if (std::strlen(newfile) > bid_file_length)
          trace(trace_serious, "bidnewfilename", "file %s", newfile);
        copy_field(rec.file, sizeof rec.file, newfile);
        // The whole record goes back as it was read, so its chain link is kept.
        write_at(f.data, &rec, record_size, n * static_cast<long>(record_size));
      }
      std::snprintf(found_file, sizeof found_file, "%s", rec.file);
      return found_file;
    }
    // The signed conversion turns a damaged link with the top bit set into a negative number,
    // which read_record refuses.
    n = static_cast<int32_t>(get_le32(rec.next));
  }
  return nullptr;
}

bool bad_text(const char* field, std::size_t width, std::size_t minimum, int highest) {
  // Checked before strlen, which would otherwise run past a field without a NUL.
  if (field[width - 1] != 0) return true;
  std::size_t len = std::strlen(field);
  if (len > width - 1 || len < minimum) return true;
  for (const char* p = field; *p; p++) {
    int c = static_cast<unsigned char>(*p);
    if (c <= 32 || c > highest) return true;
  }
  return false;
}

// ---- BIDLIST ----------------------------------------------------------------
// The listings open the data file read-only ("srb"): while their output
// waits for the user, they hold no use that would make intake wait.

constexpr uint32_t option(char letter) { return 1u << (letter - 'A'); }

// The session's mail paths for a file field "board/NAME": 1 when the board
// exists (with the session's sysop rights) and NAME is a mail file name.
int setfullpath(const char* file) {
  const char* slash = std::strrchr(file, '/');
  if (!slash) return 0;
  // none
  const char* start = slash;
  while (start > file && start[-1] != '/') start--;
  std::size_t n = static_cast<std::size_t>(slash - start);
  char board[leaf_max + 1];
  if (n == 0 || n > leaf_max) return 0;
  std::memcpy(board, start, n);
  board[n] = 0;
  int rc = lookupboard(board, current_session->sysop);
  if (rc != -2 && rc <= 0) return 0;
  board_paths();
  return mail_paths(slash + 1);
}

// -F: where the mail of a BID lies, and its header.
void bidlist_find(char* text) {
  const char* known = bidlookup(text);
  if (!known) {
    putf(ms(text_nothing_found));
    return;
  }
  // known points into the shared found_file, which another task's lookup may change while the
  // output below waits.
  char file[bid_file_length + 1];
  std::snprintf(file, sizeof file, "%s", known);
  session_t* s = current_session;
  int resolved = setfullpath(file);
  putf("%s -> %s -> %s\n", text, file, resolved ? s->mailpath : "");
  if (resolved && scanheader())
    putf("Found: %c %-6s > %-8s @ %.22s\n", s->mail.flags[fl_type], s->mail.from, s->mail.to,
         s->mail.at);
}

// -I: the BIDs that tasks are receiving now. Each task's slots and mail are
// copied before printing, since a task may end while the output waits.
void bidlist_incoming(const char* text) {
  putf("Incoming BIDs:\n");
  for (int i = 0; i < task_slots; i++) {
    if (!task_table[i] || !task_table[i]->session) continue;
    const session_t* o = task_table[i]->session;
    char call[call_size], slots[rxbid_slots][bid_length + 1];
    std::snprintf(call, sizeof call, "%s", o->call);
    mailheader_t mail = o->mail;
    for (int k = 0; k < rxbid_slots; k++) std::snprintf(slots[k], sizeof slots[k], "%s", o->rxbid[k]);
    bool first = true;
    for (auto& bid : slots) {
      // strstr finds an empty text in any string, so without an argument all filled slots are
      // listed.
      if (!bid[0] || !std::strstr(bid, text)) continue;
      if (first)
        putf("\n%-6s: ", call);
      else
        putf("        ");
      putf("$%-12s", bid);
      if (first)
        putf(" (%c %-6s > %-8s @ %.22s)", mail.flags[fl_type], mail.from, mail.to, mail.at);
      putf("\n");
      first = false;
    }
  }
}

// Reads record n (1 .. count - 1) of the open data file.
bool read_listed(int fd, long n, long count, bid_record& rec) {
  if (!read_record(fd, n, count, rec)) return false;
  rec.bid[12] = rec.file[16] = 0;
  return true;
}

// -H: the hash chain of the text, at most as long as a lookup walks it.
void bidlist_chain(const char* text) {
  uint16_t h = bidhash(text);
  putf("Hashcode=%04X\n", h);
  if (bidtmpbusy(text)) putf("BID in TMP buffer.\n");
  int data = s_open(data_name, "srb");
  int hash = s_open(hash_name, "srb");
  if (data >= 0 && hash >= 0) {
    bool ok;
    long n = read_head(hash, h, ok);
    long count = record_count(data);
    bid_record rec;
    // The limit is tested before read_listed, so a chain that loops ends after longest_chain
    // lines; a link out of range ends it as well.
    for (int visited = 0; n != 0 && visited < longest_chain && read_listed(data, n, count, rec);
         visited++) {
      long next = static_cast<int32_t>(get_le32(rec.next));
      putf("%-6lu%17s:%-12s --> %lu\n", static_cast<unsigned long>(n), rec.file, rec.bid,
           static_cast<unsigned long>(static_cast<uint32_t>(next)));
      n = next;
    }
  }
  if (data >= 0) s_close(data);
  if (hash >= 0) s_close(hash);
}

// No option: every record whose BID or file field contains the text (K: only
// those with a chain link; C: count only), then text 64 with the count.
void bidlist_all(const char* text, uint32_t options) {
  FILE* f = s_fopen(data_name, "srb");
  if (!f) return;
  int fd = fileno(f);
  long count = record_count(fd);
  bid_record rec{};
  if (std::fread(&rec, record_size, 1, f) != 1) std::memset(&rec, 0, sizeof rec);
  putf("Filesize=%lu lastbid=%u\n", static_cast<unsigned long>(count),
       unsigned{get_le16(reinterpret_cast<unsigned char*>(&rec) + 28)});
  int counted = 0;
  for (long r = 1; !outbreak() && std::fread(&rec, record_size, 1, f) == 1; r++) {
    rec.bid[12] = rec.file[16] = 0;
    long next = static_cast<int32_t>(get_le32(rec.next));
    if (*text && !std::strstr(rec.file, text) && !std::strstr(rec.bid, text)) continue;
    if ((options & option('K')) && !next) continue;
    counted++;
    if (options & option('C')) continue;
    putf("%-6lu%17s:%-12s", static_cast<unsigned long>(r), rec.file, rec.bid);
    if (next) {
      putf(" --> %ld", next);
      bid_record linked;
      if (read_listed(fd, next, count, linked))   // pread: the stream keeps its place
        putf(" (%s) %ld", linked.bid, static_cast<long>(static_cast<int32_t>(get_le32(linked.next))));
      else
        putf(" (corrupt)");
    }
    putf("\n");
  }
  s_fclose(f);
  putf(ms(text_entries_found), counted);
}

}  // namespace

// Shifts the text bit by bit, highest bit first, through a 16-bit register, so the result always
// fits the 65536 heads. A single byte 1 passes seven zero bits unchanged and its last bit gives
// 0xA097; empty text gives 0. Letter case makes no difference. The heads on disk depend on this
// function: after a change to it, stored BIDs would be sought in the wrong chains until the hash
// file is rebuilt.
uint16_t bidhash(const char* text) {
  uint16_t hash = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    unsigned char byte = static_cast<unsigned char>(std::toupper(*p));
    for (int bit = 0; bit < 8; bit++) {
      bool differ = ((hash >> 15) & 1) != ((byte >> 7) & 1);
      hash = static_cast<uint16_t>(hash << 1);
      if (differ) hash ^= 0xA097;
      byte = static_cast<unsigned char>(byte << 1);
    }
  }
  return hash;
}

void bidinit() {
  t_setfunc("bidinit");
  return_setaside();
  open_database();
}

namespace {
// Creates a database file, the data file with its zero header record or the
// hash file empty (filled by the rebuild); an abort trace names `what` when
// it cannot be created.
bool create_file(const char* name, const char* what, bool header_record) {
  FILE* f = s_fopen(name, "sw+b");
  if (!f) {
    trace(trace_abort, "bidinit", "fopen %s errno=%d %s", what, errno, std::strerror(errno));
    return false;
  }
  s_fsetopt(f, close_delete_on_kill);
  if (header_record) {
    bid_record header{};
    std::fwrite(&header, record_size, 1, f);
  }
  s_fclose(f);
  return true;
}

void open_database() {
  bool recovered = false;
  if (!exists(data_name)) {
    // a rebuild that was stopped between its renames left the new or old file
    for (const char* spare : {"bids2.$$$", "bids2.bak"})
      if (exists(spare) && std::rename(spare, data_name) == 0) {
        trace(trace_serious, "bidinit", "%s recovered from %s", data_name, spare);
        recovered = true;
        break;
      }
  }
  if (!exists(data_name)) {
    if (!create_file(data_name, "bidf", true)) return;
    std::remove(hash_name);
  }
  bool fresh_hash = false;
  if (!exists(hash_name)) {
    if (!create_file(hash_name, "bidhf", false)) return;
    fresh_hash = true;
  }
  bid_files f;
  if (!open_files(f)) return;
  if (recovered || file_length(f.hash) != static_cast<long>(hash_size) ||
      (fresh_hash && record_count(f.data) > 1))
    rebuild_hash(f.data, f.hash);
}
}  // namespace

void bid_setaside(int restore) {
  t_setfunc("bid_setaside");
  return_setaside();
  if (restore) {
    bidinit();
    return;
  }
  trace(trace_log, "bid_setaside", "bids2.reo");
  s_rename(hash_name, "bidh2.reo");
  s_rename(data_name, "bids2.reo");
  open_database();
}

int bid_reorg_wanted() {
  bool wanted = reorg_wanted;
  reorg_wanted = false;
  return wanted;
}

const char* bidlookup(char* bid) {
  t_setfunc("bidlookup");
  return lookup(bid, nullptr);
}

// Changes the file field of a stored BID; an unknown BID gives null and is not inserted.
const char* bidnewfilename(char* bid, const char* newfile) {
  t_setfunc("bidnewfilename");
  return lookup(bid, newfile);
}

int bidrein(char* bid, const char* file) {
  t_setfunc("bidrein");
  if (!bid || !*bid) return 0;
  upper_case(bid);
  if (std::strlen(bid) > bid_length) {
    trace(trace_serious, "bidrein", "BID %s too long", bid);
    bid[bid_length] = 0;
  }
  if (std::strlen(file) > bid_file_length) trace(trace_serious, "bidrein", "file %s", file);
  bid_record rec{};
  copy_field(rec.bid, sizeof rec.bid, bid);
  copy_field(rec.file, sizeof rec.file, file);
  bid_files f;
  if (!open_files(f)) return 0;
  long r = record_count(f.data);
  if (!write_at(f.data, &rec, record_size, r * static_cast<long>(record_size))) {
    trace(trace_serious, "bidrein", "fwrite $%s", bid);
    return 0;
  }
  if (!link_record(f.data, f.hash, r, rec)) {
    trace(trace_serious, "BID-upd", "fwrite $%s", bid);
    return 0;
  }
  if (r + 1 > static_cast<long>(m.maxbids) + 10000) {
    trace(trace_log, "bidrein", "maxbids");
    request_rebuild();
  }
  return 1;
}

int bidflush() {
  bid_files f;
  if (!open_files(f)) return -1;
  return fdatasync(f.data) == 0 && fdatasync(f.hash) == 0 ? 0 : -1;
}

// Builds a 12-character BID from day, month in hex, year, six characters of the call and a counter
// of three base-36 digits. On the 14th of March it begins with "E3"; counter 1332 = 1 * 1296 + 1 *
// 36 + 0 ends it with "110". The result lies in a static buffer that the next call overwrites.
const char* newbid() {
  t_setfunc("newbid");
  static char bid[bid_length + 1];
  std::time_t now = nowutc();
  std::tm tm{};
  gmtime_r(&now, &tm);
  if (!remembered_day) remembered_day = tm.tm_mday;
  bid_record header{};
  {
    bid_files f;
    if (!open_files(f)) return "";
    read_at(f.data, &header, record_size, 0);
  }
  unsigned char* counter = reinterpret_cast<unsigned char*>(&header) + 28;
  unsigned lastbid = get_le16(counter);
  if (tm.tm_mday != remembered_day) {
    // A new day starts the counter at 0, 10368, 20736 or 31104 for bidoffset 0 to 3; a larger
    // offset counts as 0.
    lastbid = (m.bidoffset <= 3 ? m.bidoffset : 0) * 10368;
    remembered_day = tm.tm_mday;
  } else if (lastbid >= 46656) {
    lastbid = 0;
  }
  char call[7];
  std::snprintf(call, sizeof call, "%-6.6s", m.boxcall);
  for (char* p = call; *p; p++)
    if (*p == ' ') *p = '_';
  do {
    // 46656 is 36 * 36 * 36, the number of values three digits hold. The counter steps before use,
    // so a day that starts at 0 gives "001" first.
    lastbid = (lastbid + 1) % 46656;
    std::snprintf(bid, sizeof bid, "%c%1X%c%s%c%c%c", digit(tm.tm_mday), tm.tm_mon + 1,
                  yearchar(tm.tm_year + 1900), call, digit(static_cast<int>(lastbid / 1296)),
                  digit(static_cast<int>((lastbid / 36) % 36)), digit(static_cast<int>(lastbid % 36)));
    char probe[bid_length + 1];
    // lookup upper-cases its argument, so it gets a copy and the BID to return stays as built.
    std::memcpy(probe, bid, sizeof probe);
    if (!lookup(probe, nullptr)) break;
  } while (true);
  // Only bytes 28-29 of the header read above are changed. Stored after the search, the counter is
  // the one really given out.
  put_le16(counter, static_cast<uint16_t>(lastbid));
  bid_files f;
  if (open_files(f)) write_at(f.data, &header, record_size, 0);
  return bid;
}

// The header is included, so an empty database gives 1; 0 means that the files could not be
// opened.
unsigned long bidcount() {
  bid_files f;
  if (!open_files(f)) return 0;
  return static_cast<unsigned long>(record_count(f.data));
}

// Marks a BID as being received by this session until bidtmpclear empties the slot. Without a
// session or with a slot out of range nothing happens.
void bidtmpput(const char* bid, int slot) {
  if (!current_session || slot < 0 || slot >= rxbid_slots) return;
  std::snprintf(current_session->rxbid[slot], sizeof current_session->rxbid[slot], "%s", bid);
}

void bidtmpclear(int slot) {
  if (current_session && slot >= 0 && slot < rxbid_slots) current_session->rxbid[slot][0] = 0;
}

// Covers all sessions, the caller's own included. The comparison is exact, so bid must be spelled
// as it was given to bidtmpput.
int bidtmpbusy(const char* bid) {
  for (tcb_t* t : task_table) {
    if (!t || !t->session) continue;
    for (auto& slot : t->session->rxbid)
      if (slot[0] && !std::strcmp(slot, bid)) return 1;
  }
  return 0;
}

void reorgbid() {
  t_setfunc("reorgbid");
  // Held until the end, so each return below must release it; a second rebuild finds it taken and
  // leaves.
  if (!s_lock("sendlock")) return;
  trace(trace_log, "reorgbid", "bidlist");
  t_setcmd("BID-Reorg");
  std::remove("bids2.$$$");
  std::remove("bidh2.$$$");
  int old = s_open(data_name, "lrb");
  if (old < 0) {
    s_unlock("sendlock");
    return;
  }
  long size = file_length(old);
  struct statvfs vfs;
  // Asks for the size of the old file plus 1000 KB, which also covers the 256 KB hash file:
  // 3400000 bytes need 3320 + 1000 = 4320 KB. If statvfs fails the check is skipped.
  if (statvfs(".", &vfs) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize / 1024 <
          static_cast<unsigned long long>(size) / 1024 + 1000) {
    trace(trace_serious, "reorgbid", "disk full");
    s_close(old);
    s_unlock("sendlock");
    return;
  }
  int data = s_open("bids2.$$$", "lw+b");
  int hash = s_open("bidh2.$$$", "lw+b");
  if (data < 0 || hash < 0 || !zero_fill(hash)) {
    if (data >= 0) s_close(data);
    if (hash >= 0) s_close(hash);
    s_close(old);
    s_unlock("sendlock");
    return;
  }
  long n = size / static_cast<long>(record_size);
  // Keeps the newest maxbids records: with n = 60001 and maxbids 50000 it starts at 10001 and
  // takes records 10001 to 60000. A smaller file is taken from record 1.
  long first = static_cast<long>(m.maxbids) < n ? n - static_cast<long>(m.maxbids) : 1;
  bid_record rec{};
  // The header goes over unchanged, so newbid goes on from the same counter.
  read_at(old, &rec, record_size, 0);
  write_at(data, &rec, record_size, 0);
  long kept = 0;
  unsigned bid_errors = 0, file_errors = 0;
  for (long r = first; r < n; r++) {
    if (!read_at(old, &rec, record_size, r * static_cast<long>(record_size))) break;
    // A record with an unterminated or too short field, or with blanks or control characters in
    // it, is dropped. One bad in both fields counts in both totals.
    bool bad_bid = bad_text(rec.bid, sizeof rec.bid, 1, 128);
    bool bad_file = bad_text(rec.file, sizeof rec.file, 3, 127);
    if (bad_bid || bad_file) {
      if (bid_errors + file_errors < 20)
        trace(trace_report, "reorgbid", "er:%1.20s:%1.20s", rec.bid, rec.file);
      bid_errors += bad_bid;
      file_errors += bad_file;
    } else {
      // Records are renumbered from 1 without gaps, so the old links are worthless; link_record
      // replaces each with one that fits the new file.
      kept++;
      link_record(data, hash, kept, rec);
    }
    if (r % 10000 == 0) {
      char status[60];
      std::snprintf(status, sizeof status, "BID %lu/%lu:%s", static_cast<unsigned long>(r),
                    static_cast<unsigned long>(n), rec.bid);
      trace(trace_report, "reorgbid", "%s", status);
      t_setcmd(status);
    }
    // Yielding after each record lets other tasks run during a long rebuild.
    t_yield(y_slice);
  }
  trace(trace_log, "reorgbid", "%lu bids, %u/%u errors", static_cast<unsigned long>(kept),
        bid_errors, file_errors);
  // The contents must be on disk before the renames, or a crash could leave the final names on
  // incomplete files.
  fdatasync(data);
  fdatasync(hash);
  s_close(data);
  s_close(hash);
  s_close(old);
  s_unlink("bids2.bak");
  s_unlink("bidh2.bak");
  // The order lets bidinit repair a stop at any point: until the third rename the data file is
  // missing and is taken from a spare, and after it the missing hash file is rebuilt.
  s_rename(data_name, "bids2.bak");
  s_rename(hash_name, "bidh2.bak");
  s_rename("bids2.$$$", data_name);
  s_rename("bidh2.$$$", hash_name);
  s_unlock("sendlock");
}

void bidlist(char* argument) {
  t_setfunc("bidlist");
  session_t* s = current_session;
  if (!s) return;
  char text[bidlist_text_max + 1];
  getword(argument, text, bidlist_text_max);
  upper_case(text);
  uint32_t o = s->options;
  // With several options set, the first match in the order F, I, H, S wins.
  if (o & option('F')) {
    bidlist_find(text);
  } else if (o & option('I')) {
    bidlist_incoming(text);
  } else if (o & option('H')) {
    bidlist_chain(text);
  } else if (o & option('S')) {
    text[bid_length] = 0;   // looked up as it will be stored
    // A known BID keeps its record. Without text nothing is stored, as bidlookup and bidrein both
    // turn an empty BID away.
    if (!s->sysop)
      putf("Sysop only.\n");
    else if (!bidlookup(text))
      bidrein(text, dummy_marker);
  } else {
    bidlist_all(text, o);
  }
}
