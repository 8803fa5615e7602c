// The check list: check.vrn and checknum.vrn, their rebuild from the board
// indexes (makecheck with checkmerge), the numbering (checknumbers), the
// compaction (purgecheck), blanking the entry of a purged mail, and the
// commands CHECK and CHECKCOUNT.
//
// Invariants:
// 1. check.vrn and checknum.vrn are only replaced whole, through
//    store/rewrite: a reader sees the old or the new file, never a torn one.
// 2. Rebuild, numbering and compaction hold "sendlock", so no bulletin is
//    appended between reading the indexes and putting the new file in place.
// 3. checknum.vrn counts only when it holds one number per check.vrn entry;
//    CHECK sends any other state to the reorganisation task and answers
//    text 61 meanwhile.
#include "store/checklist.h"

#include <strings.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/header.h"
#include "store/index.h"
#include "store/listing.h"
#include "store/options.h"
#include "store/pattern.h"
#include "store/reading.h"
#include "store/reorg.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "store/userview.h"
#include "util/endian.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr std::size_t merge_block = 8192 / index_record_size;   // records per read
constexpr std::size_t walk_block = 4096 / index_record_size;    // records per backward read
constexpr int boards_extra = 50;                 // distinct board names beyond the table
constexpr int line_cut = 72, subject_fit = 73;
constexpr long kbytes_above = 99999;
constexpr const char* checknum_tmp = "checknum.$$$";

// Reads index records in blocks of merge_block.
struct record_reader {
  std::FILE* f = nullptr;
  index_record block[merge_block];
  std::size_t have = 0, at = 0;
  const index_record* next() {
    if (at == have) {
      have = f ? std::fread(block, index_record_size, merge_block, f) : 0;
      at = 0;
      if (!have) return nullptr;
    }
    return &block[at++];
  }
};

bool merge_streams(std::FILE* a, std::FILE* b, std::FILE* out) {
  record_reader ra, rb;
  ra.f = a;
  rb.f = b;
  int year = current_year();
  const index_record* x = ra.next();
  const index_record* y = rb.next();
  bool ok = true;
  for (long n = 0; (x || y) && ok; n++) {
    if (!y || (x && mailname_cmp(x->name, y->name, year) <= 0)) {
      ok = std::fwrite(x, index_record_size, 1, out) == 1;
      x = ra.next();
    } else {
      ok = std::fwrite(y, index_record_size, 1, out) == 1;
      y = rb.next();
    }
    if (n % static_cast<long>(merge_block) == 0) {
      rewrite_progress();
      store_int::background_yield();
    }
  }
  return ok;
}

// The index files of all boards, in table order.
std::vector<std::string> board_indexes() {
  std::vector<std::string> files;
  for (int i = 0; i < treelen; i++) {
    char dir[mailpath_size], path[mailpath_size];
    boarddir(tree[i].name, dir, sizeof dir);
    store_int::join(path, sizeof path, dir, "list.vrn");
    if (filesize(path) > 0) files.push_back(path);
  }
  return files;
}

// Merges the indexes into the open new check list: pairwise into
// temporary files "c<level>_<n>.$$$" level by level, the last two into out.
bool merge_all(std::FILE* out) {
  std::vector<std::string> files = board_indexes();
  std::vector<bool> temporary(files.size(), false);
  bool ok = true;
  for (int level = 0; files.size() > 2 && ok; level++) {
    std::vector<std::string> next;
    std::vector<bool> next_temporary;
    for (std::size_t i = 0; i < files.size() && ok; i += 2) {
      if (i + 1 == files.size()) {
        next.push_back(files[i]);
        next_temporary.push_back(temporary[i]);
        break;
      }
      char name[48];
      std::snprintf(name, sizeof name, "temp/c%d_%u.$$$", level, static_cast<unsigned>(i / 2));
      ok = checkmerge(files[i].c_str(), files[i + 1].c_str(), name) == 1;
      for (std::size_t k = i; k < i + 2; k++)
        if (temporary[k]) s_unlink(files[k].c_str());
      next.push_back(name);
      next_temporary.push_back(true);
    }
    files = next;
    temporary = next_temporary;
  }
  if (ok && !files.empty()) {
    std::FILE* a = s_fopen(files[0].c_str(), "srb");
    std::FILE* b = files.size() > 1 ? s_fopen(files[1].c_str(), "srb") : nullptr;
    ok = a && (files.size() == 1 || b) && merge_streams(a, b, out);
    if (a) s_fclose(a);
    if (b) s_fclose(b);
  }
  for (std::size_t i = 0; i < files.size(); i++)
    if (temporary[i]) s_unlink(files[i].c_str());
  return ok;
}

