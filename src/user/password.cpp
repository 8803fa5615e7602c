// Password challenges and sysop authentication: KORVEN positions and reply
// check, MD2/MD5 challenge and answer, the user's login challenge, SYSOP/PW,
// MD2/MD5 and PRIV against passwd.vrn and pwlist.vrn, the password type
// names. The passwords, the expected answers and the replies stay in this
// file's buffers: only the outcome is logged ("sysop ok", "sysop failure").
#include "user/password.h"
#include <strings.h>
#include <sys/random.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "user/digest.h"
#include "util/files.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int passwd_line_max = 99;   // characters read of a passwd.vrn line

// The callsign of pwlog lines: the login, or before it the task's name
// (the caller's callsign while the disabled mailbox asks for a sysop).
const char* auth_call() {
  session_t* s = current_session;
  if (s && s->call[0]) return s->call;
  return current_tcb ? current_tcb->name : "";
}
const char* auth_via() { return current_session ? current_session->via : ""; }

// Failed sysop challenges of the session (session.authfail): after
// auth_failures_max the session gets no further challenge, so that a code of
// four characters (PRIV) cannot be tried through in one session.
bool may_try() {
  if (current_session->authfail < auth_failures_max) return true;
  pwlog(auth_call(), auth_via(), "sysop failure (too many tries)");
  return false;
}

void granted(const char* cmdtext, const char* pwtext) {
  current_session->sysop = current_session->sysopproof = 1;
  cmdlog(cmdtext);
  pwlog(auth_call(), auth_via(), pwtext);
  checkdisk();
}

void refused(const char* cmdtext) {
  current_session->authfail++;
  cmdlog(cmdtext);
  pwlog(auth_call(), auth_via(), "sysop failure");
}

}  // namespace

unsigned random_below(unsigned n) {
  if (n <= 1) return 0;
  // The limit is a multiple of n, and values from it upwards are drawn again. For n = 10 it is
  // 4294967290; without this the remainders 0 to 5 would come up slightly more often.
  unsigned limit = ~0u - (~0u % n);   // rejection keeps the values uniform
  for (;;) {
    unsigned r;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      trace(trace_serious, "random", "getrandom failed");
      return 0;
    }
    if (r < limit) return r % n;
  }
}

int pwtype_of(const char* text) {
  // The index in this list is the returned type, so the order must match pw_korven, pw_md2 and
  // pw_md5.
  static const char* const names[] = {"KORVEN", "MD2", "MD5"};
  if (!text || !*text) return pw_unknown;
  if (!strcasecmp(text, "OFF") || !strcasecmp(text, "INACTIVE")) return pw_inactive;
  for (int i = 0; i < 3; i++)
    if (!strcasecmp(text, names[i])) return i;
  return pw_unknown;
}

const char* pwtype_name(int type) {
  switch (type) {
    case pw_korven: return "Korven";
    case pw_md2: return "MD2";
    case pw_md5: return "MD5";
    case pw_inactive: return "inactive";
    default: return "?";
  }
}

void random_positions(int length, int positions[korven_count]) {
  for (int i = 0; i < korven_count; i++) {
    for (;;) {
      positions[i] = 1 + static_cast<int>(random_below(static_cast<unsigned>(length)));
      bool repeated = false;
      for (int k = 0; k < i; k++) repeated |= positions[k] == positions[i];
      // Five different positions need at least five characters; for a shorter password repeats are
      // let through, or the loop would never end.
      if (length <= 4 || !repeated) break;
    }
  }
}

// The five expected characters may stand anywhere in the reply, so the user can hide them among
// others. The comparison is case-sensitive, and a position outside the password fails the whole
// check.
int korven_match(const char* password, const int positions[korven_count], const char* reply) {
  int n = static_cast<int>(std::strlen(password));
  char expected[korven_count + 1];
  for (int i = 0; i < korven_count; i++) {
    if (positions[i] < 1 || positions[i] > n) return 0;
    expected[i] = password[positions[i] - 1];
  }
  expected[korven_count] = 0;
  int found = std::strstr(reply, expected) != nullptr;
  secret_wipe(expected, sizeof expected);
  return found;
}

