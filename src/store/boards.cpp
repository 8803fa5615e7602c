// The board table (tree, treelen) with its index on the significant part of
// the leaves, bulletin.vrn (readtree, mbtreeload, mbtreesave, intree), the
// board lookup and the completion of shortened leaf names, mkboard, rmboard,
// mvboard, board lifetimes and the limits overview.
//
// Names that reach a path: every board name component passes boardname_ok
// before it enters the table, and a user mailbox is taken only for a
// callsign of letters and digits; so no lookup can name a path outside the
// info path and the user path.
#include "store/boards.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/convert.h"
#include "store/hooks.h"
#include "store/rebuild.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"

// Holds the boards in one array of full upper-case names, with a hash from the significant part of
// each leaf to a position. readtree fills it from bulletin.vrn or, when that yields nothing, from
// the directories. Lookups go through resolve, which tries a callsign first and then the hash.
// mkboard, rmboard, mvboard and boardlifetime change the array and save it through mbtreesave,
// which also sorts it. Positions shift on sorting and removal, so the hash is rebuilt there and a
// table index should not be kept across such a call.
board_t tree[boards_max];
// Entries from this position on are unused.
int treelen = 0;

namespace {

constexpr const char* list_file = "bulletin.vrn";
constexpr int load_line_take = 38;        // characters of a bulletin.vrn line used
constexpr int load_line_max = 255;
constexpr int lookup_name_max = 39;
// Must stay above the number of different leaf keys, because both probing loops end only at a
// match or a free slot.
constexpr int leaf_slots = 2048;          // open hash on the significant leaf part
constexpr int save_field = 10;
constexpr std::size_t entry_path_size = mailpath_size + 256;   // a directory and an entry name

// First table index + 1 for each significant leaf key, 0 free.
int leaf_index[leaf_slots];

using store_int::lower;
using store_int::upper;

// Copies at most max characters and then the end mark, so out needs max + 1 bytes.
void copy_upper(char* out, const char* in, int max) {
  int i = 0;
  for (; i < max && in[i]; i++) out[i] = upper(in[i]);
  out[i] = 0;
}

const char* leaf_of(const board_t& b) { return b.name + b.leaf; }

// Hashes no more characters than same_leaf compares; otherwise leaves that count as equal could
// start at different slots.
unsigned leaf_hash(const char* leaf) {
  unsigned h = 5381;
  for (int i = 0; i < leaf_significant && leaf[i]; i++)
    h = h * 33 + static_cast<unsigned char>(leaf[i]);
  return h % leaf_slots;
}

// With 6 significant characters WEATHERA and WEATHERB are the same leaf, while SAT and SATX differ
// because the shorter one ends first.
bool same_leaf(const char* a, const char* b) { return std::strncmp(a, b, leaf_significant) == 0; }

// Probes from the hashed slot onwards, wrapping at the end. The position is stored plus 1 so that
// 0 can mean free.
void index_add(int i) {
  const char* leaf = leaf_of(tree[i]);
  for (unsigned h = leaf_hash(leaf);; h = (h + 1) % leaf_slots) {
    if (!leaf_index[h]) {
      leaf_index[h] = i + 1;
      return;
    }
    if (same_leaf(leaf_of(tree[leaf_index[h] - 1]), leaf)) return;   // the first one stays
  }
}

// Needed whenever positions change. Clearing a single slot would not do, since it could cut the
// probe chain of another leaf.
void index_rebuild() {
  std::fill(std::begin(leaf_index), std::end(leaf_index), 0);
  for (int i = 0; i < treelen; i++) index_add(i);
}

// Table index of the first board whose leaf agrees with leaf in the first 6
// characters, or -1.
int findleaf(const char* leaf) {
  // A free slot ends the search, because index_add would have used it for this key. The leaf must
  // be in upper case like the table.
  for (unsigned h = leaf_hash(leaf); leaf_index[h]; h = (h + 1) % leaf_slots)
    if (same_leaf(leaf_of(tree[leaf_index[h] - 1]), leaf)) return leaf_index[h] - 1;
  return -1;
}

// Byte order with "/" below every other character, so that a board is
// followed by its sub-boards also when a sibling's name continues with a
// character below "/" (SAT, SAT/AMSAT, SAT-X).
bool name_less(const board_t& a, const board_t& b) {
  // Unsigned, so that bytes above 127 sort after the ASCII characters.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.name);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.name);
  for (; *p && *p == *q; p++, q++) {}
  // Ranks the first differing character: end of name 0, "/" 1, others their code plus 1. After the
  // common SAT this gives 0 for SAT, 1 for SAT/AMSAT and 46 for SAT-X.
  int x = *p == '/' ? 1 : *p == 0 ? 0 : *p + 1;
  int y = *q == '/' ? 1 : *q == 0 ? 0 : *q + 1;
  return x < y;
}

void sort_tree() {
  std::stable_sort(tree, tree + treelen, name_less);
  index_rebuild();
}

// Enters a board at the end of the table (the caller checked the count).
void add_board(const char* fullname, int lifetime, int minlifetime) {
  board_t& b = tree[treelen];
  copy_cut(b.name, sizeof b.name, fullname);
  const char* slash = std::strrchr(b.name, '/');
  // Offset of the last component: 4 in SAT/AMSAT, and 0 for a top board, which is also how other
  // code tells the two apart.
  b.leaf = static_cast<uint8_t>(slash ? slash + 1 - b.name : 0);
  b.lifetime = static_cast<int16_t>(lifetime);
  b.minlifetime = static_cast<int16_t>(minlifetime);
  b.lastmail = 0;
  // The entry must be filled in before this, as index_add reads its leaf; the board becomes
  // visible to lookups here.
  index_add(treelen++);
}

void remove_board(int i) {
  // Closes the gap and keeps the order; for the last board the length is 0.
  std::memmove(tree + i, tree + i + 1, sizeof(board_t) * static_cast<std::size_t>(treelen - i - 1));
  treelen--;
  index_rebuild();
}

// Tells whether there is someone to print to, since the table is also read without a session.
bool user_attached() {
  return current_session && current_tcb && current_tcb->output_kind != io_none;
}

bool is_dir(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool callsign_name(const char* name) {
  // The name becomes a directory name below the user path, so a valid callsign containing any
  // other character is refused as well.
  if (!callvalid(name)) return false;
  for (const char* p = name; *p; p++)
    if (!std::isalnum(static_cast<unsigned char>(*p))) return false;
  return true;
}

// The result of a board lookup, before it goes into the session.
struct lookup_result {
  char board[leaf_max + 1];
  char boardfull[boardname_max + 1];
  char boarddir[mailpath_size];
  int personal;                           // -1: not decided (a one-letter board refused)
  int lifetime, minlifetime;
};

// Returns the table index plus 1 for a board, 0 for none, -2 for a callsign with a mailbox
// directory and -1 for one without. It writes nothing but r, so callers can probe a name without
// changing the session.
int resolve(const char* name, int force, int sendmode, lookup_result& r) {
  r = lookup_result{};
  r.personal = -1;
  char n[lookup_name_max + 1];
  copy_upper(n, name, lookup_name_max);
  const char* slash = std::strrchr(n, '/');
  char leaf[leaf_max + 1];
  copy_cut(leaf, sizeof leaf, slash ? slash + 1 : n);
  rtrim(leaf);
  // A one-letter leaf is accepted only with force or while sending. personal stays -1 here, which
  // tells lookupboard to keep the session's value.
  if (std::strlen(leaf) == 1 && !force && sendmode == 0) return 0;
  // Tested on the whole name and before the boards: a callsign never reaches the board search,
  // while SAT/DL1ABC fails here because of its slash.
  if (callsign_name(n)) {
    store_int::lower_path(r.boarddir, sizeof r.boarddir, m.userpath, n);
    copy_cut(r.board, sizeof r.board, n);
    copy_cut(r.boardfull, sizeof r.boardfull, n);
    r.lifetime = static_cast<int>(m.userlife);
    r.minlifetime = 0;
    r.personal = 1;
    return is_dir(r.boarddir) ? -2 : -1;
  }
  r.personal = 0;
  // Only the last component counts, so FOO/AMSAT finds SAT/AMSAT just as AMSAT does.
  int i = findleaf(leaf);
  if (i < 0) return 0;
  const board_t& b = tree[i];
  boarddir(b.name, r.boarddir, sizeof r.boarddir);
  copy_cut(r.boardfull, sizeof r.boardfull, b.name);
  copy_cut(r.board, sizeof r.board, leaf_of(b));
  r.lifetime = b.lifetime;
  r.minlifetime = b.minlifetime;
  return i + 1;
}

// parent + "/" + name, the name alone for the root ("/" or "").
void full_name(char* out, std::size_t size, const char* parent, const char* name) {
  store_int::join(out, size, std::strcmp(parent, "/") == 0 ? "" : parent, name);
}

// Number of entries of a directory whose names do not begin with ".";
// with first_only, 1 as soon as one is found.
int count_entries(const char* dir, bool first_only) {
  DIR* d = opendir(dir);
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) {
    // Also leaves out "." and "..", which would make every directory look used.
    if (e->d_name[0] == '.') continue;
    n++;
    if (first_only) break;
  }
  closedir(d);
  return n;
}

// Calls intree for every entry of dir.
void scantree(const char* dir, const char* parent) {
  DIR* d = opendir(dir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    intree(e->d_name, parent, dir);
    // Lets other tasks run between entries, so they can meet a table that is still being filled.
    t_yield(y_slice);
  }
  closedir(d);
}

// The full name of a bulletin.vrn line at depth n: the first n components of
// the previous full name, "/", the name.
void nested_name(const char* previous, int depth, const char* name, char* out, std::size_t size) {
  // Counts the characters of previous to keep. After SAT/AMSAT/NEWS, depth 1 keeps 3 and the name
  // X gives SAT/X; depth 2 keeps 9 and gives SAT/AMSAT/X. A depth beyond the components there
  // keeps the whole name.
  int keep = 0;
  for (int components = 0; components < depth && previous[keep]; components++) {
    if (previous[keep] == '/') keep++;
    while (previous[keep] && previous[keep] != '/') keep++;
  }
  char prefix[boardname_max + 1];
  // The size includes the end mark, hence keep + 1.
  copy_cut(prefix, std::min<std::size_t>(sizeof prefix, static_cast<std::size_t>(keep) + 1), previous);
  store_int::join(out, size, prefix, name);
}

// Every component of a full name is a valid board name.
bool fullname_ok(const char* full) {
  // strtok writes into its text and skips empty components; it therefore works on a copy, and the
  // last line looks for "//" and a trailing "/" in the original.
  char part[boardname_max + leaf_max + 2];
  copy_cut(part, sizeof part, full);
  for (char* p = std::strtok(part, "/"); p; p = std::strtok(nullptr, "/"))
    if (!boardname_ok(p)) return false;
  return full[0] && full[std::strlen(full) - 1] != '/' && !std::strstr(full, "//");
}

// Negative values and those from 1000 on mean no expiry; 0 passes unchanged and is treated by the
// caller.
int clamp_life(long v) { return v < 0 || v >= 1000 ? lifetime_forever : static_cast<int>(v); }

}  // namespace

