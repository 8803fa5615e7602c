// User settings: the ALTER option table in abbreviation order and mbalter
// with one handler per option, the user display and the option-set editor.
// The home mailbox is in homebbs.cpp, single fields of any user in
// userfields.cpp. Secrets (PW, TTYPW) are never echoed, traced or logged:
// only their lengths show.
#include "user/settings.h"
#include <strings.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/homebbs.h"
#include "user/login.h"
#include "user/password.h"
#include "user/userfields.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int alter_word_max = 20;         // characters of an option word
constexpr int alter_arg_max = 255;         // characters of an argument that are looked at
constexpr int user_name_max = 14;
constexpr int prompt_max = 20;
constexpr int logincmd_max = 20;
constexpr int reject_list_max = 76;
constexpr int ttypw_max = 8;
constexpr int password_size = 40;          // field width: at most 39 characters
constexpr int ufwd_min = 5, ufwd_max = 39;
constexpr long lf_max = 5;
constexpr long helplevel_max = 2;
constexpr long readlock_max = 2;
constexpr long min_lines = 4;              // LINES 1 to 3 are refused
constexpr long lines_max = 65535;
constexpr long status_max = 65535;
constexpr long quota_kb_max = 4194303;     // kB that fit into quotabytes
constexpr int userpw_strict = 1;           // userpw above this asks for a proved password
constexpr unsigned nopurge_users_may = 2;  // bit of the nopurge parameter

// texts

const char* const sysop_only = "Sysop only.\n";
const char* const no_password = "Error: no password set.\n";
const char* const bad_characters = "Invalid characters.\n";

enum : int { a_command = 1, a_speech, a_forward, a_helplevel, a_lines, a_default, a_name,
             a_prompt, a_reject, a_ttypw, a_pw, a_lf, a_umlaut, a_idir, a_udir, a_ilist,
             a_ulist, a_iread, a_uread, a_check, a_ps, a_status, a_quota, a_nopurge, a_pwline,
             a_readlock, a_echo, a_mybbs, a_delete, a_fdelay, a_fhold, a_rlimit, a_ufwd,
             a_binmode, a_paclen, a_loginpwtype, a_sfpwtype, a_newcall, a_dirformat };

// option flags
constexpr unsigned o_tell = 1;    // may be named in a remote TELL request (to show it)
constexpr unsigned o_proof = 2;   // with userpw above 1 only after a proved password
constexpr unsigned o_shows = 4;   // an empty argument only shows the setting

struct alter_option {
  const char* name;
  unsigned flags;
};
constexpr unsigned TS = o_tell | o_shows, P = o_proof, PS = o_proof | o_shows;
const alter_option alter_options[] = {
    {"COMMAND", 0},     {"SPEECH", TS},      {"FORWARD", TS | P}, {"HELPLEVEL", 0},
    {"LINES", 0},       {"DEFAULT", P},      {"NAME", o_shows},   {"PROMPT", 0},
    {"REJECT", 0},      {"TTYPW", P},        {"PW", P},           {"LF", 0},
    {"UMLAUT", TS},     {"IDIR", PS},        {"UDIR", PS},        {"ILIST", PS},
    {"ULIST", PS},      {"IREAD", PS},       {"UREAD", PS},       {"CHECK", PS},
    {"PS", PS},         {"STATUS", PS},      {"QUOTA", TS},       {"NOPURGE", PS},
    {"PWLINE", PS},     {"READLOCK", PS},    {"ECHO", TS},        {"MYBBS", TS},
    {"DELETE", P},      {"FDELAY", TS},      {"FHOLD", PS},       {"RLIMIT", PS},
    {"UFWD", PS},       {"BINMODE", TS},     {"PACLEN", PS},      {"LOGINPWTYPE", P},
    {"SFPWTYPE", P},    {"NEWCALL", P},      {"DIRFORMAT", 0},
};
constexpr int alter_count = sizeof alter_options / sizeof alter_options[0];
static_assert(alter_count == a_dirformat);

const char* const* alter_names() {
  static const char* names[alter_count + 1];
  if (!names[0])
    for (int i = 0; i < alter_count; i++) names[i] = alter_options[i].name;
  return names;
}

const char* const optset_names[listopt_count] = {"Info-Dir", "User-Dir", "Info-List",
                                                 "User-List", "Info-Read", "User-Read",
                                                 "Check", "PS"};