int korvenchallenge(const char* password) {
  t_setfunc("korvenchallenge");
  int n = static_cast<int>(std::strlen(password));
  if (n < 1) return 0;
  int positions[korven_count];
  random_positions(n, positions);
  char list[korven_count * 4 + 1] = "";
  for (int p : positions)
    std::snprintf(list + std::strlen(list), sizeof list - std::strlen(list), " %d", p);
  putf("%s> %s\n", m.boxcall, list);
  putflush();
  char reply[korven_reply_max + 1];
  readline_whole(reply, korven_reply_max);
  int ok = korven_match(password, positions, reply);
  secret_wipe(reply, sizeof reply);
  return ok;
}

int md_expected(int kind, const char* digits, const char* password, char* hex, std::size_t size) {
  if (size < md_hex_size || (kind != 2 && kind != 5)) return 0;
  char text[md_digits + 1 + 128];
  std::snprintf(text, sizeof text, "%s%s", digits, password);
  md_text_hex(kind, text, hex);
  secret_wipe(text, sizeof text);
  return 1;
}

int mdchallenge(int kind, const char* password) {
  t_setfunc("mdchallenge");
  if (kind != 2 && kind != 5) {
    trace(trace_serious, "genMDstring", "MD%d not implemented", kind);
    return 0;
  }
  char digits[md_digits + 1];
  for (int i = 0; i < md_digits; i++) digits[i] = static_cast<char>('0' + random_below(10));
  digits[md_digits] = 0;
  putf("%s> [%s]\n", m.boxcall, digits);
  putflush();
  char reply[md_reply_max + 1];
  readline_whole(reply, md_reply_max);
  rtrim(reply);
  char* start = reply;
  while (*start == ' ') start++;
  char expected[md_hex_size];
  int ok = *password && md_expected(kind, digits, password, expected, sizeof expected) &&
           !strcasecmp(start, expected);
  secret_wipe(expected, sizeof expected);
  secret_wipe(reply, sizeof reply);
  return ok;
}

int userchallenge(const user_t* u) {
  char password[sizeof u->password];
  // Works on a local copy, which is wiped afterwards whatever the outcome. A type other than the
  // three challenges, such as pw_inactive, asks nothing and counts as not passed.
  std::snprintf(password, sizeof password, "%s", u->password);
  int ok = 0;
  switch (u->loginpwtype) {
    case pw_korven: ok = korvenchallenge(password); break;
    case pw_md2: ok = mdchallenge(2, password); break;
    case pw_md5: ok = mdchallenge(5, password); break;
    default: break;
  }
  secret_wipe(password, sizeof password);
  return ok;
}

int passwd_line(int n, char* out, std::size_t size) {
  out[0] = 0;
  FILE* f = s_fopen("passwd.vrn", "srt");
  if (!f) return 0;
  char line[passwd_line_max + 1];
  int found = 0;
  for (int i = 1; i <= n && readline_bounded(f, line, sizeof line) >= 0; i++)
    if (i == n) found = 1;
  s_fclose(f);
  if (!found) {
    secret_wipe(line, sizeof line);
    return 0;
  }
  std::size_t len = std::strlen(line);
  while (len && (line[len - 1] == '\r' || line[len - 1] == '\n')) line[--len] = 0;
  std::snprintf(out, size, "%s", line);
  secret_wipe(line, sizeof line);
  return 1;
}

void sysopauth() {
  t_setfunc("sysopauth");
  char password[passwd_line_max + 1];
  // With a missing or empty first line no challenge is shown and nothing is logged or counted,
  // unlike in mdsysopauth.
  if (!passwd_line(1, password, sizeof password) || !password[0]) return;
  int len = static_cast<int>(std::strlen(password));
  if (len > sysop_pw_max) {
    trace(trace_serious, "getpw", "sysop pw %d chars", len);
    // The cut comes before the challenge, so no position above 80 is asked.
    password[sysop_pw_max] = 0;
  }
  if (may_try()) {
    if (korvenchallenge(password))
      granted("*** PW ok", "sysop ok");
    else
      refused("*** PW FAILURE ***");
  }
  secret_wipe(password, sizeof password);
}