int boardname_ok(const char* name) {
  // The bound stops the count one past the limit, enough to see that a name is too long.
  int n = static_cast<int>(strnlen(name, leaf_max + 1));
  // Refusing a leading dot rules out "." and ".." as well as the hidden entries that the directory
  // scans skip.
  if (n < 1 || n > leaf_max || name[0] == '.') return 0;
  for (int i = 0; i < n; i++)
    if (name[i] < '!' || name[i] > '~' || name[i] == '/' || name[i] == '\\') return 0;
  return 1;
}

// Compares the whole name exactly, in contrast to findleaf, so the caller passes it in upper case.
int findboard(const char* fullname) {
  for (int i = 0; i < treelen; i++)
    if (std::strcmp(tree[i].name, fullname) == 0) return i;
  return -1;
}

int completeleaf(const char* name) {
  std::size_t n = std::strlen(name);
  int found = leaf_none;
  for (int i = 0; i < treelen; i++) {
    const char* leaf = tree[i].name + tree[i].leaf;
    std::size_t len = std::strlen(leaf);
    // An exact leaf wins even after an ambiguity was found, which is why the loop always looks
    // further.
    if (len == n && strcasecmp(leaf, name) == 0) return leaf_exact;
    // With the leaves AMSAT and AMATEUR, "AMS" gives the index of AMSAT and "AM" is ambiguous. A
    // third match leaves it ambiguous.
    if (len > n && strncasecmp(leaf, name, n) == 0) found = found == leaf_none ? i : leaf_ambiguous;
  }
  return found;
}

