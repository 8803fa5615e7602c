// The pattern matcher: translation of a pattern text into the compiled
// pattern, matching as a simulation of the set of program positions that are
// alive at each text character (never backtracking, so a hostile pattern costs
// at most text length times program length), and the file search.
#include "store/pattern.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include "config/messages.h"
#include "util/files.h"
#include "util/strings.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"

namespace {

constexpr unsigned char pk_none = 0;         // kind of a refused pattern: matches nothing
constexpr std::size_t program_start = 2;
constexpr std::size_t program_max = pattern_size - program_start;   // terminator included
constexpr std::size_t class_members_max = 254;   // n of a class is one byte
constexpr int max_elements = program_max;   // an element takes a byte, "+" three for two
constexpr int grep_yield_lines = 50;             // the file search yields this often
constexpr std::size_t show_max = 1024;           // characters of one piece of output

// Output of this file to the current task. The terminal layer's putf takes
// this place once it exists.
__attribute__((format(printf, 1, 2))) void show(const char* format, ...) {
  char text[show_max];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  kputf("%s", text);
}

// For output loops: gives other tasks their turn; true when the user asked to
// stop the output. The terminal layer's outbreak takes this place.
bool user_aborted() {
  t_yield(y_slice);
  return current_session && current_session->stop;
}

inline unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

inline unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// ---- compile

// The program as it is written; the room exceeds the compiled pattern's so
// that a long plain text is told apart from a long program.
struct program_writer {
  unsigned char code[2 * pattern_size];
  std::size_t size = 0;
  bool full = false;
  bool ignorecase;

  void put(unsigned char c) {
    if (size < sizeof code)
      code[size++] = c;
    else
      full = true;
  }
  unsigned char fold(unsigned char c) const { return ignorecase ? upper(c) : c; }
  // A single class member; a tab would read as pe_range, so it is the range tab..tab.
  void member(unsigned char c) {
    c = fold(c);
    if (c == pe_range) {
      put(pe_range);
      put(c);
    }
    put(c);
  }
  // A range member. Upper-casing keeps a range of lower-case letters exact;
  // other ranges keep their bytes and matching tries both cases of a letter.
  void range(unsigned char lo, unsigned char hi) {
    if (ignorecase && lo >= 'a' && lo <= 'z' && hi >= 'a' && hi <= 'z') {
      lo = upper(lo);
      hi = upper(hi);
    }
    put(pe_range);
    put(lo);
    put(hi);
  }
};

// Reads a class from text[i] (just after "[") to its "]"; i ends after "]".
bool compile_class(const char* text, std::size_t length, std::size_t& i, program_writer& w) {
  bool negated = i < length && text[i] == '^';
  if (negated) i++;
  w.put(negated ? pe_nclass : pe_class);
  std::size_t count_at = w.size;
  w.put(0);
  bool pending = false;   // a single member not yet written: it may start a range
  unsigned char last = 0;
  for (;;) {
    if (i >= length) return false;   // unterminated
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c == ']') break;
    if (c == '-' && pending && i < length && text[i] != ']') {
      unsigned char hi = static_cast<unsigned char>(text[i++]);
      if (hi == '\\') {
        if (i >= length) return false;
        hi = static_cast<unsigned char>(text[i++]);
      }
      w.range(last, hi);
      pending = false;
      continue;
    }
    if (c == '\\') {
      if (i >= length) return false;   // "\" at the end inside a class
      c = static_cast<unsigned char>(text[i++]);
    }
    if (pending) w.member(last);
    last = c;
    pending = true;
  }
  if (pending) w.member(last);
  std::size_t members = w.size - count_at - 1;
  if (w.full || members > class_members_max) return false;
  w.code[count_at] = static_cast<unsigned char>(members + 1);
  return true;
}

// Translates the pattern text into w; false for a bad pattern. special is
// set when the program needs the regular-expression matcher.
bool compile_program(const char* text, std::size_t length, program_writer& w, bool& special) {
  for (std::size_t i = 0; i + 1 < length; i++)
    if (text[i] == '*' && (text[i + 1] == '*' || text[i + 1] == '+')) return false;
  special = std::memchr(text, '\\', length) != nullptr;
  long repeatable = -1;   // where the last element that "*" or "+" may repeat starts
  for (std::size_t i = 0; i < length;) {
    unsigned char c = static_cast<unsigned char>(text[i++]);
    if (c == '*' || c == '+') {
      if (repeatable < 0) return false;
      // pe_star / pe_plus, the element, pe_end
      w.put(pe_end);
      if (w.full) return false;
      std::size_t at = static_cast<std::size_t>(repeatable);
      std::memmove(w.code + at + 1, w.code + at, w.size - 1 - at);
      w.code[at] = c == '*' ? pe_star : pe_plus;
      w.put(pe_end);
      repeatable = -1;
      special = true;
      continue;
    }
    std::size_t start = w.size;
    switch (c) {
      case '^':
      case '$':
        w.put(c == '^' ? pe_bol : pe_eol);
        special = true;
        repeatable = -1;   // an anchor cannot be repeated
        continue;
      case '.':
        w.put(pe_any);
        special = true;
        break;
      case '[':
        if (!compile_class(text, length, i, w)) return false;
        special = true;
        break;
      case '\\':
        if (i < length) c = static_cast<unsigned char>(text[i++]);   // a last "\" is itself
        [[fallthrough]];
      default:
        w.put(pe_char);
        w.put(w.fold(c));
        break;
    }
    repeatable = static_cast<long>(start);
  }
  w.put(pe_end);
  return !w.full;
}

