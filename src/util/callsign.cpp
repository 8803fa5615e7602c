// Callsign rules (the general and the pattern rule of "callformat"), address
// kinds, mail types, the own-call tests, the mailbox of a routing line and the
// automatic sysop recognition, which reads asysop.vrn.
#include "util/callsign.h"

#include <strings.h>
#include <cctype>
#include <cstring>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int callpart_max = 9;
constexpr int asysop_line_max = 120;
constexpr int asysop_word_max = 39;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

// Callsigns such as DL1ABC, G4XYZ, 3DA0AB: one or two digits, not only at
// the start, a letter as the fourth character followed by letters only.
int general_rule(const char* t, int n) {
  int digits = 0;
  for (int i = 0; i < n; i++) digits += is_digit(t[i]);
  if (digits == 1 && is_digit(t[0])) return 0;
  if (digits == 2 && is_digit(t[0]) && is_digit(t[1])) return 0;
  if (n == 4 && t[1] == 'O' && is_letter(t[0]) && is_digit(t[2]) && is_digit(t[3])) return 1;
  if (n >= 4 && is_letter(t[3]) && (n < 5 || is_letter(t[4])) && (n < 6 || is_letter(t[5])) &&
      is_alnum(t[0]) && is_alnum(t[1]) && is_alnum(t[2]) && (digits == 1 || digits == 2))
    return 1;
  return 0;
}

bool matches(const char* t, const char* pattern) {
  for (; *pattern; pattern++, t++)
    if (*pattern == 'L' ? !is_letter(*t) : !is_digit(*t)) return false;
  return true;
}

// Letter (L) and digit (D) patterns; the five-character ones leave a sixth
// character unchecked.
int pattern_rule(const char* t, int n) {
  static const char* const five[] = {"LLLDL", "LLDLL", "LLDDL", "LLLLD"};
  static const char* const six[] = {"LLLDDD", "LLDDDD", "LLLLLD", "LLLDDL"};
  if (n >= 5)
    for (const char* p : five)
      if (matches(t, p)) return 1;
  if (n == 6)
    for (const char* p : six)
      if (matches(t, p)) return 1;
  return 0;
}

// The box part of an address: upper case, up to the first '.', and up to '-'
// when it holds the own callsign.
void boxpart(const char* address, char* box) {
  int i = 0;
  for (; i < address_max && address[i]; i++)
    box[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(address[i])));
  box[i] = 0;
  cutat(box, '.');
  if (m.boxcall[0] && std::strstr(box, m.boxcall)) cutat(box, '-');
}

}  // namespace

int callvalid(const char* text) {
  int n = static_cast<int>(strnlen(text, callsign_max + 1));
  if (n == 0 || n > callsign_max) return 0;
  if (std::strncmp(text, "3DA", 3) == 0) return 1;
  switch (m.callformat) {
    case 1: return pattern_rule(text, n);
    case 2: return general_rule(text, n) || pattern_rule(text, n);
    default: return general_rule(text, n);
  }
}

int addrkind(const char* address) {
  if (strnlen(address, 2) < 2) return 0;
  char box[address_max + 1];
  boxpart(address, box);
  if (std::strlen(box) > callsign_max) return 0;
  return callvalid(box) ? 1 : 2;
}

char mailtype(const char* to, const char* at) {
  if (callvalid(to)) return 'P';
  char box[address_max + 1];
  boxpart(at, box);
  if (std::strcmp(box, m.boxcall) == 0) return 'B';
  return callvalid(box) ? 'P' : 'B';
}

const char* callpart(const char* text) {
  static char part[callpart_max + 1];
  std::size_t n = strnlen(text, callpart_max);
  std::memcpy(part, text, n);
  part[n] = 0;
  cutat(part, '.');
  return part;
}

int isowncall(const char* text) {
  if (!*text) return 2;
  return std::strcmp(callpart(text), m.boxcall) == 0;
}

const char* rlinebox(const char* line) {
  static char box[address_max + 1];
  if (std::strncmp(line, "R:", 2) != 0) return nullptr;
  const char* p = std::strchr(line, '@');
  if (!p) p = std::strchr(line, '&');
  if (!p) return nullptr;
  p++;
  if (*p == ':') p++;
  // up to the next blank, '@' or control character: never a quoted text
  int n = 0;
  while (static_cast<unsigned char>(p[n]) > ' ' && p[n] != '@' && n < address_max) {
    box[n] = p[n];
    n++;
  }
  box[n] = 0;
  return n ? box : nullptr;
}

// asysop.vrn: one line per sysop link, three words: callsign, way in ("none":
// directly to the own callsign) and link name ("none": no link name).
int autosysop() {
  t_setfunc("autosysop");
  session_t* s = own_session();
  if (!s) return 0;
  FILE* f = s_fopen("asysop.vrn", "lrt");
  if (!f) return 0;
  const char* link = current_tcb->link_name;
  char line[asysop_line_max + 1];
  int found = 0;
  bool cut = false;
  while (!found && readline_bounded(f, line, sizeof line, &cut) >= 0) {
    if (cut) continue;   // an over-long line is skipped whole
    char call[asysop_word_max + 1], way[asysop_word_max + 1], linkword[asysop_word_max + 1];
    const char* rest = getword(line, call, asysop_word_max);
    rest = getword(rest, way, asysop_word_max);
    getword(rest, linkword, asysop_word_max);
    if (!*call || !*way || !*linkword || strcasecmp(call, s->call) != 0) continue;
    bool way_ok = strcasecmp(way, s->via) == 0 ||
                  (strcasecmp(s->via, m.boxcall) == 0 && strcasecmp(way, "none") == 0);
    bool link_ok = strcasecmp(linkword, link) == 0 || (!*link && strcasecmp(linkword, "none") == 0);
    if (way_ok && link_ok) {
      trace(trace_report, "autosysop", "sysoplink for %s detected", call);
      found = 1;
    }
  }
  s_fclose(f);
  return found;
}