void boarddir(const char* fullname, char* out, int size) {
  store_int::lower_path(out, static_cast<std::size_t>(size), m.infopath, fullname);
}

void readtree(const char* infopath) {
  t_setfunc("readtree");
  treelen = 0;
  index_rebuild();
  // A list file without a single usable line counts like a missing one and leads to the directory
  // scan.
  if (!mbtreeload()) {
    scantree(infopath, "");
    // treelen grows while scantree appends, so the loop also reaches the new sub-boards and
    // descends to every level.
    for (int i = 0; i < treelen; i++) {
      char dir[mailpath_size];
      boarddir(tree[i].name, dir, sizeof dir);
      char parent[boardname_max + 1];
      // A copy, so that the parent's name does not point into the table while scantree adds boards
      // and yields.
      copy_cut(parent, sizeof parent, tree[i].name);
      scantree(dir, parent);
    }
    mbtreesave();
  }
  // Neither the list file nor the directory order is bound to follow name_less.
  sort_tree();
  trace(trace_log, "readtree", "%d bulletins", treelen);
  if (user_attached()) putf("%d boards.\n", treelen);
}

int mbtreeload() {
  t_setfunc("mbtreeload");
  rewrite_recover(list_file);
  std::FILE* f = s_fopen(list_file, "srt");
  if (!f) return 0;
  char line[load_line_max + 1];
  char previous[boardname_max + 1] = "";
  int taken = 0;
  while (readline_bounded(f, line, sizeof line) >= 0) {
    if (line[0] == ';') continue;
    // Cuts off whatever stands behind the used columns; a shorter line has its own end before
    // this.
    line[load_line_take] = 0;
    cutline(line);
    upper_case(line);
    // Each leading blank is one level: " AMSAT" after "SAT" becomes SAT/AMSAT.
    int depth = 0;
    while (line[depth] == ' ') depth++;
    const char* p = line + depth;
    char name[leaf_max + 1];
    int n = 0;
    for (; *p >= '!' && *p <= '~'; p++)
      if (n < leaf_max) name[n++] = *p;
    name[n] = 0;
    long lifetime = readnum(&p);
    long minlifetime = readnum(&p);
    if (!name[0]) continue;
    char full[boardname_max + leaf_max + 2];
    nested_name(previous, depth, name, full, sizeof full);
    // Set before the checks below, so a line that gets skipped still serves as parent for the
    // deeper lines after it.
    copy_cut(previous, sizeof previous, full);
    lookup_result r;
    // Any result but 0 means the name is a callsign or agrees with a loaded leaf in the
    // significant characters; the line is then ignored.
    if (resolve(name, 1, 1, r)) continue;
    int life = clamp_life(lifetime), min = clamp_life(minlifetime);
    if (life == 0) life = lifetime_forever;
    // The minimum never exceeds the lifetime: 30 with a minimum of 60 is entered as 30 and 30.
    if (life < min) min = life;
    if (!fullname_ok(full)) {
      trace(trace_serious, "mbtreeload", "invalid name %s", full);
      continue;
    }
    if (std::strlen(full) > static_cast<std::size_t>(boardname_max)) {
      trace(trace_serious, "mbtreeload", "path %s too long", full);
      continue;
    }
    add_board(full, life, min);
    taken++;
    // The entry that fills the table is taken out again, so a load ends with at least one free
    // place. The index already refers to that entry and must be rebuilt.
    if (treelen == boards_max) {
      trace(trace_serious, "mbtreeload", "too many directories");
      treelen--;
      taken--;
      index_rebuild();
      break;
    }
  }
  s_fclose(f);
  return taken;
}