// makecheck without the lock and the numbering.
void build_check() {
  t_setfunc("makecheck");
  trace(trace_log, "makecheck", "create check list");
  if (lowdisk(3 * filesize(check_file))) {
    trace(trace_serious, "makecheck", "disk full");
    return;
  }
  std::FILE* out = rewrite_open(check_file);
  if (!out) return;
  if (merge_all(out))
    rewrite_commit(out, check_file);
  else
    rewrite_abort(out, check_file);
}

// The board counters of the numbering: the remaining count of each board
// leaf met so far.
struct board_counter {
  std::unordered_map<std::string, long> left;
  int limit = treelen + boards_extra;
  // The number of the next entry (from the end) of the board; -1 when the
  // board has no record left for it.
  long take(const char* leaf) {
    auto it = left.find(leaf);
    if (it == left.end()) {
      if (static_cast<int>(left.size()) >= limit) {
        trace(trace_serious, "checknumbers", "num dirs %d %s", limit, leaf);
        return 0;
      }
      long count = -1;
      if (lookupboard(leaf, 1) > 0) {
        board_paths();
        long long size = filesize(current_session->listpath);
        if (size > 0) count = static_cast<long>(size / static_cast<long long>(index_record_size));
      }
      it = left.emplace(leaf, count).first;
    }
    if (it->second <= 0) return -1;
    return it->second--;
  }
};

void leaf_of(const index_record& r, char* out) {
  int n = 0;
  for (; n < leaf_max && r.board[n] != ' ' && r.board[n]; n++) out[n] = store_int::upper(r.board[n]);
  out[n] = 0;
}

bool blank_entry(const index_record& r) { return r.lt == ' '; }

// Reads check.vrn in blocks of walk_block records from the end: visit(first
// record number, records, count) for each block, newest block first, until
// it returns false.
template <typename Visit>
void blocks_back(std::FILE* check, Visit visit) {
  index_record block[walk_block];
  for (long end = index_records(check); end > 0;) {
    long start = end > static_cast<long>(walk_block) ? end - static_cast<long>(walk_block) : 0;
    std::size_t n = static_cast<std::size_t>(end - start);
    std::fseek(check, start * static_cast<long>(index_record_size), SEEK_SET);
    if (std::fread(block, index_record_size, n, check) != n || !visit(start, block, n)) return;
    end = start;
  }
}

// Numbers check.vrn into the open new checknum file, walking from the end.
// Returns the number of entries whose board had no record left.
int number_entries(std::FILE* check, std::FILE* out) {
  board_counter counter;
  int corrupt = 0;
  blocks_back(check, [&](long start, const index_record* block, std::size_t n) {
    unsigned char numbers[walk_block * checknum_size] = {};
    for (std::size_t i = n; i-- > 0;) {
      if (blank_entry(block[i])) continue;
      char leaf[leaf_max + 1];
      leaf_of(block[i], leaf);
      long number = counter.take(leaf);
      if (number < 0) {
        if (!corrupt) trace(trace_serious, "checknumbers", "%s", leaf);
        corrupt++;
        number = 0;
      }
      put_le16(numbers + i * checknum_size, static_cast<uint16_t>(number));
    }
    std::fseek(out, start * static_cast<long>(checknum_size), SEEK_SET);
    std::fwrite(numbers, checknum_size, n, out);
    rewrite_progress();
    store_int::background_yield();
    return true;
  });
  return corrupt;
}

