// convert.vrn: cvtload reads it into the conversion table, cvtlookup
// completes cut board names and walks the entries with their conditions
// (send mode, sender, @-address, subject) on the session's current mail.
#include "store/convert.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/hooks.h"
#include "store/pattern.h"
#include "store/store_int.h"
#include "store/userview.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr const char* cvt_file = "convert.vrn";
constexpr int cvt_line_max = 255;
constexpr int cvt_lifetime_chars = 3;
constexpr int at_significant = 6;

struct cvt_entry {
  char from[cvt_name_max + 1];
  char to[cvt_name_max + 1];
  int lifetime;                          // -1: nothing after `to`
  char conditions[cvt_conditions_max + 1];
};

// Entries 0 to cvtlen - 1 are valid and stand in file order; cvtlookup takes the first that fits,
// so that order decides.
cvt_entry cvt[cvt_max];
int cvtlen = 0;

// The comparison minds case and the table is in upper case, so board must be too. "AB*" fits "ABC"
// by the two characters before the star; "A*" has its star too early to be a prefix and fits only
// a board spelled "A*".
bool applies(const cvt_entry& e, const char* board) {
  if (std::strcmp(e.from, board) == 0 || e.from[0] == '*') return true;
  const char* star = std::strchr(e.from, '*');
  if (!star || star - e.from < 2) return false;
  return std::strncmp(board, e.from, static_cast<std::size_t>(star - e.from)) == 0;
}

int regex_match(const char* pattern, const char* text) {
  pattern_t p;
  pattern_init(p);
  return pattern_compile_match(p, pattern, text);
}

// The subject holds word as a whole word.
bool whole_word(const char* subject, const char* word) {
  std::size_t n = std::strlen(word);
  // strstr finds an empty word at each position, so for a lone "~" the loop could run past the end
  // of the subject.
  if (!n) return false;
  for (const char* p = std::strstr(subject, word); p; p = std::strstr(p + 1, word)) {
    // Only blanks and the ends of the subject bound a word: "FOR SALE" holds "SALE", "SALE!" does
    // not.
    bool left = p == subject || p[-1] == ' ';
    bool right = p[n] == 0 || p[n] == ' ';
    if (left && right) return true;
  }
  return false;
}

bool condition_holds(const char* token) {
  session_t* s = current_session;
  if (!s) return false;
  const mailheader_t& h = s->mail;
  char subject[subject_max + 1];
  copy_cut(subject, sizeof subject, h.subject);
  // The conditions were put in upper case by cvtload, so the subject must be as well.
  upper_case(subject);
  bool from_user = s->sendmode == 0 || s->sendmode == 2;
  switch (token[0]) {
    case '$': return s->sendmode != 0;
    case '%': return from_user;
    case '&': {
      if (!from_user) return false;
      user_view u;
      if (!load_user_view(h.from, u)) return false;
      return !u.has_password && u.sfpwtype != sfpw_upload;
    }
    case '<': return regex_match(token + 1, h.from);
    case '@': {
      char at[at_significant + 1];
      // The address is cut to six characters, then at the dot: "ABCDEFGH.X" is matched as
      // "ABCDEF", "AB.CDEF" as "AB".
      copy_cut(at, sizeof at, h.at);
      cutat(at, '.');
      return regex_match(token + 1, at);
    }
    case '~': return whole_word(subject, token + 1);
    default: return regex_match(token, subject);
  }
}

// All tokens must hold, so an empty list holds even without a session. strtok writes into its
// input, hence the copy.
bool conditions_hold(const char* conditions) {
  char list[cvt_conditions_max + 1];
  copy_cut(list, sizeof list, conditions);
  for (char* p = std::strtok(list, " ,"); p; p = std::strtok(nullptr, " ,"))
    if (!condition_holds(p)) return false;
  return true;
}

}  // namespace

int cvtcount() { return cvtlen; }

void cvtload() {
  t_setfunc("cvtload");
  // Emptied before the file is opened: without a convert.vrn no old entry stays in force.
  cvtlen = 0;
  std::FILE* f = s_fopen(cvt_file, "srt");
  if (f) {
    char line[cvt_line_max + 1];
    while (cvtlen < cvt_max && readline_bounded(f, line, sizeof line) >= 0) {
      if (line[0] == ';') continue;
      cutat(line, ';');
      rtrim(line);
      if (!line[0]) continue;
      upper_case(line);
      cvt_entry& e = cvt[cvtlen];
      e = cvt_entry{};
      const char* p = getquoted(line, e.from, cvt_name_max);
      p = getquoted(p, e.to, cvt_name_max);
      e.lifetime = -1;
      if (*p) {
        char number[cvt_lifetime_chars + 1];
        p = getword(p, number, cvt_lifetime_chars);
        e.lifetime = std::atoi(number);
        copy_cut(e.conditions, sizeof e.conditions, p);
      }
      // A line lacking either name does not advance cvtlen; the next line clears and reuses its
      // slot.
      if (e.from[0] && e.to[0]) cvtlen++;
    }
    s_fclose(f);
  }
  trace(trace_log, "cvtload", "%d cvt", cvtlen);
  if (current_session && current_tcb && current_tcb->output_kind != io_none) putf("%d cvt.\n", cvtlen);
}

int cvtlookup(char* board, int& lifetime) {
  if (std::strlen(board) == static_cast<std::size_t>(leaf_significant)) {
    // A name of exactly leaf_significant characters may be a cut one; the first longer leaf in the
    // tree with the same start replaces it, before the table is searched.
    for (int i = 0; i < treelen; i++) {
      const char* leaf = tree[i].name + tree[i].leaf;
      if (std::strlen(leaf) > static_cast<std::size_t>(leaf_significant) &&
          std::strncmp(leaf, board, leaf_significant) == 0) {
        copy_cut(board, cvt_name_max + 1, leaf);
        break;
      }
    }
  }
  // The first entry that fits and whose conditions hold ends the search; the new name is not
  // looked up again.
  for (int i = 0; i < cvtlen; i++) {
    const cvt_entry& e = cvt[i];
    if (!applies(e, board)) continue;
    bool keep = std::strcmp(e.to, "*") == 0;
    // Without a third column lifetime is left as the caller set it, so it must be set before the
    // call.
    if (e.lifetime == -1) {
      if (!keep) copy_cut(board, cvt_name_max + 1, e.to);
      return 1;
    }
    if (!conditions_hold(e.conditions)) continue;
    // A bare "*" to "*" entry only stops the search: board and lifetime both stay, whatever number
    // the entry has.
    if (keep && e.from[0] == '*' && !e.from[1]) return 1;
    if (!keep) copy_cut(board, cvt_name_max + 1, e.to);
    lifetime = e.lifetime;
    return 1;
  }
  return 0;
}
