// Listing: DIR and LIST (mbdir, mblist) with the DIR subcommands, one
// board's listing (listboard) with its filter and header block, the list
// line and column titles, the reject selection and the user mailboxes (DIR
// USERS, dmusers). The board list and boardinf.vrn are in boardlist.cpp,
// the new-mail beacon in beacon.cpp.
//
// A listing changes nothing but session.curboard (and, through preparedir,
// a damaged index that is rebuilt). Long listings yield after every record
// and stop when the user aborts.
#include "store/listing.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/messages.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boardlist.h"
#include "store/boards.h"
#include "store/header.h"
#include "store/hooks.h"
#include "store/options.h"
#include "store/pattern.h"
#include "store/reading.h"
#include "store/rebuild.h"
#include "store/store_int.h"
#include "store/userview.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/macros.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr const char* not_available = "Not available yet.\n";
constexpr int word_max = 39;
constexpr int users_per_line = 10;
constexpr int list_buffer = 160;
constexpr long kbytes_from = 999999;


// The state of one DIR or LIST command.
struct list_ctx {
  int kind = lo_idir;             // the option set (personal context + 1)
  uint32_t forced = 0, off = 0;   // letters forced on and off by a subcommand
  std::time_t since = 0;          // list only mails newer than this (0: none)
  bool searching = false;
  pattern_t pattern{};
  char searchtext[list_search_max + 1] = "";
  char sender[call_size] = "";    // DIR SENT: only mails of this sender
  bool full_range = false;        // overviews: every board with its full range
  char lasttop[boardname_max + 1] = "";
};

// ---- the reject selection -----------------------------------------------------

// 1 when word stands in the selection as a word of its own (ignoring case).
bool in_selection(const char* selection, const char* word) {
  std::size_t n = std::strlen(word);
  if (!n) return false;
  for (const char* p = selection; *p;) {
    while (*p == ' ') p++;
    const char* end = p;
    while (*end && *end != ' ') end++;
    if (static_cast<std::size_t>(end - p) == n && strncasecmp(p, word, n) == 0) return true;
    p = end;
  }
  return false;
}

// The selection without its leading blanks; negated: it began with "-".
const char* selection_of(const user_view& v, bool& negated) {
  const char* p = v.reject;
  while (*p == ' ') p++;
  negated = *p == '-';
  return negated ? p + 1 : p;
}

bool board_matches(const char* selection, const char* fullname) {
  char top[boardname_max + 1];
  copy_cut(top, sizeof top, fullname);
  cutat(top, '/');
  const char* slash = std::strrchr(fullname, '/');
  return in_selection(selection, slash ? slash + 1 : fullname) || in_selection(selection, top);
}

// ---- list lines ----------------------------------------------------------------