void mbtreesave() {
  t_setfunc("mbtreesave");
  // A parent has to stand before its sub-boards, because a line names its parent only by its depth
  // below the line before.
  sort_tree();
  std::FILE* f = rewrite_open(list_file);
  if (!f) return;
  std::fprintf(f, "; Varnuma Bulletin Listfile\n;\n");
  for (int i = 0; i < treelen; i++) {
    const board_t& b = tree[i];
    char field[boardname_max + leaf_max + 1];
    int n = 0;
    for (const char* p = b.name; *p; p++)
      if (*p == '/') field[n++] = ' ';
    for (const char* p = leaf_of(b); *p; p++) field[n++] = lower(*p);
    field[n] = 0;
    std::fprintf(f, "%-*s%3d %3d\n", save_field, field, b.lifetime, b.minlifetime);
  }
  rewrite_commit(f, list_file);
}

void intree(const char* entry, const char* parent, const char* dir) {
  if (entry[0] == '.') return;
  char path[entry_path_size];
  store_int::join(path, sizeof path, dir, entry);
  // Mail files in a board directory end here without a trace; only directories can be boards.
  if (!is_dir(path)) return;
  char name[boardname_max + leaf_max + 2];
  // Checked before the entry is joined to its parent, so one bad component cannot enter the table
  // as part of a longer name.
  if (!boardname_ok(entry)) {
    trace(trace_serious, "intree", "invalid name %.40s", entry);
    return;
  }
  store_int::join(name, sizeof name, parent, entry);
  upper_case(name);
  if (std::strlen(name) > static_cast<std::size_t>(boardname_max)) {
    trace(trace_serious, "intree", "name too long %s", name);
    return;
  }
  if (treelen >= boards_max) {
    trace(trace_serious, "intree", "too many boards");
    return;
  }
  // The directories hold no lifetimes, so a scanned board starts without expiry.
  add_board(name, lifetime_forever, 0);
}

