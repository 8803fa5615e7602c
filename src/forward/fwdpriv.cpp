// The private password file <call>.pwd of a partner: a file of printable
// characters that both mailboxes of a link hold. The called side sends its
// login time in its SID, the calling side answers with the 4 characters of
// the file at the offset that time gives (fwd_privauswert checks both).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "forward/fwd_int.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

// The offset of the answer: day, hour and minute of the login time, spread
// over the first 1021 characters of the file. Both sides of a link use it.
constexpr long priv_multiplier = 37, priv_modulus = 1021;

long priv_offset(int day, int hour, int minute) {
  return ((static_cast<long>(day) * 24 + hour) * 60 + minute) * priv_multiplier % priv_modulus;
}

void privname(char* out, std::size_t size) {
  char call[call_size];
  copy_cut(call, sizeof call, current_session->call);
  cutat(call, '-');
  std::snprintf(out, size, "%s.pwd", call);
  lower_case(out);
}

// The 4 characters at offset into out (5 bytes); false, logged, when the
// file cannot be read there or holds no printable characters there.
bool priv_chars(long offset, char* out) {
  char name[32];
  privname(name, sizeof name);
  out[0] = 0;
  if (privfile_state() != 1) return false;
  std::FILE* f = s_fopen(name, "srb");
  if (!f) return false;
  bool ok = std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, priv_answer_len, f) == priv_answer_len;
  s_fclose(f);
  for (int i = 0; ok && i < priv_answer_len; i++) ok = out[i] > ' ' && out[i] < 0x7f;
  out[ok ? priv_answer_len : 0] = 0;
  if (!ok) trace(trace_serious, "fwd_privauswert", "%s: no 4 printable characters at %ld", name, offset);
  return ok;
}

std::tm utc_of(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

int two_digits(const char* p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

}  // namespace

int privfile_state() {
  char name[32];
  privname(name, sizeof name);
  return owner_only_file(name, "fwd_privauswert");
}

void privchallenge(char* out, std::size_t size) {
  std::tm tm = utc_of(current_session->logintime);
  std::snprintf(out, size, "%02d%02d%02d%02d%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour,
                tm.tm_min);
}

bool privanswer(char* out) {
  out[0] = 0;
  return current_session->pwoffset >= 0 && priv_chars(current_session->pwoffset, out);
}

int fwd_privauswert(const char* text) {
  t_setfunc("fwd_privauswert");
  session_t* s = current_session;
  s->loginpw = 0;
  if (std::strlen(text) == static_cast<std::size_t>(priv_answer_len)) {
    std::tm tm = utc_of(s->logintime);
    char expected[priv_answer_len + 1];
    bool ok = priv_chars(priv_offset(tm.tm_mday, tm.tm_hour, tm.tm_min), expected) &&
              std::memcmp(expected, text, priv_answer_len) == 0;
    explicit_bzero(expected, sizeof expected);
    if (!ok) {
      putfwdline("*** priv failure");
      pwlog(s->call, s->via, "fwd priv failure");
      return 0;
    }
    s->loginpw = 1;
    return 1;
  }
  // the partner's login time: day, month, year, hour, minute, 2 digits each
  const char* p = text;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) p++;
  bool digits = true;
  for (int i = 0; i < 10; i++) digits = digits && std::isdigit(static_cast<unsigned char>(p[i]));
  if (!digits || two_digits(p) < 1 || two_digits(p) > 31 || two_digits(p + 6) > 23 || two_digits(p + 8) > 59) {
    putfwdline("*** no priv logindate");
    return 0;
  }
  s->pwoffset = static_cast<int>(priv_offset(two_digits(p), two_digits(p + 6), two_digits(p + 8)));
  s->loginpw = 1;
  return 1;
}