// ---- small helpers -----------------------------------------------------------------

// The argument as one decimal number; false for anything else.
bool number(const char* text, long& value) {
  const char* p = text;
  if (*p == '-' || *p == '+') p++;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  errno = 0;
  char* end;
  long v = std::strtol(text, &end, 10);
  if (*end || errno) return false;
  value = v;
  return true;
}

bool has_control(const char* text) {
  for (; *text; text++) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

// A secret holds printable ASCII characters without blanks only.
bool secret_chars(const char* text) {
  for (; *text; text++)
    if (*text <= ' ' || *text > '~') return false;
  return true;
}

bool has_password(const user_t* u) { return static_cast<unsigned char>(u->password[0]) > 1; }
bool pw_disabled(const user_t* u) { return u->password[0] == 1 && u->password[1] == 0; }

// The session has shown who it is: sysop rights, a passed password challenge,
// or the password login of the TCP way in (its sessions have a network peer,
// and that way in admits nobody without the user's TTY password).
bool identity_proved(const session_t* s) { return s->sysop || s->loginpw || s->peer[0]; }

void letters_of(uint32_t set, char* out) {
  int n = 0;
  for (int i = 0; i < 26; i++)
    if (set & (1u << i)) out[n++] = static_cast<char>('A' + i);
  out[n] = 0;
}

void date_of(std::time_t t, char* out) { formattime(t, style_long_date_time, out); }

// ---- one ALTER -------------------------------------------------------------------

struct alter_t {
  session_t* s;
  user_t* u;
  bool own;          // the session's own record
  bool tell;         // a remote TELL request
  char* arg;
  int option;
  bool deleted;
};

void alter_speech(alter_t& a) {
  upper_case(a.arg);
  const char* code = msg_callspeech(a.arg);
  if (a.tell || !std::strcmp(code, "??")) {
    putf(ms(text_speech_unknown));
    msg_listspeech();
    return;
  }
  copy_cut(a.u->speech, sizeof a.u->speech, code);
  if (a.own) a.s->languagegen--;   // the session's texts follow at once
  putf(ms(text_speech_ok), a.u->speech);
}

void alter_forward(alter_t& a) {
  a.s->addopt = a.s->remopt = 0;
  getoptions(a.arg);
  char* p = a.arg;
  while (*p == ' ') p++;
  if (!*p) {
    if (a.u->mybbs[0])
      putf(ms(text_mybbs_is), a.u->mybbs);
    else
      putf(ms(text_mybbs_none));
    return;
  }
  std::size_t n = std::strcspn(p, " ");
  char address[address_max + 1];
  std::snprintf(address, sizeof address, "%.*s", static_cast<int>(n), p);
  p += n;
  while (*p == ' ') p++;
  long t = 0;
  bool ok = n <= address_max && (!*p || (number(p, t) && t >= 0));
  int check = !(a.s->addopt & option_bit('L'));
  if (!ok || !setmybbs_cmd(a.u, address, check, t)) putf(ms(text_mybbs_bad), address);
}

void alter_default(alter_t& a) {
  if (!identity_proved(a.s)) {
    putf("%s", sysop_only);
    return;
  }
  putf(ms(text_default_warning));
  if (askyesno(ms(text_default_ask)) != 1) return;
  putf(ms(text_default_done));
  char call[7];
  copy_cut(call, sizeof call, a.u->call);
  userdefaults(call, a.u);
  a.u->status = 0;
}

void alter_name(alter_t& a) {
  char* name = a.arg;
  std::size_t n = std::strlen(name);
  if (!n) {
    showuser(a.u->call, 0);
    return;
  }
  if (n > user_name_max) {
    putf(ms(text_name_long));
    return;
  }
  bool all_upper = true;
  for (char* p = name; *p; p++)
    if (std::islower(static_cast<unsigned char>(*p))) all_upper = false;
  if (std::islower(static_cast<unsigned char>(name[0])) || all_upper) {
    lower_case(name);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  }
  copy_cut(a.u->name, sizeof a.u->name, name);
  a.u->nameset = 1;
  putf(ms(text_name_ok), a.u->name);
}

void alter_ttypw(alter_t& a) {
  t_setcmd("-");
  if (!a.s->sysop && !(a.u->ttypw[0] && identity_proved(a.s))) {
    putf("%s", sysop_only);
  } else if (std::strlen(a.arg) > ttypw_max) {
    putf("TTYPW may only have up to 8 characters.\n");
  } else if (!secret_chars(a.arg)) {
    putf("%s", bad_characters);
  } else {
    copy_cut(a.u->ttypw, sizeof a.u->ttypw, a.arg);
    putf(a.u->ttypw[0] ? "TTYPW ok.\n" : "TTYPW disabled.\n");
  }
}

void clear_password(user_t* u) {
  std::memset(u->password, 0, sizeof u->password);
  u->loginpwtype = u->sfpwtype = 0;
  u->pwline = 0;
}

void alter_pw(alter_t& a) {
  t_setcmd("-");
  user_t* u = a.u;
  bool noticed = false;
  // changing a password that exists needs a proved identity, or that the
  // user gave it himself in this session (a long one goes in pieces)
  bool may_change = !has_password(u) || identity_proved(a.s) || (a.own && a.s->pwset);
  if (!strcasecmp(a.arg, "disable")) {
    if (!may_change) {
      putf("%s", sysop_only);
    } else {
      clear_password(u);
      u->password[0] = 1;
      putf("Password disabled.\n");
      noticed = true;
    }
  } else if (!a.s->sysop && (!m.userpw || pw_disabled(u))) {
    putf("%s", sysop_only);
  } else if (!may_change) {
    putf("%s", sysop_only);
  } else if (!*a.arg || !strcasecmp(a.arg, "off")) {
    clear_password(u);
    putf(ms(text_pw_removed));
    pwlog(u->call, a.s->via, "Password removed.");
  } else {
    if (pw_disabled(u)) u->password[0] = 0;   // a sysop gives a disabled user a new one
    std::size_t old = std::strlen(u->password), add = std::strlen(a.arg);
    if (old + add >= password_size) {
      putf(ms(text_pw_long));
    } else if (!secret_chars(a.arg)) {
      putf("%s", bad_characters);
    } else {
      std::memcpy(u->password + old, a.arg, add + 1);
      if (a.own) a.s->pwset = 1;
      putf("Using %s-PW for login, %s-PW for S&F. ", pwtype_name(u->loginpwtype),
           pwtype_name(u->sfpwtype));
      putf(ms(text_pw_length), static_cast<int>(old + add));
      char text[48];
      std::snprintf(text, sizeof text, "pw appended (len %d -> %d)", static_cast<int>(old),
                    static_cast<int>(old + add));
      pwlog(u->call, a.s->via, text);
    }
  }
  if (pw_disabled(u) && !noticed) putf("Password disabled.\n");
}

void alter_optset(alter_t& a) {
  int set = a.option - a_idir;
  if (!*a.arg) {
    char letters[27];
    letters_of(a.u->options[set], letters);
    putf(ms(text_options_for), letters);
    putf("%s", optset_names[set]);
    putf(ms(text_options_stored));
    return;
  }
  optionedit(a.u, a.arg, set);
}

void alter_quota(alter_t& a) {
  long kb;
  if (a.s->sysop && *a.arg && number(a.arg, kb) && kb >= 0 && kb <= quota_kb_max) {
    if (a.own) a.s->rxbytes = a.s->txbytes = 0;
    a.u->quotabytes = static_cast<uint32_t>(kb * 1024);
    putf(ms(text_quota_set), kb);
    return;
  }
  unsigned long used = a.u->quotabytes;
  if (a.own) used += a.s->rxbytes + a.s->txbytes;
  putf(ms(text_quota_today), static_cast<long>(used / 1024));
  if (m.userquota) putf(ms(text_quota_limit), m.userquota);
}

// A 0/1 setting: "argument not 0" when allowed and given, else the current
// value (the fields are packed: passed by value).
int switched(const alter_t& a, int current, bool allowed) {
  long v;
  return allowed && *a.arg && number(a.arg, v) ? v != 0 : current;
}

void alter_ufwd(alter_t& a) {
  upper_case(a.arg);
  char* u = a.u->ufwd;
  std::size_t n = std::strlen(a.arg);
  if (!*a.arg) {
  } else if (!std::strcmp(a.arg, "PASSIV") || !std::strcmp(a.arg, "PASSIVE")) {
    std::memset(u, 0, sizeof a.u->ufwd);
  } else if (!std::strcmp(a.arg, "OFF")) {
    std::memset(u, 0, sizeof a.u->ufwd);
    u[0] = 1;
  } else if (n >= ufwd_min && n <= ufwd_max && !std::strchr(a.arg, '.')) {
    if (isowncall(a.u->mybbs) == 1)
      copy_cut(u, sizeof a.u->ufwd, a.arg);
    else
      putf("MYBBS is not set to %s\n", m.boxaddress);
  } else {
    putf("Syntax: ALTER UFWD <path>|PASSIVE|OFF\n");
  }
  if (!u[0])
    putf("User-FWD: PASSIVE.\n");
  else if (u[0] == 1)
    putf("User-FWD: OFF.\n");
  else
    putf("User-FWD connect path set to \"%s\"\n", u);
}

void alter_paclen(alter_t& a) {
  if (!a.s->sysop && !m.paclen) {
    putf("%s", sysop_only);
    return;
  }
  long v;
  if (*a.arg) {
    bool ok = number(a.arg, v);
    if (m.maxpaclen == 256) {
      ok = ok && (v == 0 || (v >= m.minpaclen && v <= 255));
      if (!ok) putf("Valid range for Paclen is %i-%i. Disable with 0\n", m.minpaclen, 255);
    } else {
      ok = ok && v >= m.minpaclen && v <= m.maxpaclen;
      if (!ok) putf("Valid range for Paclen is %i-%i.\n", m.minpaclen, m.maxpaclen);
    }
    if (ok) a.u->paclen = static_cast<uint16_t>(v);
  }
  putf("Paclen %i\n", a.u->paclen);
}

void alter_pwtype(alter_t& a) {
  bool login = a.option == a_loginpwtype;
  if (!has_password(a.u)) {
    putf("%s", no_password);
    return;
  }
  if (!identity_proved(a.s)) {
    putf("%s", sysop_only);
    return;
  }
  uint8_t& field = login ? a.u->loginpwtype : a.u->sfpwtype;
  int type = pwtype_of(a.arg);
  if (type == pw_inactive) {
    field = pw_inactive;
    putf(login ? "AX25-login-password inactive.\n" : "S&F-password inactive.\n");
  } else if (type >= pw_korven && type <= pw_md5) {
    field = static_cast<uint8_t>(type);
    if (login)
      putf("Password-type for AX25-logins set to %s.\n", pwtype_name(type));
    else
      putf("Password-type for S&F set to %s.\n", pwtype_name(type));
  } else {
    putf("Syntax: ALTER LOGINPWTYPE KORVEN | MD2 | MD5 | INACTIVE\n");
  }
}

void alter_newcall(alter_t& a) {
  upper_case(a.arg);
  if (!*a.arg || !std::strcmp(a.arg, a.u->call)) {
    std::memset(a.u->newcall, 0, sizeof a.u->newcall);
    putf("New call removed.\n");
  } else if (std::strlen(a.arg) <= callsign_max && callvalid(a.arg)) {
    copy_cut(a.u->newcall, sizeof a.u->newcall, a.arg);
    putf("New call %s stored.\n", a.u->newcall);
    trace(trace_log, "mbalter", "%s newcall %s", a.u->call, a.u->newcall);
  } else {
    putf("New call invalid.\n");
  }
}

// Carries out one option on the record.
void alter_option_run(alter_t& a) {
  session_t* s = a.s;
  user_t* u = a.u;
  long v = 0;
  bool given = *a.arg != 0;
  bool num = number(a.arg, v);
  switch (a.option) {
    case a_command:
      upper_case(a.arg);
      if (std::strlen(a.arg) > logincmd_max) {
        putf(ms(text_command_long));
      } else if (a.arg[0] == 'Q') {
        putf(ms(text_command_quit));
      } else {
        copy_cut(u->command, sizeof u->command, a.arg);
        putf(ms(text_command_ok), u->command);
      }
      break;
    case a_speech: alter_speech(a); break;
    case a_forward:
    case a_mybbs: alter_forward(a); break;
    case a_helplevel:
      if (num && v >= 0 && v <= helplevel_max) {
        u->helplevel = static_cast<uint16_t>(v);
        putf(ms(text_helplevel_ok), static_cast<int>(v));
      } else {
        putf(ms(text_helplevel_bad));
      }
      break;
    case a_lines:
      if (num && v == 0) {
        u->lines = 0;
        putf(ms(text_lines_off));
      } else if (num && v >= min_lines && v <= lines_max) {
        u->lines = static_cast<uint16_t>(v);
        putf(ms(text_lines_ok), static_cast<int>(v));
      } else {
        putf(ms(text_lines_bad));
      }
      break;
    case a_default: alter_default(a); break;
    case a_name: alter_name(a); break;
    case a_prompt:
      if (std::strlen(a.arg) <= prompt_max) {
        copy_cut(u->prompt, sizeof u->prompt, given ? a.arg : m.defprompt);
        putf(ms(text_prompt_ok), u->prompt);
      } else {
        putf(ms(text_prompt_long));
      }
      break;
    case a_reject:
      upper_case(a.arg);
      if (std::strlen(a.arg) > reject_list_max) {
        putf(ms(text_reject_long));
      } else {
        std::snprintf(u->reject, sizeof u->reject, " %s ", a.arg);
        putf(ms(text_reject_ok));
      }
      break;
    case a_ttypw: alter_ttypw(a); break;
    case a_pw: alter_pw(a); break;
    case a_lf:
      if (num && v >= 0 && v <= lf_max) {
        u->lf = static_cast<uint16_t>(v);
        putf(ms(v == 0 ? text_lf_none : v == 1 ? text_lf_one : text_lf_ok), static_cast<int>(v));
      } else {
        putf(ms(text_lf_bad));
      }
      break;
    case a_umlaut: break;
    case a_idir:
    case a_udir:
    case a_ilist:
    case a_ulist:
    case a_iread:
    case a_uread:
    case a_check:
    case a_ps: alter_optset(a); break;
    case a_status:
      if (!s->sysop) {
        putf("%s", sysop_only);
        break;
      }
      if (num && v >= 0 && v <= status_max) u->status = static_cast<uint16_t>(v);
      putf(ms(text_status), u->call, static_cast<int>(u->status));
      break;
    case a_quota: alter_quota(a); break;
    case a_nopurge:
      u->nopurge = static_cast<uint8_t>(switched(a, u->nopurge, s->sysop || (m.nopurge & nopurge_users_may)));
      putf(u->nopurge ? "NOPURGE 1 (purge disabled)\n" : "NOPURGE 0 (purge enabled)\n");
      break;
    case a_pwline:
      if (!has_password(u)) {
        putf("%s", no_password);
        break;
      }
      u->pwline = static_cast<uint8_t>(switched(a, u->pwline, true));
      putf("PWLINE %d\n", u->pwline);
      break;
    case a_readlock:
      if (given && (!num || v < 0 || v > readlock_max))
        putf("Syntax: ALTER READLOCK 0..2\n");
      else if (given && (s->sysop || m.readlock))
        u->readlock = static_cast<uint8_t>(v);
      else if (given)
        putf("%s", sysop_only);
      putf("READLOCK %d\n", u->readlock);
      break;
    case a_echo:
      u->echo = static_cast<uint8_t>(switched(a, u->echo, true));
      putf(u->echo ? "ECHO 1 (ON).\n" : "ECHO 0 (OFF).\n");
      break;
    case a_delete:
      if (!s->sysop || a.own) {
        putf("%s", sysop_only);
        break;
      }
      putf("%s deleted.\n", u->call);
      std::memset(u->call, 0, sizeof u->call);
      a.deleted = true;
      break;
    case a_fdelay:
      if (given && num && v >= 0 && v <= fdelay_max)
        u->fdelay = static_cast<uint16_t>(v);
      else if (given)
        putf("Syntax: FDELAY 0..60\n");
      putf("FDELAY %d min\n", u->fdelay);
      break;
    case a_fhold:
      u->fhold = static_cast<uint16_t>(switched(a, u->fhold, s->sysop != 0));
      putf("FHOLD %d\n", u->fhold);
      break;
    case a_rlimit:
      u->rlimit = static_cast<uint8_t>(switched(a, u->rlimit, s->sysop != 0));
      putf("RLIMIT %d\n", u->rlimit);
      break;
    case a_ufwd: alter_ufwd(a); break;
    case a_binmode:
      upper_case(a.arg);
      if (!std::strcmp(a.arg, "AUTOBIN"))
        u->binmode = 0;
      else if (!std::strcmp(a.arg, "YAPP"))
        u->binmode = 1;
      else if (given)
        putf("Syntax: ALTER BINMODE AUTOBIN | YAPP\n");
      putf("Binary parts of mails will be sent using the %s protocol.\n",
           u->binmode ? "YAPP" : "AutoBIN");
      break;
    case a_paclen: alter_paclen(a); break;
    case a_loginpwtype:
    case a_sfpwtype: alter_pwtype(a); break;
    case a_newcall: alter_newcall(a); break;
    case a_dirformat:
      if (num && (v == 0 || v == 1)) {
        u->dirformat = static_cast<uint8_t>(v);
        putf("Dirformat %d saved.\n", u->dirformat);
      } else {
        putf("Syntax: ALTER DIRFORMAT 0|1\n");
      }
      break;
  }
}

}  // namespace