int lookupboard(const char* name, int force) {
  session_t* s = current_session;
  lookup_result r;
  // Without a session the send mode counts as 1, which admits one-letter boards.
  int rc = resolve(name, force, s ? s->sendmode : 1, r);
  if (!s) return rc;
  // Copied even when nothing was found. The strings are then empty, so no earlier board stays
  // selected.
  std::memcpy(s->board, r.board, sizeof s->board);
  std::memcpy(s->boardfull, r.boardfull, sizeof s->boardfull);
  std::memcpy(s->boarddir, r.boarddir, sizeof s->boarddir);
  if (r.personal >= 0) s->personal = r.personal;
  // Lifetimes change only for a callsign or a board found; a failed lookup leaves the session's
  // values.
  if (r.personal == 1 || rc > 0) {
    s->lifetime = r.lifetime;
    s->minlifetime = r.minlifetime;
  }
  return rc;
}

// Finds a directory without touching the session. For a callsign without a mailbox dir is still
// filled in, but the result is 0.
int boardlocation(const char* name, char* dir, int size) {
  lookup_result r;
  int rc = resolve(name, 1, 1, r);
  copy_cut(dir, static_cast<std::size_t>(size), r.boarddir);
  return rc > 0 || rc == -2;
}

// Returns 0 when done, 1 for an unknown parent, 2 for a full table, 3 for a name in use and 4 for
// an unusable name.
int mkboard(const char* parent, const char* name, int force) {
  t_setfunc("mkboard");
  if (treelen >= boards_max) {
    trace(trace_serious, "mkboard", "too many boards %s", name);
    return 2;
  }
  char p[mkboard_parent_max + 2], n[leaf_max + 2];
  // The lengths are checked first because copy_upper cuts silently, and a cut name could mean
  // another board.
  if (strnlen(parent, mkboard_parent_max + 1) > static_cast<std::size_t>(mkboard_parent_max))
    return 4;
  if (strnlen(name, leaf_max + 1) > static_cast<std::size_t>(leaf_max)) return 4;
  copy_upper(p, parent, mkboard_parent_max);
  copy_upper(n, name, leaf_max);
  if (!boardname_ok(n)) return 4;
  lookup_result r;
  // Without force a leaf may not agree with any other in its significant characters, nor be a
  // callsign, since resolve would never reach the new board.
  if (!force && resolve(n, 1, 1, r)) return 3;
  char full[mkboard_parent_max + leaf_max + 2];
  if (std::strcmp(p, "/") != 0 && findboard(p) < 0) return 1;
  full_name(full, sizeof full, p, n);
  if (std::strlen(full) > static_cast<std::size_t>(boardname_max)) return 4;
  // Holds with force too, so a full name is not entered twice through this path.
  if (findboard(full) >= 0) return 3;
  add_board(full, static_cast<int>(m.infolife), 0);
  mbtreesave();
  return 0;
}