void print_program(const pattern_t& p, std::size_t size) {
  char text[show_max];
  std::size_t n = std::snprintf(text, sizeof text, "RegEx: \"");
  for (std::size_t i = 0; i < size && n < sizeof text; i++) {
    unsigned char c = p.code[i];
    n += std::snprintf(text + n, sizeof text - n, c <= 32 ? "(%d)" : "%c", c);
  }
  show("%s\"\n", text);
}

// ---- match

enum class kind : unsigned char { literal, bol, eol, any, member, nonmember };

struct element {
  kind what;
  bool star;                      // zero or more times
  unsigned char c;                // literal
  const unsigned char* members;   // member, nonmember
  unsigned char count;            // bytes of members
};

bool in_class(const element& e, unsigned char c) {
  for (int j = 0; j < e.count;) {
    if (e.members[j] == pe_range) {
      if (j + 2 >= e.count) return false;
      if (e.members[j + 1] <= c && c <= e.members[j + 2]) return true;
      j += 3;
    } else {
      if (e.members[j] == c) return true;
      j++;
    }
  }
  return false;
}

// Whether the element consumes the (already folded) text character.
bool consumes(const element& e, unsigned char c, bool ignorecase) {
  switch (e.what) {
    case kind::literal: return e.c == c;
    case kind::any: return c != '\n';
    case kind::member:
    case kind::nonmember: {
      bool hit = in_class(e, c) || (ignorecase && in_class(e, lower(c)));
      return hit == (e.what == kind::member);
    }
    default: return false;
  }
}

// Reads one element at code[i]; false when the program is damaged.
bool decode_one(const unsigned char* code, std::size_t end, std::size_t& i, element& e) {
  if (i >= end) return false;
  e = element{};
  switch (code[i++]) {
    case pe_char:
      if (i >= end) return false;
      e.what = kind::literal;
      e.c = code[i++];
      return true;
    case pe_bol: e.what = kind::bol; return true;
    case pe_eol: e.what = kind::eol; return true;
    case pe_any: e.what = kind::any; return true;
    case pe_class:
    case pe_nclass: {
      e.what = code[i - 1] == pe_class ? kind::member : kind::nonmember;
      if (i >= end || code[i] == 0) return false;
      std::size_t n = code[i++] - 1u;
      if (n > end - i) return false;
      e.members = code + i;
      e.count = static_cast<unsigned char>(n);
      i += n;
      return true;
    }
    default: return false;
  }
}

// The program as a list of elements; "+" becomes the element and the element
// starred. Returns the number of elements, -1 for a damaged program.
int decode(const pattern_t& p, element* list) {
  int count = 0;
  std::size_t i = program_start;
  while (i < pattern_size) {
    unsigned char code = p.code[i];
    if (code == pe_end || code == 0) return count;
    bool closure = code == pe_star || code == pe_plus;
    if (closure) i++;
    element e;
    if (!decode_one(p.code, pattern_size, i, e)) return -1;
    if (closure) {
      if (e.what == kind::bol || e.what == kind::eol) return -1;
      if (i >= pattern_size || p.code[i++] != pe_end) return -1;
      if (code == pe_plus) {
        if (count == max_elements) return -1;
        list[count++] = e;
      }
      e.star = true;
    }
    if (count == max_elements) return -1;
    list[count++] = e;
  }
  return -1;
}

// Adds what the live positions reach without consuming text at text[at]:
// satisfied anchors and skipped stars. All such steps go forward by one.
void follow_empty(const element* list, int count, unsigned char* live, const char* text,
                  std::size_t at) {
  for (int i = 0; i < count; i++) {
    if (!live[i]) continue;
    const element& e = list[i];
    if (e.star || (e.what == kind::bol && at == 0) || (e.what == kind::eol && text[at] == '\n'))
      live[i + 1] = 1;
  }
}