// ---- commands ----------------------------------------------------------------------

void alter_cmd(char* argument) { mbalter(nullptr, argument, current_session->call); }

void mybbs_cmd(char* argument) {
  if (!*argument)
    putf(ms(text_mybbs_syntax));
  else
    mbalter("FORWARD", argument, current_session->call);
}

void name_cmd(char* argument) { mbalter("NAME", argument, current_session->call); }
void quota_cmd(char* argument) { mbalter("QUOTA", argument, current_session->call); }

int mbalter(const char* option, char* argument, const char* call) {
  t_setfunc("mbalter");
  session_t* s = current_session;
  char target[7];
  if (!s || !user_call(call, target)) return 0;
  bool own = !std::strcmp(target, s->call);
  user_t other;
  user_t* u = own ? session_user(s) : &other;
  if (!loaduser(target, u, 1)) return 0;

  char arg[alter_arg_max + 1];
  std::snprintf(arg, sizeof arg, "%s", argument ? argument : "");
  rtrim(arg);
  char* rest = arg;
  while (*rest == ' ') rest++;
  char word[alter_word_max + 1];
  if (option)
    std::snprintf(word, sizeof word, "%s", option);
  else
    rest = getword(rest, word, alter_word_max);
  if (!word[0] && !*rest) {
    showuser(target, 1);
    return 1;
  }
  const char* w = word;
  int k = findkey(alter_names(), &w, 1);
  if (!k) {
    char other_call[7];
    if (user_call(word, other_call))
      showuser(other_call, 1);
    else
      putf(ms(text_alter_unknown), word);
    return 1;
  }
  const alter_option& opt = alter_options[k - 1];
  bool tell = s->job == job_tell;
  if (tell && !(opt.flags & o_tell)) {
    putf(ms(text_alter_unknown), word);
    s->idlecount += refused_idle;
    return 1;
  }
  bool showonly = tell;
  if (m.userpw > userpw_strict && !s->loginpw && !s->sysop) {
    if (opt.flags & o_proof) {
      putf(ms(text_setting_pw_needed));
      return 1;
    }
    showonly = true;
  }
  // only the user himself or a sysop changes a record
  if (!own && !s->sysop) {
    putf("%s", sysop_only);
    return 1;
  }
  if (showonly) {
    if (!(opt.flags & o_shows)) {
      showuser(target, 1);
      return 1;
    }
    *rest = 0;
  }
  if (has_control(rest)) {
    putf("%s", bad_characters);
    return 1;
  }
  alter_t a{s, u, own, tell, rest, k, false};
  alter_option_run(a);
  if (!showonly) saveuser(u);
  if (a.deleted) usercache_clear();
  return 1;
}