bool numbers_valid() {
  long long entries = filesize(check_file) / static_cast<long long>(index_record_size);
  return access(checknum_file, F_OK) == 0 &&
         filesize(checknum_file) == entries * static_cast<long long>(checknum_size);
}

// ---- CHECK ------------------------------------------------------------------------

// Walks the check list from the newest entry: each entry not blanked with
// its mail number (0 without numbers); visit returns false to stop.
template <typename Visit>
void walk_back(std::FILE* check, std::FILE* numbers, Visit visit) {
  blocks_back(check, [&](long start, const index_record* block, std::size_t n) {
    unsigned char le[walk_block * checknum_size] = {};
    if (numbers && (std::fseek(numbers, start * static_cast<long>(checknum_size), SEEK_SET) != 0 ||
                    std::fread(le, checknum_size, n, numbers) != n))
      std::memset(le, 0, sizeof le);
    for (std::size_t i = n; i-- > 0;)
      if (!blank_entry(block[i]) && !visit(block[i], get_le16(le + i * checknum_size))) return false;
    t_yield(y_slice);
    return true;
  });
}

// Whether the entry's erase mark lets it show (letters V and R).
bool mark_shows(const index_record& r) {
  if (opt('R')) return r.mark == 'L' || r.mark == 'X';
  return r.mark == '>' || opt('V');
}

// One CHECK line (without the entry number) into out.
void check_line(const index_record& r, unsigned number, std::time_t t, long entry, char* out,
                std::size_t size) {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  char leaf[leaf_max + 1];
  leaf_of(r, leaf);
  if (std::strlen(leaf) == static_cast<std::size_t>(leaf_max) && number > 9999) leaf[leaf_max - 1] = 0;
  char piece[putf_max];
  std::snprintf(piece, sizeof piece, "%-7s> %s", h.from, leaf);
  std::string line = piece;
  std::size_t width = 16;
  for (unsigned limit : {10000u, 1000u, 100u, 10u}) width += number < limit;
  if (line.size() < width) line.append(width - line.size(), ' ');
  line += std::to_string(number) + " ";
  if (opt('D')) {
    datetime_text(t, piece);
    line += std::string(piece) + " ";
  }
  if (opt('T')) {
    char d[time_text_size];
    formattime(t, style_dd_mm, d);
    std::snprintf(piece, sizeof piece, "%-5.5s ", d);
    line += piece;
  }
  if (opt('F')) {
    std::snprintf(piece, sizeof piece, "%-6s@", h.fwdfrom);
    line += piece;
  }
  if (opt('M')) {
    std::snprintf(piece, sizeof piece, "%-6s ", h.at);
    line += piece;
  }
  if (opt('B')) {
    if (h.size > kbytes_above)
      std::snprintf(piece, sizeof piece, "%4luk ", static_cast<unsigned long>(h.size / 1024));
    else
      std::snprintf(piece, sizeof piece, "%5lu ", static_cast<unsigned long>(h.size));
    line += piece;
  }
  if (opt('Z')) line += (std::snprintf(piece, sizeof piece, "%4u ", static_cast<unsigned>(h.lines)), piece);
  if (opt('S')) line += (std::snprintf(piece, sizeof piece, "%c ", h.flags[fl_type]), piece);
  if (opt('I')) line += (std::snprintf(piece, sizeof piece, "$%-12s ", h.bid), piece);
  if (opt('L')) line += (std::snprintf(piece, sizeof piece, "%3d ", h.ltrequest), piece);
  if (line.size() > static_cast<std::size_t>(line_cut)) line.resize(line_cut);
  if (opt('W')) {
    std::size_t fit = entry >= 100000 ? subject_fit - 1 : subject_fit;
    if (line.size() < fit) line += std::string(h.subject).substr(0, fit - line.size());
  }
  // the fields come from the disk: control bytes show as "."
  for (char& c : line)
    if (static_cast<unsigned char>(c) < ' ') c = '.';
  copy_cut(out, size, line.c_str());
}