int rmboard(const char* fullname) {
  t_setfunc("rmboard");
  char n[boardname_max + 2];
  if (strnlen(fullname, boardname_max + 1) > static_cast<std::size_t>(boardname_max)) return 1;
  copy_upper(n, fullname, boardname_max);
  int i = findboard(n);
  if (i < 0) return 1;
  char dir[mailpath_size];
  boarddir(n, dir, sizeof dir);
  // Returns 2 while anything not beginning with "." is left, directories of sub-boards included. A
  // missing directory counts as empty.
  if (count_entries(dir, true)) return 2;
  remove_board(i);
  mbtreesave();
  return 0;
}

int mvboard(const char* oldparent, const char* name, const char* newparent) {
  t_setfunc("mvboard");
  char op[mkboard_parent_max + 2], n[leaf_max + 2];
  if (strnlen(oldparent, mkboard_parent_max + 1) > static_cast<std::size_t>(mkboard_parent_max) ||
      strnlen(name, leaf_max + 1) > static_cast<std::size_t>(leaf_max))
    return 4;
  copy_upper(op, oldparent, mkboard_parent_max);
  copy_upper(n, name, leaf_max);
  char oldfull[mkboard_parent_max + leaf_max + 2];
  full_name(oldfull, sizeof oldfull, op, n);
  // An unknown old board gives 4, so 1 still means a missing new parent.
  if (findboard(oldfull) < 0) return 4;
  // Forced, because the old board is still in the table with the same leaf and would be reported
  // as a conflict. Nothing has moved yet if this fails.
  int rc = mkboard(newparent, n, 1);
  if (rc) return rc;
  char np[mkboard_parent_max + 2];
  copy_upper(np, newparent, mkboard_parent_max);
  char newfull[mkboard_parent_max + leaf_max + 2];
  full_name(newfull, sizeof newfull, np, n);
  char olddir[mailpath_size], newdir[mailpath_size];
  boarddir(oldfull, olddir, sizeof olddir);
  boarddir(newfull, newdir, sizeof newdir);
  xmkdir(newdir);
  // Only files move: the directories of sub-boards stay with their table
  // entries, and the old board with them.
  if (DIR* d = opendir(olddir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char from[entry_path_size], to[entry_path_size];
      store_int::join(from, sizeof from, olddir, e->d_name);
      if (is_dir(from)) continue;
      store_int::lower_path(to, sizeof to, newdir, e->d_name);
      // A failed rename is traced and the loop goes on; the file left behind then keeps the old
      // board in place.
      if (std::rename(from, to) != 0) trace(trace_serious, "mvboard", "rename %s", from);
      t_yield(y_always);
    }
    closedir(d);
  }
  rmemptydir(olddir);
  // Comes after the directory is emptied. If files or sub-boards remain, rmboard refuses and both
  // boards stay listed, while the move still returns 0.
  rmboard(oldfull);
  return 0;
}

