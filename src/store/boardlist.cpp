// The board list of DIR BOARDS (boardlist) and the board descriptions of
// boardinf.vrn: the cached descriptions (boardinfo), DIR HEADERS to show the
// file and the sysop's edit of one board's line.
#include "store/boardlist.h"

#include <strings.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/index.h"
#include "store/options.h"
#include "store/rewrite.h"
#include "store/store_int.h"
#include "util/files.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

// Prints the board table in two forms and manages the one-line descriptions that go with it. The
// compact form relies on each board being followed by its sub-boards in tree, while the detailed
// form opens the index of each board it lists. Descriptions are read through a cache that
// load_descriptions renews when the file's time or size changes. The sysop's edit changes a copy
// of the cached entries, writes the whole file and then marks the cache as stale.
constexpr const char* boardinfo_file = "boardinf.vrn";
constexpr int compact_width = 80;
// Nine blanks and a "/" put the slash of a continuation line below that of the first line, where a
// name padded to 8 is followed by " /".
constexpr int compact_indent = 9;

// ---- board descriptions (boardinf.vrn) ----------------------------------------

struct description {
  std::string leaf, text;
};
// The time and size identify the file state that entries came from. A size of -1 fits no existing
// file and so forces a read.
struct description_cache {
  std::time_t mtime = 0;
  long long size = -1;
  std::vector<description> entries;
};
description_cache descriptions;

void load_descriptions() {
  // Called before every use of the entries, so a file changed by hand takes effect without a
  // restart.
  std::time_t t = filetime(boardinfo_file);
  long long size = filesize(boardinfo_file);
  if (t == descriptions.mtime && size == descriptions.size) return;
  descriptions.entries.clear();
  // Stored before the file is opened, so a missing file leaves an empty list and is not tried
  // again until its time or size changes.
  descriptions.mtime = t;
  descriptions.size = size;
  std::FILE* f = s_fopen(boardinfo_file, "srt");
  if (!f) return;
  char line[boardinfo_line_max + 2];
  while (readline_bounded(f, line, sizeof line) >= 0) {
    cutline(line);
    // Comments, empty lines and lines that begin with a blank carry no description.
    if (line[0] == ';' || line[0] == ' ' || !line[0]) continue;
    char leaf[leaf_max + 1];
    const char* rest = getword(line, leaf, leaf_max);
    upper_case(leaf);
    descriptions.entries.push_back({leaf, rest});
  }
  s_fclose(f);
}

// For other users than the sysop, hides top boards of one letter and those beginning with TMP, and
// sub-boards with a one-letter leaf. The parent is not looked at here; the compact list does that
// through top_shown.
bool shown_to_user(const board_t& b, bool sub) {
  if (own()->sysop) return true;
  const char* leaf = b.name + b.leaf;
  if (!sub) return std::strlen(b.name) > 1 && strncasecmp(b.name, "TMP", 3) != 0;
  return std::strlen(leaf) >= 2;
}

}  // namespace

// ---- board list -------------------------------------------------------------------