// The record text that a CHECK pattern is matched against.
void record_text(const index_record& r, char* out) {
  std::memcpy(out, &r, index_record_size - 1);
  out[index_record_size - 1] = 0;
  rtrim(out);
  std::strcat(out, "\n");
}

// CHECK's own test of the files (step 2): 0 when the list cannot be used
// now (text 61 given, a rebuild started where needed).
bool check_usable() {
  session_t* s = own();
  if (s_state(checknum_tmp) > 0 || s->filebusy) {
    putf(ms(text_check_rebuilding));
    return false;
  }
  if (access(check_file, F_OK) != 0) {
    start_reorg("c");
    putf(ms(text_check_rebuilding));
    return false;
  }
  if (!numbers_valid()) {
    start_reorg("n");
    putf(ms(text_check_rebuilding));
    return false;
  }
  return true;
}

}  // namespace

int checkmerge(const char* a, const char* b, const char* out) {
  t_setfunc("checkmerge");
  std::FILE* fa = s_fopen(a, "srb");
  std::FILE* fb = s_fopen(b, "srb");
  std::FILE* fo = s_fopen(out, "swb");
  int rc = 0;
  if (!fo) {
    int e = errno;
    trace(trace_serious, "checkmerge", "fopen %s errno=%d %s", out, e, std::strerror(e));
  } else {
    rc = merge_streams(fa, fb, fo) && std::fflush(fo) == 0;
  }
  for (std::FILE* f : {fa, fb, fo})
    if (f) s_fclose(f);
  return rc;
}

void makecheck() {
  if (!s_lock("sendlock")) return;
  build_check();
  s_unlock("sendlock");
  checknumbers("reorg");
}

void checknumbers(const char* caller) {
  t_setfunc("checknumbers");
  session_t* s = own();
  if (!s || s_state(checknum_tmp) > 0 || !s_lock("sendlock")) return;
  int sysop = s->sysop;
  s->sysop = 1;
  trace(trace_log, caller, "create check numbers");
  if (access(check_file, F_OK) != 0 && !s->filebusy && !s_islocked("purgereorg")) build_check();
  std::FILE* check = s_fopen(check_file, "srb");
  std::FILE* out = check ? rewrite_open(checknum_file) : nullptr;
  int corrupt = 0;
  if (out) {
    corrupt = number_entries(check, out);
    rewrite_commit(out, checknum_file);
  }
  if (check) s_fclose(check);
  s_unlock("sendlock");
  s->sysop = sysop;
  if (corrupt) {
    trace(trace_serious, caller, "%d check entries without mail", corrupt);
    start_reorg("c");
  }
}

void purgecheck() {
  t_setfunc("purgecheck");
  if (!s_lock("sendlock")) return;
  if (lowdisk(filesize(check_file))) {
    trace(trace_serious, "purgecheck", "disk full");
  } else if (std::FILE* in = s_fopen(check_file, "srb")) {
    std::FILE* out = rewrite_open(check_file);
    bool ok = out != nullptr;
    record_reader r;
    r.f = in;
    long n = 0;
    while (const index_record* rec = ok ? r.next() : nullptr) {
      if (!blank_entry(*rec)) ok = std::fwrite(rec, index_record_size, 1, out) == 1;
      if (++n % static_cast<long>(merge_block) == 0) {
        rewrite_progress();
        store_int::background_yield();
      }
    }
    s_fclose(in);
    if (ok)
      rewrite_commit(out, check_file);
    else if (out)
      rewrite_abort(out, check_file);
  }
  s_unlock("sendlock");
  checknumbers("mbpurge");
}