void boardlifetime(const char* board, int lifetime, int minlifetime) {
  char n[boardname_max + 2];
  copy_upper(n, board, boardname_max);
  int i = findboard(n);
  // A full name that matches exactly goes first; otherwise the leaf alone decides, by its
  // significant characters.
  if (i < 0) {
    const char* slash = std::strrchr(n, '/');
    i = findleaf(slash ? slash + 1 : n);
  }
  if (i < 0) {
    putf("Board %s not found.\n", n);
    return;
  }
  board_t& b = tree[i];
  // A lifetime below 1 becomes 1 here, not unlimited as a 0 in the list file does. Lifetime 0 with
  // minimum 5 ends as 1 and 1.
  int life = lifetime >= 1000 ? lifetime_forever : lifetime < 1 ? 1 : lifetime;
  int min = minlifetime < 0 ? 0 : minlifetime >= 1000 ? lifetime_forever : minlifetime;
  if (min > life) min = life;
  b.lifetime = static_cast<int16_t>(life);
  b.minlifetime = static_cast<int16_t>(min);
  // Sorts the table again, but the names are unchanged and the sort is stable, so in a sorted
  // table b still refers to this board afterwards.
  mbtreesave();
  putf("Lifetime %s: %d (min=%d) days.\n", b.name, b.lifetime, b.minlifetime);
}

void showlimits() {
  // Zeroed, so the forwarding figures print as 0 when no hook is installed.
  forward_figures f{};
  if (store_hooks.forward_limits) store_hooks.forward_limits(&f);
  // One record takes 128 bytes, so the file size gives the number of mails.
  unsigned long checks = static_cast<unsigned long>(filesize("check.vrn") / 128);
  long free_kb = diskfree(m.infopath, 0);
  putf("Item          Current      Limit\n");
  putf("boardnames  %8u %11u\n", static_cast<unsigned>(treelen), static_cast<unsigned>(boards_max));
  putf("convert     %8u %11u\n", static_cast<unsigned>(cvtcount()), static_cast<unsigned>(cvt_max));
  putf("fwdpartners %8u %11u\n", f.partners, f.partners_max);
  putf("fwddest     %8u %11u\n", f.dests, f.dests_max);
  putf("fwddestlen  %8u %11u\n", f.destlen, f.destlen_max);
  putf("h-addrs     %8lu %11lu\n", f.haddrs, f.haddrs_max);
  putf("bids        %8lu %11lu\n", f.bids, static_cast<unsigned long>(m.maxbids) + 10000);
  putf("users       %8lu         -\n", static_cast<unsigned long>(filesize("users.vrn") / 512));
  // Estimates one more mail for every 8 KB free: 80000 KB add 10000 to the limit. A value that is
  // not positive counts as no room and does not reach the unsigned conversion.
  unsigned long room = static_cast<unsigned long>(free_kb > 0 ? free_kb / 8 : 0);
  putf("infomails   %8lu %11lu\n", checks, checks + room);
  putf("u-mailcalls %8u %11u\n", static_cast<unsigned>(count_entries(m.userpath, false)),
       static_cast<unsigned>(usermails_max));
  putf("languages   %8u %11u\n", static_cast<unsigned>(msg_langcount()),
       static_cast<unsigned>(max_languages));
}