// ---- the user display --------------------------------------------------------------

void showuser(const char* call, int full) {
  t_setfunc("showuser");
  session_t* s = current_session;
  char c[7] = "";
  user_t u;
  if (!user_call(call, c) || !loaduser(c, &u, 0)) {
    char shown[call_size];
    std::snprintf(shown, sizeof shown, "%s", call ? call : "");
    putf(ms(text_user_unknown), shown);
    return;
  }
  bool sysop = s && s->sysop;
  bool own = s && !std::strcmp(u.call, s->call);
  char date[time_text_size];
  putf(ms(text_show_call), u.call);
  if (u.newcall[0] || sysop) putf("New callsign..(A NE).%s\n", u.newcall[0] ? u.newcall : "none");
  putf(ms(text_show_mybbs), u.mybbsok ? '@' : '?', u.mybbs);
  if (u.mybbstime) {
    date_of(u.mybbstime, date);
    putf(" (%s)", date);
  }
  putf("\n");
  if (full) {
    putf(ms(text_show_reject), u.reject[0] == ' ' ? u.reject + 1 : u.reject);
    putf(ms(text_show_prompt), u.prompt);
    putf(ms(text_show_command), u.command);
    putf(ms(text_show_name), u.name);
    putf(ms(text_show_speech), u.speech);
    putf(ms(text_show_lines), static_cast<int>(u.lines));
    putf(ms(text_show_helplevel), static_cast<int>(u.helplevel));
    putf(ms(text_show_lf), static_cast<int>(u.lf));
    char letters[27];
    constexpr msg_text option_texts[] = {text_show_idir,  text_show_udir,  text_show_ilist,
                                         text_show_ulist, text_show_iread, text_show_uread,
                                         text_show_check};
    static_assert(std::size(option_texts) == lo_ps, "one text per option set before PS");
    for (int i = 0; i < lo_ps; i++) {
      letters_of(u.options[i], letters);
      putf(ms(option_texts[i]), letters);
    }
    letters_of(u.options[lo_ps], letters);
    putf("PS-Options.(A PS).%s\n", letters);
    putf("FWD-Delay.....(A FD).%d min\n", u.fdelay);
    putf("User-Forward..(A UF).");
    if (!u.ufwd[0])
      putf("passive\n");
    else if (u.ufwd[0] == 1)
      putf("off\n");
    else
      putf("%s\n", u.ufwd);
    if (u.dirformat) putf("Dirformat.....(A DI).%d\n", u.dirformat);
    if (u.paclen && (m.paclen || sysop)) putf("Paclen........(A PA).%i\n", u.paclen);
    if (own || sysop) {
      int pwlen = pw_disabled(&u) ? -1 : static_cast<int>(std::strlen(u.password));
      putf("Status........(A ST).%-20d", u.status);
      putf("No-Purge...(A NO).%d\n", u.nopurge);
      putf("Passwordlen...(A PW).%-20d", pwlen);
      putf("TTYPWlen..(A TTY).%d\n", static_cast<int>(std::strlen(u.ttypw)));
      if (has_password(&u)) {
        putf("Login-pwtype..(A LO).%-20s", pwtype_name(u.loginpwtype));
        putf("S&F-pwtype.(A SF).%s\n", pwtype_name(u.sfpwtype));
        putf("PW-Line......(A PWL).%d\n", u.pwline);
      }
      putf("Readlock.....(A REA).%-20d", u.readlock);
      putf("FHold......(A FH).%d\n", u.fhold);
    }
  } else {
    putf(ms(text_show_name_short), u.name);
  }
  if (u.lastlogin) {
    if (u.newmark) {
      date_of(u.newmark, date);
      putf(ms(text_show_newmark), date);
    }
    if (u.lastquit) {
      date_of(u.lastquit, date);
      putf(ms(text_show_lastquit), date);
    }
    date_of(u.lastlogin, date);
    putf(ms(text_show_lastlogin), date);
  } else {
    putf(ms(text_show_never));
  }
  if (u.via[0]) putf("  via %s", u.via);
  putf("\n");
  putf(ms(text_show_counts), static_cast<long>(u.logins), static_cast<long>(u.mailsto),
       static_cast<long>(u.readcount), static_cast<long>(u.mailsfrom));
}

void optionedit(user_t* u, const char* argument, int set) {
  session_t* s = current_session;
  s->addopt = s->remopt = 0;
  char arg[alter_arg_max + 1];
  std::snprintf(arg, sizeof arg, "%s", argument);
  upper_case(arg);
  uint32_t field = u->options[set];
  if (std::strlen(arg) == 1 || std::strchr(arg, '-') || std::strchr(arg, '+')) {
    for (char* p = arg; *p; p++) {
      if (*p < 'A' || *p > 'Z') continue;
      uint32_t bit = 1u << (*p - 'A');
      if (p[1] == '-' || (p > arg && p[-1] == '-'))
        s->remopt |= bit;
      else
        s->addopt |= bit;
    }
    field = (field & ~s->remopt) | s->addopt;
  } else {
    field = 0;
    for (char* p = arg; *p; p++)
      if (*p >= 'A' && *p <= 'Z') field |= 1u << (*p - 'A');
  }
  u->options[set] = field;
  char letters[27];
  letters_of(field, letters);
  putf(ms(text_options_for), letters);
  if (set >= 0 && set < listopt_count) putf("%s", optset_names[set]);
  putf(ms(text_options_stored));
}