int check_blank(const char* name, const char* leaf) {
  std::FILE* f = s_fopen(check_file, "sr+b");
  if (!f) return 0;
  int found = 0;
  seek_fname(f, name, &found);
  long at = std::ftell(f) / static_cast<long>(index_record_size);
  // equal names of several boards lie side by side: back to the first of
  // them, then on to the one of this board
  index_record r;
  auto read = [&](long n) {
    return n >= 0 && std::fseek(f, n * static_cast<long>(index_record_size), SEEK_SET) == 0 &&
           std::fread(&r, sizeof r, 1, f) == 1;
  };
  while (found && read(at - 1) && mailname_cmp(r.name, name) == 0) at--;
  int rc = 0;
  for (long n = at; found && read(n) && mailname_cmp(r.name, name) == 0; n++) {
    char here[leaf_max + 1];
    leaf_of(r, here);
    if (strcasecmp(here, leaf) != 0) continue;
    rc = std::fseek(f, n * static_cast<long>(index_record_size) + 7, SEEK_SET) == 0 &&
         std::fputc(' ', f) != EOF;
    break;
  }
  if (found && !rc) trace(trace_serious, "purgeboard", "check read");
  s_fclose(f);
  return rc;
}

void mbcheck(char* arguments) {
  t_setfunc("mbcheck");
  session_t* s = own();
  takeoptions(arguments);
  parserange(arguments);
  mailoptions(lo_check, 0);
  char* text = arguments;
  while (*text == ' ') text++;
  rtrim(text);
  std::time_t since = 0;
  if (!*text && !s->range.given && !opt('R')) {
    since = own_user_view().newmark;
    s->newsince = nowutc();
  }
  if (text[0] == '<' && text[1] == ' ') text += 2;
  pattern_t pattern;
  pattern_init(pattern);
  bool searching = *text != 0;
  if (searching && !pattern_compile(pattern, text)) {
    putf(ms(text_no_matching_mail));
    return;
  }
  if (!check_usable()) return;
  std::FILE* check = s_fopen(check_file, "srb");
  std::FILE* numbers = s_fopen(checknum_file, "srb");
  if (!check) {
    if (numbers) s_fclose(numbers);
    putf(ms(text_check_rebuilding));
    return;
  }
  long first = s->range.first, last = s->range.last;
  if (first == last || first < 1) first = 1;
  long entries = 0;
  walk_back(check, nullptr, [&](const index_record&, unsigned) { return ++entries < first; });
  if (entries < first) {
    putf(ms(text_check_too_short), static_cast<int>(entries));
  } else {
    if (opt('J')) putf(ms(text_check_titles));
    long entry = 0;
    bool printed = false;
    walk_back(check, numbers, [&](const index_record& r, unsigned number) {
      if (++entry > last || s->stop) return false;
      char rtext[index_record_size + 1];
      if (searching) {
        record_text(r, rtext);
        if (!pattern_match(pattern, rtext)) return true;
      }
      if (!mark_shows(r)) return true;
      if (!searching && entry_rejected(r)) return true;
      if (entry < first) return true;
      char leaf[leaf_max + 1];
      leaf_of(r, leaf);
      if (std::strlen(leaf) < 2 && !s->sysop) return true;
      s->personal = 0;
      std::time_t t = rec2head(r);
      s->personal = 0;
      if (printed && since && t < since) return false;
      if (s->mail.flags[fl_type] != 'B' && !opt('S')) return true;
      char line[putf_max];
      check_line(r, number, t, entry, line, sizeof line);
      putf("%5lu %s\n", static_cast<unsigned long>(entry), line);
      printed = true;
      return !outbreak();
    });
  }
  s_fclose(check);
  if (numbers) s_fclose(numbers);
}

namespace {
long count_since(std::time_t since, long last) {
  std::FILE* check = s_fopen(check_file, "srb");
  if (!check) return 0;
  long n = 0, seen = 0;
  walk_back(check, nullptr, [&](const index_record& r, unsigned) {
    if (++seen > last) return false;
    char name[mailname_len + 1];
    std::memcpy(name, r.name, mailname_len);
    name[mailname_len] = 0;
    if (f2time(name) < since && seen > 1) return false;
    n++;
    return true;
  });
  s_fclose(check);
  return n;
}
}  // namespace

void checkcount(char* arguments) {
  t_setfunc("checkcount");
  parserange(arguments);
  putf(ms(text_entries_found), static_cast<int>(count_since(own()->newsince, own()->range.last)));
}

unsigned long new_checks() {
  session_t* s = own();
  return s ? static_cast<unsigned long>(count_since(s->newsince, 0x7fffffffL)) : 0;
}