void boardlist(const char* pattern) {
  t_setfunc("boardlist");
  mailoptions(lo_idir, 0);
  if (!pattern[0]) {
    putf(ms(text_boards));
    // Follows the output position in the current line and decides when to wrap.
    int column = 0;
    bool top_shown = false, first_sub = true;
    for (int i = 0; i < treelen; i++) {
      const board_t& b = tree[i];
      bool sub = b.leaf != 0;
      if (!sub) {
        top_shown = shown_to_user(b, false);
        // Leaving top_shown false also suppresses the sub-boards that follow this board.
        if (!top_shown) continue;
        if (column) putf("\n");
        putf("%-8s", b.name);
        // A name longer than the 8 padded characters moves the position further.
        column = std::max<int>(8, static_cast<int>(std::strlen(b.name)));
        first_sub = true;
        continue;
      }
      if (!top_shown || !shown_to_user(b, true)) continue;
      const char* leaf = b.name + b.leaf;
      int len = static_cast<int>(std::strlen(leaf));
      if (first_sub) {
        putf(" /");
        column += 2;
        first_sub = false;
      }
      // The blank before the leaf counts too: at column 70 a leaf of 8 ends at 79 and fits, while
      // one of 9 would reach 80 and wraps.
      if (column + 1 + len >= compact_width) {
        putf("\n%*c/", compact_indent, ' ');
        column = compact_indent + 1;
      }
      putf(" %s", leaf);
      column += 1 + len;
      if (outbreak()) break;
    }
    if (column) putf("\n");
    return;
  }
  putf(ms(text_board_titles));
  bool all = std::strcmp(pattern, "*") == 0;
  std::time_t now = nowutc();
  for (int i = 0; i < treelen; i++) {
    const board_t& b = tree[i];
    bool sub = b.leaf != 0;
    if (sub && !opt('S')) continue;
    // The pattern may stand anywhere in the full name, so AMSAT also finds SAT/AMSAT.
    if (!all && !stristr(b.name, pattern)) continue;
    if (!shown_to_user(b, sub)) continue;
    char dir[mailpath_size], path[mailpath_size];
    boarddir(b.name, dir, sizeof dir);
    store_int::join(path, sizeof path, dir, "list.vrn");
    // Both stay 0 for a board without an index file, and its count and age are then left out.
    long count = 0;
    std::time_t newest = 0;
    if (std::FILE* f = s_fopen(path, "srb")) {
      count = index_records(f);
      index_record r;
      // Reads just the last record, whose mail name gives the time of the newest mail.
      if (count && std::fseek(f, (count - 1) * static_cast<long>(index_record_size), SEEK_SET) == 0 &&
          std::fread(&r, sizeof r, 1, f) == 1) {
        char name[mailname_len + 1];
        std::memcpy(name, r.name, mailname_len);
        name[mailname_len] = 0;
        newest = f2time(name);
      }
      s_fclose(f);
    }
    char desc[boardinfo_line_max + 1] = "";
    bool described = opt('J') && boardinfo(b.name + b.leaf, desc, sizeof desc);
    // The description stands on a line of its own above the figures, or behind them when
    // altboardinfo is set.
    if (described && !m.altboardinfo) putf("%s\n", desc);
    putf("%-18s %3d-%3d", b.name, b.minlifetime, b.lifetime);
    if (count) {
      char age[time_text_size];
      // A mail dated later than now gets age 0 instead of a negative one.
      formatduration(static_cast<long>(now > newest ? now - newest : 0), 1, age);
      putf("%6ld %4s", count, age);
    } else if (m.altboardinfo) {
      // Eleven blanks replace the count of 6, the blank and the age of 4, so descriptions stay in
      // one column.
      putf("%11s", "");
    }
    if (described && m.altboardinfo) putf(" %s", desc);
    putf("\n");
    if (outbreak()) break;
  }
}

// ---- DIR HEADERS --------------------------------------------------------------------

void show_boardinfo() {
  // Reads the file itself and not the cache, so comment lines are shown as well.
  std::FILE* f = s_fopen(boardinfo_file, "srt");
  if (!f) return;
  char line[boardinfo_line_max + 2];
  while (readline_bounded(f, line, sizeof line) >= 0) {
    cutline(line);
    putf("%s\n", line);
    if (outbreak()) break;
  }
  s_fclose(f);
}

// The sysop's edit of one board's description: "DIR HEADERS board text"
// replaces (or adds) the board's line; without text the line is shown.
void edit_boardinfo(char* argument) {
  session_t* s = own();
  char leaf[leaf_max + 1];
  const char* text = getword(argument, leaf, leaf_max);
  upper_case(leaf);
  char current[boardinfo_line_max + 1];
  // A user who is not sysop gets the display even when text was typed.
  if (!*text || !s->sysop) {
    if (boardinfo(leaf, current, sizeof current)) putf("%s %s\n", leaf, current);
    return;
  }
  // Checks the form of the name only; a description may be entered for a leaf that is not in the
  // board table.
  if (!boardname_ok(leaf)) {
    putf(ms(text_board_not_found), leaf);
    return;
  }
  load_descriptions();
  // Works on a copy, so a rewrite that cannot be opened leaves the cached entries as they were.
  std::vector<description> entries = descriptions.entries;
  bool replaced = false;
  // Does not stop at the first hit, so repeated entries for a leaf all get the new text.
  for (description& d : entries)
    if (d.leaf == leaf) {
      d.text = text;
      replaced = true;
    }
  if (!replaced) entries.push_back({leaf, text});
  std::FILE* f = rewrite_open(boardinfo_file);
  if (!f) return;
  for (const description& d : entries)
    std::fprintf(f, "%-8s %.*s\n", d.leaf.c_str(), boardinfo_line_max - leaf_max - 1, d.text.c_str());
  // Time and size alone could miss an edit of equal length within the same second.
  descriptions.size = -1;   // read the new file again
  if (rewrite_commit(f, boardinfo_file) == 0) putf("%s %s\n", leaf, text);
}

// Ignores case and takes the first entry for the leaf. Without an entry, out is left untouched.
int boardinfo(const char* leaf, char* out, std::size_t size) {
  load_descriptions();
  for (const description& d : descriptions.entries)
    if (strcasecmp(d.leaf.c_str(), leaf) == 0) {
      copy_cut(out, size, d.text.c_str());
      return 1;
    }
  return 0;
}