int match_regex(const pattern_t& p, const char* text) {
  element list[max_elements];
  int count = decode(p, list);
  if (count < 0) return 0;
  bool ignorecase = p.code[1] == pc_ignore;
  unsigned char states[2][max_elements + 1] = {};
  unsigned char* live = states[0];
  unsigned char* next = states[1];
  live[0] = 1;
  follow_empty(list, count, live, text, 0);
  for (std::size_t at = 0;; at++) {
    if (live[count]) return 1;
    if (!text[at]) return 0;
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (ignorecase) c = upper(c);
    next[0] = 1;   // a match may start at every position
    for (int i = 0; i < count; i++) {
      if (live[i] && consumes(list[i], c, ignorecase)) next[list[i].star ? i : i + 1] = 1;
      live[i] = 0;
    }
    follow_empty(list, count, next, text, at + 1);
    std::swap(live, next);
  }
}

int match_plain(const pattern_t& p, const char* text) {
  const unsigned char* want = p.code + program_start;
  std::size_t n = strnlen(reinterpret_cast<const char*>(want), program_max);
  if (n == program_max) return 0;   // no terminator: damaged
  bool ignorecase = p.code[1] == pc_ignore;
  for (const char* s = text;; s++) {
    std::size_t j = 0;
    while (j < n && s[j]) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      if ((ignorecase ? upper(c) : c) != want[j]) break;
      j++;
    }
    if (j == n) return 1;
    if (!*s) return 0;
  }
}

// ---- file search

// Reads a line of at most grep_line_max characters (the rest of a longer line
// is dropped) and ends it with a line feed, a CR before it removed. False at
// the end of the file.
bool read_line(FILE* f, char (&line)[grep_line_max + 2]) {
  int n = readline_bounded(f, line, grep_line_max + 1);
  if (n < 0) return false;
  if (n && line[n - 1] == '\r') n--;
  line[n++] = '\n';
  line[n] = 0;
  return true;
}

}  // namespace

void pattern_init(pattern_t& p) {
  std::memset(p.code, 0, sizeof p.code);
  p.code[0] = pk_plain;
  p.code[1] = pc_ignore;
  p.options = po_ignorecase;
}

int pattern_compile(pattern_t& p, const char* text) {
  t_setfunc("pattern_compile");
  std::memset(p.code, 0, sizeof p.code);
  p.code[0] = pk_none;
  bool ignorecase = p.options & po_ignorecase;
  std::size_t length = std::strlen(text);
  if (*text == '"') {
    text++;
    const char* close = std::strchr(text, '"');
    length = close ? static_cast<std::size_t>(close - text) : length - 1;
  }
  program_writer w;
  w.ignorecase = ignorecase;
  bool special = false;
  if (!(p.options & po_quote) && !compile_program(text, length, w, special)) return 0;
  std::size_t used;   // bytes of the compiled pattern to print
  if (special) {
    if (w.size > program_max) return 0;
    std::memcpy(p.code + program_start, w.code, w.size);
    p.code[0] = pk_regex;
    used = program_start + w.size;
  } else {
    if (length >= program_max) return 0;
    for (std::size_t i = 0; i < length; i++)
      p.code[program_start + i] = w.fold(static_cast<unsigned char>(text[i]));
    p.code[0] = pk_plain;
    used = program_start + length;
  }
  p.code[1] = ignorecase ? pc_ignore : pc_exact;
  if (p.options & po_print) print_program(p, used);
  return 1;
}

int pattern_match(const pattern_t& p, const char* text) {
  switch (p.code[0]) {
    case pk_plain: return match_plain(p, text);
    case pk_regex: return match_regex(p, text);
    default: return 0;
  }
}

int pattern_compile_match(pattern_t& p, const char* pattern, const char* text) {
  return pattern_compile(p, pattern) && pattern_match(p, text);
}

int pattern_grep(const char* filename, const char* pattern, uint32_t options) {
  t_setfunc("pattern_grep");
  pattern_t p;
  p.options = options;
  if (!pattern_compile(p, pattern)) {
    show("bad regular expression.\n");
    return 0;
  }
  FILE* f = s_fopen(filename, "srt");
  if (!f) {
    show(ms(text_cannot_open), filename);
    return 0;
  }
  bool invert = options & po_invert, count_only = options & po_count;
  int shown = 0;
  long number = 0;
  char line[grep_line_max + 2];
  while (read_line(f, line)) {
    number++;
    bool hit = pattern_match(p, line) != 0;
    if (hit != invert) {
      shown++;
      if (!count_only && (options & po_number))
        show("%ld:%s", number, line);
      else if (!count_only)
        show("%s", line);
    }
    if (number % grep_yield_lines == 0 && user_aborted()) break;
  }
  s_fclose(f);
  if (count_only && !(options & po_nocount)) show("%d matching lines\n", shown);
  return shown;
}