void mdsysopauth(int kind) {
  t_setfunc("mdsysopauth");
  char password[passwd_line_max + 1];
  passwd_line(kind == 2 ? 2 : 3, password, sizeof password);
  if (!may_try()) {
    secret_wipe(password, sizeof password);
    return;
  }
  char ok_text[24], fail_text[32];
  std::snprintf(ok_text, sizeof ok_text, "*** MD%d ok", kind);
  std::snprintf(fail_text, sizeof fail_text, "*** MD%d FAILURE ***", kind);
  // Without a password the challenge is shown all the same and fails.
  if (mdchallenge(kind, password) && password[0])
    granted(ok_text, "sysop ok");
  else
    refused(fail_text);
  secret_wipe(password, sizeof password);
}

namespace {
// Login minutes whose PRIV code was already accepted: the code depends only on
// the login time, so a second session of the same minute must not reuse it.
constexpr int priv_used_max = 16;
std::time_t priv_used[priv_used_max];
int priv_used_next = 0;

bool priv_replayed(std::time_t logintime) {
  for (std::time_t used : priv_used)
    if (used && used == logintime / 60) return true;
  return false;
}

void priv_remember(std::time_t logintime) {
  priv_used[priv_used_next] = logintime / 60;
  priv_used_next = (priv_used_next + 1) % priv_used_max;
}
}  // namespace

bool priv_code(FILE* sheet, std::time_t logintime, char code[priv_code_size + 1]) {
  char text[time_text_size];
  formattime(logintime, style_yyyymmddhhmmss, text);   // YYYYMMDDhhmmss of the local time
  int day = (text[6] - '0') * 10 + (text[7] - '0');
  int hour = (text[8] - '0') * 10 + (text[9] - '0');
  int minute = (text[10] - '0') * 10 + (text[11] - '0');
  // the sheet is read by lines: the line of (minute + day) mod 60, its
  // characters from the hour's column on, going on at the line's start
  char line[pwlist_line_max + 1];
  int number = (minute + day) % 60;
  bool found = true;
  for (int i = 0; i <= number && found; i++) found = readline_bounded(sheet, line, sizeof line) >= 0;
  if (!found) return false;
  line[std::strcspn(line, "\r\n")] = 0;
  std::size_t length = std::strlen(line);
  if (length < static_cast<std::size_t>(priv_code_size)) {
    secret_wipe(line, sizeof line);
    return false;
  }
  for (int i = 0; i < priv_code_size; i++) code[i] = line[(static_cast<std::size_t>(hour) + i) % length];
  code[priv_code_size] = 0;
  secret_wipe(line, sizeof line);
  return true;
}

void privauth(const char* code) {
  t_setfunc("privauth");
  session_t* s = current_session;
  bool ok = false;
  if (std::strlen(code) == priv_code_size && may_try()) {
    if (FILE* f = s_fopen("pwlist.vrn", "srt")) {
      char sheet[priv_code_size + 1] = "";
      ok = priv_code(f, s->logintime, sheet) && !std::memcmp(sheet, code, priv_code_size);
      secret_wipe(sheet, sizeof sheet);
      s_fclose(f);
    }
    if (ok && priv_replayed(s->logintime)) {
      ok = false;
      pwlog(auth_call(), auth_via(), "sysop priv replayed");
    }
    if (ok) {
      priv_remember(s->logintime);
      granted("******** PRIV ok", "sysop priv ok");
    } else {
      refused("******** PRIV FAILURE ***");
    }
  }
  if (!ok) {
    char when[time_text_size];
    formattime(s->logintime, style_date_time, when);
    putf("Login: %s\n", when);
  }
}

void checkdisk() {
  if (lowdisk(0)) putf("*** Warning: the disk of the mailbox is nearly full.\n");
}