// A list line built without format parsing (a listing of thousands of lines
// spends its time here).
struct line_builder {
  char line[list_buffer];
  std::size_t n = 0;
  void chr(char c) {
    if (n < sizeof line - 1) line[n++] = c;
  }
  void text(const char* t) {
    while (*t) chr(*t++);
  }
  // text left-justified in width columns, then a blank
  void field(const char* t, std::size_t width) {
    std::size_t at = n;
    text(t);
    while (n < at + width) chr(' ');
    chr(' ');
  }
  // a number right-justified in width columns
  void number(long v, std::size_t width) {
    char digits[24];
    std::size_t k = 0;
    bool negative = v < 0;
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[k++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (negative) digits[k++] = '-';
    for (std::size_t i = k; i < width; i++) chr(' ');
    while (k) chr(digits[--k]);
  }
  // cut at limit, trailing blanks removed
  void end(std::size_t limit) {
    if (n > limit) n = limit;
    while (n && line[n - 1] == ' ') n--;
    line[n] = 0;
  }
};


char mark_of() {
  const mailheader_t& h = own()->mail;
  char mark = ')';
  if (h.readbyaddressee) mark = 'R';
  if (h.flags[fl_rep] == '1') mark = 'r';
  if (h.erasemark) mark = h.erasemark;
  return mark;
}

// The since-time start: the number of the first record newer than since.
long first_newer(std::FILE* f, long count, std::time_t since) {
  long lo = 1, hi = count + 1;
  while (lo < hi) {
    long mid = lo + (hi - lo) / 2;
    index_record r;
    if (std::fseek(f, (mid - 1) * static_cast<long>(index_record_size), SEEK_SET) != 0 ||
        std::fread(&r, sizeof r, 1, f) != 1)
      return count + 1;
    char name[mailname_len + 1];
    std::memcpy(name, r.name, mailname_len);
    name[mailname_len] = 0;
    if (f2time(name) > since)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// The record's text for a search: 126 characters without trailing blanks
// and a line feed.
void search_text(const index_record& r, char* out) {
  std::size_t n = offsetof(index_record, crlf);
  std::memcpy(out, &r, n);
  for (std::size_t i = 0; i < n; i++)
    if (!out[i]) out[i] = ' ';
  while (n && out[n - 1] == ' ') n--;
  out[n++] = '\n';
  out[n] = 0;
}

bool field_equals(const char* field, int size, const char* text) {
  int n = 0;
  for (; n < size && field[n] != ' '; n++)
    if (!text[n] || field[n] != text[n]) return false;
  return text[n] == 0;
}

// The name shown when a single listing found nothing.
void nothing_name(const char* boardfull, int personal, char* out, std::size_t size) {
  if (!personal) {
    copy_cut(out, size, boardfull);
    return;
  }
  user_view owner;
  load_user_view(boardfull, owner);
  if (owner.mybbs[0])
    std::snprintf(out, size, "%s %c %s", boardfull, owner.mybbsok ? '@' : '?', owner.mybbs);
  else
    std::snprintf(out, size, "%s @ ???", boardfull);
}

bool home_here(const user_view& owner) {
  return owner.mybbs[0] && std::strcmp(callpart(owner.mybbs), m.boxcall) == 0;
}

void header_block(const user_view& owner) {
  session_t* s = own();
  if (opt('H')) return;
  putf(ms(text_mails_in), s->boardfull);
  char desc[boardinfo_line_max + 1] = "";
  bool described = false;
  if (s->personal) {
    if (owner.mybbs[0]) putf(" %c %s", owner.mybbsok ? '@' : '?', owner.mybbs);
  } else {
    described = boardinfo(s->board, desc, sizeof desc);
    if (described && m.altboardinfo) putf(" - %s", desc);
  }
  putf(":\n");
  if (described && !m.altboardinfo) putf("%s\n", desc);
  if (opt('J')) list_titles();
  emptylines();
}

// listboard:
// 1. The board's index is prepared and the option letters computed.
// 2. The start: the first record newer than the since-time (DIR NEWS,
//    AFTER, HOLD, option Q), so many records back from the end as the
//    range's end says for a start number 0, or the range's start.
// 3. Each record up to the range's end that passes the filter is listed,
//    the first one after the header block (in an overview only when the
//    board's top-level board changes).
// 4. A single listing that found nothing says why.
int listboard(list_ctx& c, const char* name, int single) {
  t_setfunc("listboard");
  session_t* s = own();
  if (!lookupboard(name, s->sysop)) {
    if (single) putf(ms(text_board_not_found), name);
    return 0;
  }
  uint32_t o = mailoptions(c.kind, s->personal);
  o = (o | c.forced) & ~c.off;
  s->options = o;
  user_view owner{};
  if (s->personal) {
    load_user_view(s->board, owner);
    if (opt('N') && home_here(owner)) return 0;
  }
  std::FILE* f = preparedir(name, 0);
  if (single) copy_cut(s->curboard, sizeof s->curboard, s->boardfull);
  long count = f ? index_records(f) : 0;
  bool personal = s->personal;
  char board_full[boardname_max + 1];
  copy_cut(board_full, sizeof board_full, s->boardfull);
  unsigned first = c.full_range ? 1 : s->range.first, last = c.full_range ? range_number_max : s->range.last;
  std::time_t since = c.since;
  if (!since && opt('Q') && !s->range.given && !c.searching) since = own_user_view().lastquit;
  long start, end = last > count ? count : last;
  if (since && f) {
    start = first_newer(f, count, since);
    end = count;
  } else if (first == 0) {
    start = count - static_cast<long>(last) + 1;
    end = count;
  } else {
    start = first;
  }
  if (start < 1) start = 1;
  if (start > count || !f) {
    if (f) s_fclose(f);
    if (single && count > 0) {
      putf(ms(text_range_empty));
    } else if (single) {
      char shown_name[2 * boardname_max + 8];
      nothing_name(board_full, personal, shown_name, sizeof shown_name);
      putf(ms(text_no_mails), shown_name);
    }
    return 0;
  }
  int lock = readlock_of_board();
  bool negated = false;
  user_view me = own_user_view();
  const char* selection = selection_of(me, negated);
  bool board_match = board_matches(selection, board_full);
  char top[boardname_max + 1];
  copy_cut(top, sizeof top, board_full);
  cutat(top, '/');
  int shown = 0, hidden_read = 0, hidden_search = 0;
  std::fseek(f, (start - 1) * static_cast<long>(index_record_size), SEEK_SET);
  char text[index_record_size + 2];
  for (long number = start; number <= end; number++) {
    index_record r;
    if (std::fread(&r, sizeof r, 1, f) != 1) break;
    if (c.searching) {
      search_text(r, text);
      if (!pattern_match(c.pattern, text)) {
        hidden_search++;
        continue;
      }
    }
    if (c.sender[0] && !field_equals(r.from, sizeof r.from, c.sender)) continue;
    if (lock_hides(r, lock)) continue;
    if (opt('G') && personal && r.board[7] == 'R') {
      hidden_read++;
      continue;
    }
    if (r.mark != '>' && !opt('V')) continue;
    if (opt('P') && (r.bar != '|' || r.flags[fl_hold] == '!')) continue;
    if (!c.searching && !personal && record_rejected(r, board_match ? 1 : 0)) continue;
    std::time_t t = rec2head(r);
    s->personal = personal;
    if (!shown && (single || std::strcmp(top, c.lasttop) != 0)) {
      header_block(owner);
      copy_cut(c.lasttop, sizeof c.lasttop, top);
    }
    list_line(static_cast<unsigned>(number), t);
    shown++;
    if (outbreak()) break;
  }
  s_fclose(f);
  s->personal = personal;
  if (!shown && single) {
    char shown_name[2 * boardname_max + 8];
    nothing_name(board_full, personal, shown_name, sizeof shown_name);
    if (hidden_read)
      putf(ms(text_no_unread), shown_name);
    else if (hidden_search)
      putf(ms(text_no_matching_mail));
    else
      putf(ms(text_no_mails), shown_name);
  }
  return shown;
}

// ---- user mailboxes ---------------------------------------------------------------

// Lists every user mailbox, the last one first; title: text 54 first.
int dmusers(list_ctx& c, bool title) {
  t_setfunc("dmusers");
  if (title) putf(ms(text_all_user_boxes));
  std::vector<dir_name> names = user_mailboxes();
  int shown = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    char call[sizeof it->name];
    copy_cut(call, sizeof call, it->name);
    upper_case(call);
    shown += listboard(c, call, 0);
    if (own()->stop || outbreak()) break;
  }
  return shown;
}

// DIR USERS alone: the user mailboxes that hold a mail not erased (with V
// any mail), 10 per line.
void users_with_mail() {
  putf(ms(text_user_boxes));
  bool any = mailoptions(lo_idir, 1) & letter_bit('V');
  int n = 0;
  for (const dir_name& d : user_mailboxes()) {
    char path[mailpath_size];
    store_int::lower_path(path, sizeof path, m.userpath, d.name);
    store_int::append(path, sizeof path, std::strlen(path), "/list.vrn");
    std::FILE* f = s_fopen(path, "srb");
    if (!f) continue;
    bool holds = false;
    index_record r;
    while (!holds && std::fread(&r, sizeof r, 1, f) == 1) holds = any || r.mark == '>';
    s_fclose(f);
    if (!holds) continue;
    char call[sizeof d.name];
    copy_cut(call, sizeof call, d.name);
    upper_case(call);
    putf("%-7s", call);
    if (++n % users_per_line == 0) putf("\n");
    if (outbreak()) break;
  }
  if (n % users_per_line) putf("\n");
}

// ---- overviews ------------------------------------------------------------------------

// New mails of all boards (MESSAGES, AFTER, NEWS, SENT, HOLD); overview
// also says when there were none.
int all_boards(list_ctx& c, bool with_mailboxes) {
  if (c.since) {
    char t[time_text_size];
    formattime(c.since, style_date_time, t);
    putf(ms(text_new_since), t);
  }
  if (c.searching) putf(ms(text_search), c.searchtext);
  c.full_range = true;
  int shown = 0;
  for (int i = 0; i < treelen; i++) {
    const board_t& b = tree[i];
    if (b.lastmail && c.since && b.lastmail < c.since) continue;
    if (board_rejected(b.name)) continue;
    shown += listboard(c, b.name, 0);
    if (own()->stop || outbreak()) break;
  }
  if (with_mailboxes && !own()->stop) shown += dmusers(c, false);
  return shown;
}

int overview(list_ctx& c, bool with_mailboxes) {
  int shown = all_boards(c, with_mailboxes);
  if (!shown) putf(ms(text_no_new_mails));
  return shown;
}

bool take_search(list_ctx& c, const char* text) {
  if (!text[0]) return true;
  copy_cut(c.searchtext, sizeof c.searchtext, text);
  pattern_init(c.pattern);
  if (!pattern_compile(c.pattern, c.searchtext)) {
    putf("Invalid search pattern: %s\n", c.searchtext);
    return false;
  }
  c.searching = true;
  return true;
}

const char* const subcommands[] = {"USERS",   "BOARDS", "MESSAGES",    "AFTER",        "NEWS",
                                   "PATH",    "SENT",   "OUTSTANDING", "HOLD",         "HOLDUSERS",
                                   "HEADERS", "DESTINATIONS", "UNKNOWN", nullptr};
enum : int { sc_users = 1, sc_boards, sc_messages, sc_after, sc_news, sc_path, sc_sent,
             sc_outstanding, sc_hold, sc_holdusers, sc_headers, sc_destinations, sc_unknown };

constexpr uint32_t letters(const char* s) {
  uint32_t bits = 0;
  for (; *s; s++) bits |= letter_bit(*s);
  return bits;
}

int subcommand(list_ctx& c, int sub, char* rest, const char* quoted) {
  session_t* s = own();
  char word[word_max + 1];
  switch (sub) {
    case sc_users: {
      const char* after = getword(rest, word, word_max);
      char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      if (kind == 'A' || kind == 'L') {
        if (!store_hooks.list_known_users) {
          putf("%s", not_available);
          return 0;
        }
        store_hooks.list_known_users(after, kind == 'L');
        return 1;
      }
      if (kind == 'M') {
        c.kind = lo_idir;
        if (!take_search(c, quoted[0] ? quoted : after)) return 0;
        return dmusers(c, true);
      }
      users_with_mail();
      return 1;
    }
    case sc_boards:
      getword(rest, word, word_max);
      upper_case(word);
      boardlist(word);
      return 1;
    case sc_messages:
      return take_search(c, quoted) ? overview(c, false) : 0;
    case sc_after: {
      c.since = parsedate(rest);
      if (!c.since) {
        putf("Syntax: DIR AFTER <dd.mm.yy>\n");
        return 0;
      }
      return take_search(c, quoted) ? overview(c, false) : 0;
    }
    case sc_news: {
      c.since = own_user_view().newmark;
      s->newsince = nowutc();
      return take_search(c, quoted) ? overview(c, false) : 0;
    }
    case sc_sent:
      getword(rest, word, word_max);
      upper_case(word);
      if (!word[0]) store_int::own_call(word);
      copy_cut(c.sender, sizeof c.sender, word);
      return overview(c, true);
    case sc_hold:
      c.since = s->newsince ? s->newsince : nowutc();
      c.forced = letters("EHP");
      c.off = letters("V");
      {
        int shown = all_boards(c, false);
        c.since = 0;
        c.forced = letters("EHNP");
        c.off = letters("QV");
        if (!own()->stop) shown += dmusers(c, false);
        if (!shown) putf(ms(text_no_new_mails));
        return shown;
      }
    case sc_holdusers:
      c.forced = letters("EHNP");
      c.off = letters("QV");
      return dmusers(c, false);
    case sc_unknown:
      c.forced = letters("EHN");
      c.off = letters("QV");
      return dmusers(c, false);
    case sc_headers:
      if (*rest)
        edit_boardinfo(rest);
      else
        show_boardinfo();
      return 1;
    default: {   // PATH, OUTSTANDING, DESTINATIONS: the forward tables
      if (!store_hooks.forward_listing) {
        putf("%s", not_available);
        return 0;
      }
      getword(rest, word, word_max);
      if (sub != sc_outstanding) putf(ms(text_forward_table));
      store_hooks.forward_listing(sub == sc_path ? 'P' : sub == sc_outstanding ? 'O' : 'D', word);
      return 1;
    }
  }
}

// DIR and LIST: option words, quoted search and range leave the arguments;
// DIR's first word may be a subcommand; otherwise it names the board and a
// word after it (or one beginning with "<") is the search text.
int list_command(char* arguments, int kind, bool dir) {
  t_setfunc(dir ? "mbdir" : "mblist");
  session_t* s = own();
  char quoted[list_search_max + 1];
  takeselection(arguments, quoted, list_search_max);
  list_ctx c;
  c.kind = kind;
  const char* rest = arguments;
  while (*rest == ' ') rest++;
  if (dir && *rest) {
    int sub = findkey(subcommands, &rest, 1);
    if (sub) {
      char copy[list_buffer];
      copy_cut(copy, sizeof copy, rest);
      return subcommand(c, sub, copy, quoted);
    }
  }
  char board[word_max + 1] = "", search[list_search_max + 1] = "";
  copy_cut(search, sizeof search, quoted);
  for (const char* p = rest; *p;) {
    char word[list_search_max + 1];
    p = getword(p, word, list_search_max);
    if (word[0] == '<' && !search[0])
      copy_cut(search, sizeof search, word);
    else if (!board[0])
      copy_cut(board, sizeof board, word);
    else if (!search[0])
      copy_cut(search, sizeof search, word);
  }
  if (!take_search(c, search)) return 0;
  char name[boardname_max + 1];
  if (!board[0]) {
    if (s->curboard[0])
      copy_cut(board, sizeof board, s->curboard);
    else
      store_int::own_call(board);
  }
  if (!typed_board(board, name, sizeof name)) return 0;
  mailoptions(kind, 0);
  if (!dir || !opt('S')) return listboard(c, name, 1) > 0;
  // S: every board whose name begins with the name given
  int shown = 0;
  std::size_t n = std::strlen(name);
  for (int i = 0; i < treelen; i++) {
    if (strncasecmp(tree[i].name, name, n) != 0) continue;
    shown += listboard(c, tree[i].name, 0);
    if (s->stop) break;
  }
  if (!shown) putf(ms(text_no_mails), name);
  return shown > 0;
}

}  // namespace

// ---- public ---------------------------------------------------------------------------

std::vector<dir_name> user_mailboxes() {
  std::vector<dir_name> names = dirsort(m.userpath, 1);
  if (names.size() > static_cast<std::size_t>(usermails_max)) {
    trace(trace_serious, "dmusers", "too many usermails");
    names.resize(usermails_max);
  }
  return names;
}


int mbdir(char* arguments) { return list_command(arguments, lo_idir, true); }
int mblist(char* arguments) { return list_command(arguments, lo_ilist, false); }

void list_line(unsigned number, std::time_t t) {
  session_t* s = own();
  const mailheader_t& h = s->mail;
  line_builder b;
  b.number(static_cast<long>(number), 4);
  std::size_t columns_from = b.n;
  if (opt('K')) b.chr(mark_of());
  b.chr(' ');
  if (opt('A')) b.field(h.from, 6);
  if (opt('E')) {
    b.text("> ");
    b.field(h.to, 8);
  }
  if (opt('D')) {
    char d[time_text_size];
    datetime_text(t, d);
    b.field(d, 0);
  }
  if (opt('T')) {
    char d[time_text_size];
    formattime(t, style_dd_mm, d);
    d[5] = 0;
    b.field(d, 5);
  }
  if (opt('Z')) {
    b.number(h.lines, 4);
    b.chr(' ');
  }
  if (opt('B')) {
    if (h.size > kbytes_from) {
      b.number(h.size / 1024, 5);
      b.text("k ");
    } else {
      b.number(h.size, 6);
      b.chr(' ');
    }
  }
  if (opt('I')) {
    b.chr('$');
    b.field(h.bid, 12);
  }
  if (opt('L')) {
    b.chr('#');
    std::size_t at = b.n;
    b.number(h.ltrequest, 0);
    while (b.n < at + 3) b.chr(' ');
    b.chr(' ');
  }
  if (opt('F')) {
    b.field(h.fwdfrom, 6);
    if (!opt('M')) b.text("@ ");
  }
  if (opt('M')) {
    b.text("@ ");
    b.field(h.at, 6);
  }
  if (opt('X')) b.chr(' ');
  if (opt('P')) {
    for (int i = 0; i < fl_named; i++) b.chr(h.flags[i]);
    b.chr(' ');
  }
  if (opt('W')) b.text(h.subject);
  b.end(columns_from + list_line_width);
  putf("%s\n", b.line);
}

// The titles stand over their columns: each is cut or filled to the width its
// column takes in list_line under the same options.
void list_titles() {
  char sample[time_text_size];
  datetime_text(0, sample);
  constexpr msg_text untitled = text_suffix;
  const struct {
    char letter;
    std::size_t width;
    msg_text title;
  } columns[] = {{'A', 7, text_title_from},
                 {'E', 11, text_title_to},
                 {'D', std::strlen(sample) + 1, text_title_date_time},
                 {'T', 6, text_title_date},
                 {'Z', 5, text_title_lines},
                 {'B', 7, text_title_bytes},
                 {'I', 14, text_title_bid},
                 {'L', 5, text_title_lifetime},
                 {'F', opt('M') ? 7u : 9u, text_title_forward},
                 {'M', 9, text_title_at},
                 {'X', 1, untitled},
                 {'P', fl_named + 1u, untitled}};
  line_builder b;
  b.text(opt('K') ? "      " : "     ");
  for (const auto& c : columns) {
    if (opt(c.letter)) {
      char title[putf_max] = "";
      if (c.title != untitled) copy_cut(title, std::min(sizeof title, c.width), ms(c.title));
      b.field(title, c.width - 1);
    }
  }
  if (opt('W')) b.text(ms(text_title_subject));
  b.end(sizeof b.line - 1);
  putf("%s\n", b.line);
}

int board_rejected(const char* fullname) {
  bool negated = false;
  user_view me = own_user_view();
  const char* selection = selection_of(me, negated);
  if (!selection[0]) return 0;
  return board_matches(selection, fullname) != negated;
}

int record_rejected(const index_record& r, int board_match) {
  bool negated = false;
  user_view me = own_user_view();
  const char* selection = selection_of(me, negated);
  if (!selection[0]) return 0;
  char word[16];
  int n = 0;
  word[n++] = '<';
  for (int i = 0; i < from_max && r.from[i] != ' '; i++) word[n++] = r.from[i];
  word[n] = 0;
  bool match = in_selection(selection, word);
  n = 0;
  word[n++] = '@';
  for (int i = 0; i < 6 && r.at[i] != ' '; i++) word[n++] = r.at[i];
  word[n] = 0;
  match = match || (n > 1 && in_selection(selection, word));
  return negated ? !(match || board_match) : match;
}

int entry_rejected(const index_record& r) {
  bool negated = false;
  user_view me = own_user_view();
  const char* selection = selection_of(me, negated);
  if (!selection[0]) return 0;
  char leaf[leaf_max + 1];
  int n = 0;
  for (; n < leaf_max && r.board[n] != ' '; n++) leaf[n] = r.board[n];
  leaf[n] = 0;
  bool board = n && board_matches(selection, leaf);
  return negated ? record_rejected(r, board) : board || record_rejected(r, 0);
}

int typed_board(const char* name, char* out, std::size_t size) {
  copy_cut(out, size, name);
  upper_case(out);
  if (std::strlen(out) <= 1 || std::strchr(out, '/') || callvalid(out)) return 1;
  int board = completeleaf(out);
  if (board == leaf_ambiguous) {
    putf(ms(text_board_ambiguous));
    return 0;
  }
  if (board >= 0) copy_cut(out, size, tree[board].name);
  return 1;
}
