// The detailed user list of USERS and FINGER (usersearch): reads users.vrn in
// file order and shows every user that matches the selector words C= N= @=
// V= S= L= of the argument and the option letters of the command, one line
// each, or only counts them.
#include "user/userdb.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/files.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int users_per_yield = 32;     // records read between yields and break checks
constexpr std::size_t selector_max = 31;   // characters of a selector value looked at
constexpr std::size_t callword_max = 11;   // a plain word taken as the callsign selector

constexpr uint32_t bit(char letter) { return 1u << (letter - 'A'); }

// The selectors of the argument; an empty text matches every user.
struct selectors {
  char call[selector_max + 1] = "";
  char name[selector_max + 1] = "";
  char mybbs[selector_max + 1] = "";
  char via[selector_max + 1] = "";
  char speech[selector_max + 1] = "";
  std::time_t since = 0;      // L=: logged in at or after, 0 none
};

// P column: 0 no password, 1 a password, 2 the password is disabled.
unsigned password_state(const user_t& u) {
  if (!u.password[0]) return 0;
  return u.password[0] == 1 && !u.password[1] ? 2 : 1;
}

// The option letters that restrict the list, each with its condition.
struct letter_rule {
  char letter;
  bool (*keep)(const user_t& u);
};
const letter_rule letter_rules[] = {
    {'L', [](const user_t& u) { return u.logins >= 1; }},
    {'O', [](const user_t& u) { return u.logins == 0; }},
    {'N', [](const user_t& u) { return u.mybbs[0] != 0; }},
    {'U', [](const user_t& u) { return u.mybbs[0] == 0; }},
    {'M', [](const user_t& u) { return u.mybbsok != 0; }},
    {'P', [](const user_t& u) { return password_state(u) == 1; }},
    {'Q', [](const user_t& u) { return u.newcall[0] != 0; }},
    {'T', [](const user_t& u) { return u.ttypw[0] != 0; }},
    {'H', [](const user_t& u) { return u.helplevel == 0; }},
    {'S', [](const user_t& u) { return u.status >= 1; }},
    {'R', [](const user_t& u) { return u.readlock >= 1; }},
    {'W', [](const user_t& u) { return u.ufwd[0] != 0; }},
    {'Y', [](const user_t& u) { return u.nopurge != 0; }},
    {'D', [](const user_t& u) { return u.fhold != 0; }},
    {'I', [](const user_t& u) { return u.rlimit != 0; }},
};

void copy_word(char* dst, std::size_t size, const char* src, std::size_t n) {
  if (n > size - 1) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Takes the selector words out of the upper-cased argument; the first other
// word is the callsign selector unless C= is given. False after an invalid
// date (parsedate has told the user).
bool read_selectors(const char* argument, selectors& sel) {
  struct {
    char key;
    char* value;
  } keys[] = {{'C', sel.call}, {'N', sel.name}, {'@', sel.mybbs}, {'V', sel.via}, {'S', sel.speech}};
  bool call_given = false;
  char plain[callword_max + 1] = "";
  for (const char* p = argument; *p;) {
    while (*p == ' ') p++;
    const char* start = p;
    while (*p && *p != ' ') p++;
    std::size_t n = static_cast<std::size_t>(p - start);
    if (!n) break;
    char word[selector_max + 3];
    copy_word(word, sizeof word, start, n);
    bool selector = false;
    if (n >= 2 && word[1] == '=') {
      if (word[0] == 'L') {
        selector = true;
        sel.since = parsedate(word + 2);
        if (!sel.since) return false;
      }
      for (auto& k : keys)
        if (word[0] == k.key) {
          selector = true;
          std::snprintf(k.value, selector_max + 1, "%s", word + 2);
          call_given |= k.key == 'C';
        }
    }
    if (!selector && !plain[0]) copy_word(plain, sizeof plain, start, n);
  }
  if (!call_given) std::snprintf(sel.call, sizeof sel.call, "%s", plain);
  return true;
}

bool matches(const user_t& u, const selectors& sel, uint32_t options) {
  if (!stristr(u.call, sel.call) || !stristr(u.name, sel.name) || !stristr(u.mybbs, sel.mybbs) ||
      !stristr(u.via, sel.via) || !stristr(u.speech, sel.speech))
    return false;
  if (sel.since && static_cast<std::time_t>(u.lastlogin) < sel.since) return false;
  for (const auto& rule : letter_rules)
    if ((options & bit(rule.letter)) && !rule.keep(u)) return false;
  return true;
}

void age(uint32_t t, std::time_t now, char* out) {
  formatduration(now > static_cast<std::time_t>(t) ? static_cast<long>(now - t) : 0, 1, out);
}

void show(const user_t& u, bool newcall, std::time_t now) {
  char home[sizeof u.mybbs];
  std::snprintf(home, sizeof home, "%s", u.mybbs);
  home[std::strcspn(home, ".")] = 0;
  char homeage[time_text_size], loginage[time_text_size];
  age(u.mybbstime, now, homeage);
  age(u.lastlogin, now, loginage);
  putf("%-6s %c%-6.6s %4s ", u.call, u.mybbsok ? '@' : '?', home, homeage);
  putf("%-12.12s%7ld %4s %-8.8s ", u.name, static_cast<long>(u.logins), loginage, u.via);
  if (newcall) putf("%s ", u.newcall);
  putf("%u%u%u%u%u%u%u%u %s\n", password_state(u), u.ttypw[0] ? 1u : 0u, unsigned{u.helplevel},
       unsigned{u.lf}, unsigned{u.readlock}, unsigned{u.status}, u.ufwd[0] ? 1u : 0u,
       unsigned{u.nopurge}, u.speech);
}

}  // namespace

void usersearch(char* argument) {
  t_setfunc("usersearch");
  upper_case(argument);
  selectors sel;
  if (!read_selectors(argument, sel)) return;
  uint32_t options = current_session ? current_session->options : 0;
  bool count_only = options & bit('C'), first_only = options & bit('F'), newcall = options & bit('Q');
  FILE* f = s_fopen(users_file, "srb");
  if (!f) return;
  if (!count_only)
    putf("Call   Mybbs   Last  Name        Logins Last via      %sPTHLRSUN Spr\n",
         newcall ? "New call " : "");
  std::time_t now = nowutc();
  unsigned users = 0, found = 0;
  user_t u;
  for (long r = 0; std::fread(&u, sizeof u, 1, f) == 1; r++) {
    if (r && r % users_per_yield == 0 && outbreak()) break;
    user_terminate(u);
    if (!r || !u.call[0]) continue;   // the placeholder record 0 and deleted records
    users++;
    if (!matches(u, sel, options)) continue;
    found++;
    if (!count_only) show(u, newcall, now);
    if (first_only) break;
  }
  s_fclose(f);
  putf("%u users, %u found.\n", users, found);
}
