// User settings: the ALTER option rows in abbreviation order (name, flags,
// handler, and the field, range, rights and texts of the generic number and
// string handlers), mbalter, the user display and the option-set editor.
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

constexpr const char* sysop_only = "Sysop only.\n";
constexpr const char* no_password = "Error: no password set.\n";
constexpr const char* bad_characters = "Invalid characters.\n";

const char* const optset_names[listopt_count] = {"Info-Dir", "User-Dir", "Info-List",
                                                 "User-List", "Info-Read", "User-Read",
                                                 "Check", "PS"};

// ---- small helpers --------------------------------------------------------------------

// The argument as one decimal number; false for anything else.
bool number(const char* text, long& value) {
  const char* p = text;
  if (*p == '-' || *p == '+') p++;
  // strtol would skip leading blanks, so a digit is demanded first. Trailing text and overflow are
  // refused through end and errno, and value is left alone on failure.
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

// The first byte of the field tells the states apart: 0 is no password, 1 followed by 0 a disabled
// one, and anything higher a real one. The cast keeps bytes above 0x7f from counting as negative.
bool has_password(const user_t* u) { return static_cast<unsigned char>(u->password[0]) > 1; }
bool pw_disabled(const user_t* u) { return u->password[0] == 1 && u->password[1] == 0; }

// The session has shown who it is: sysop rights, a passed password challenge,
// or the password login of the TCP way in (its sessions have a network peer,
// and that way in admits nobody without the user's TTY password).
bool identity_proved(const session_t* s) { return s->sysop || s->loginpw || s->peer[0]; }

void letters_of(uint32_t set, char* out) {
  // Bit 0 stands for A and bit 25 for Z, so out needs 27 bytes for a full set with its terminator.
  int n = 0;
  for (int i = 0; i < 26; i++)
    if (set & (1u << i)) out[n++] = static_cast<char>('A' + i);
  out[n] = 0;
}

void date_of(std::time_t t, char* out) { formattime(t, style_long_date_time, out); }

// ---- the option rows ------------------------------------------------------------------

// A text of an answer: a numbered message text in the session's language, or a
// fixed text; none where the row leaves it out.
struct alter_text {
  constexpr alter_text() = default;
  constexpr alter_text(msg_text n) : number(n) {}
  constexpr alter_text(const char* t) : fixed(t) {}
  constexpr bool given() const { return fixed || number >= 0; }
  const char* text() const { return fixed ? fixed : ms(static_cast<msg_text>(number)); }
  int number = -1;
  const char* fixed = nullptr;
};

// A field of the user record: where it lies and how wide it is.
struct user_field {
  std::size_t offset = 0, width = 0;
};
#define USER_FIELD(name) user_field{offsetof(user_t, name), sizeof(user_t::name)}

// What an option asks of the record or the session before anything else; a
// refusal ends the option.
enum class alter_needs { nothing, password, sysop };
// Who may store a value.
enum class alter_may { anyone, sysop, sysop_or_parameter };

// A number in a range, or an on/off switch, in a 1- or 2-byte field.
struct number_rule {
  user_field field{};
  long min = 0, max = 0;            // the accepted range
  bool zero_too = false;            // 0 (off) is accepted below the range
  bool on_off = false;              // any number, stored as "not 0"
  alter_needs needs = alter_needs::nothing;
  alter_may may = alter_may::anyone;
  bool (*parameter)() = nullptr;    // sysop_or_parameter: the parameter lets users set it
  alter_text bad{};                 // a value out of range or no number
  alter_text refused{};             // a value from someone who may not set it
  alter_text zero{}, one{}, other{};   // the answer with the value (0, 1, any other)
  bool names_user = false;          // the answer names the user before the value
};

// A string of at most `max` characters in a text field.
struct string_rule {
  user_field field{};
  std::size_t max = 0;
  bool upper = false;               // upper-cased before anything else
  char refused_first = 0;           // a first character refused with `refused`
  const char* when_empty = nullptr; // stored for an empty argument
  bool framed = false;              // stored between two blanks
  alter_text too_long{}, refused{}, stored{};   // `stored` gets the field's new text
};

struct alter_option;

// One ALTER on a loaded record.
struct alter_t {
  session_t* s;
  user_t* u;
  bool own;          // the session's own record
  bool tell;         // a remote TELL request
  char* arg;
  const alter_option* row;
  // Set by DELETE, so that mbalter clears the user cache once the emptied record has been saved.
  bool deleted;
};

// option flags
constexpr unsigned o_tell = 1;    // may be named in a remote TELL request (to show it)
constexpr unsigned o_proof = 2;   // with userpw above 1 only after a proved password
constexpr unsigned o_shows = 4;   // an empty argument only shows the setting

// An option: its name, its flags, the handler that carries it out (none:
// accepted without effect) and the data of the generic handlers.
struct alter_option {
  const char* name;
  unsigned flags;
  void (*handler)(alter_t&);
  number_rule number{};   // alter_number
  string_rule string{};   // alter_string
  int set = 0;            // alter_optset: the option set (lo_idir ... lo_ps)
};

// ---- the generic handlers -------------------------------------------------------------

void say(const alter_text& t) {
  if (t.given()) putf(t.text());
}

long field_value(const user_t& u, user_field f) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&u) + f.offset;
  if (f.width == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void set_field(user_t& u, user_field f, long value) {
  unsigned char* p = reinterpret_cast<unsigned char*>(&u) + f.offset;
  if (f.width == 1) {
    *p = static_cast<uint8_t>(value);
  } else {
    uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, sizeof v);
  }
}

// The refusal of what a row needs first; false when nothing stands against it.
bool needs_refused(const alter_t& a, alter_needs needs) {
  if (needs == alter_needs::password && !has_password(a.u)) {
    putf("%s", no_password);
    return true;
  }
  if (needs == alter_needs::sysop && !a.s->sysop) {
    putf("%s", sysop_only);
    return true;
  }
  return false;
}

bool may_store(const alter_t& a, const number_rule& r) {
  switch (r.may) {
    case alter_may::anyone: return true;
    case alter_may::sysop: return a.s->sysop;
    case alter_may::sysop_or_parameter: return a.s->sysop || r.parameter();
  }
  return false;
}

// A number or a switch. A row that shows its setting (o_shows) leaves the
// field alone for an empty argument and answers with the value in any case;
// another row answers with the value only once it is stored, else with `bad`
// or `refused` alone.
void alter_number(alter_t& a) {
  const number_rule& r = a.row->number;
  if (needs_refused(a, r.needs)) return;
  bool shows = a.row->flags & o_shows;
  bool stored = false;
  if (*a.arg || !shows) {
    long v = 0;
    bool valid = number(a.arg, v) &&
                 (r.on_off || (v >= r.min && v <= r.max) || (r.zero_too && v == 0));
    if (!valid) {
      say(r.bad);
    } else if (!may_store(a, r)) {
      say(r.refused);
    } else {
      set_field(*a.u, r.field, r.on_off ? v != 0 : v);
      stored = true;
    }
  }
  if (!stored && !shows) return;
  int v = static_cast<int>(field_value(*a.u, r.field));
  const alter_text& answer = v == 0 && r.zero.given() ? r.zero
                             : v == 1 && r.one.given() ? r.one
                                                       : r.other;
  if (r.names_user)
    putf(answer.text(), a.u->call, v);
  else
    putf(answer.text(), v);
}

void alter_string(alter_t& a) {
  const string_rule& r = a.row->string;
  if (r.upper) upper_case(a.arg);
  if (std::strlen(a.arg) > r.max) {
    say(r.too_long);
    return;
  }
  if (r.refused_first && a.arg[0] == r.refused_first) {
    say(r.refused);
    return;
  }
  char* field = reinterpret_cast<char*>(a.u) + r.field.offset;
  const char* value = *a.arg || !r.when_empty ? a.arg : r.when_empty;
  std::snprintf(field, r.field.width, r.framed ? " %s " : "%s", value);
  putf(r.stored.text(), field);
}

// ---- the handlers ---------------------------------------------------------------------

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
  // Replaces the command text of the task before anything else, so that the password typed in it
  // does not remain there.
  t_setcmd("-");
  // The first TTYPW must come from a sysop. After that the user can change or clear it himself,
  // provided that his identity is proved.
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
  // The types and PWLINE belong to the password and go back to 0 with it; type 0 is KORVEN, the
  // default for the next password.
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
  int set = a.row->set;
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

void alter_ufwd(alter_t& a) {
  upper_case(a.arg);
  // The first byte of ufwd holds the mode: 0 is passive, 1 is off, anything higher begins a
  // connect path. The whole field is cleared before a mode is stored, and the resulting state is
  // shown in every case.
  char* u = a.u->ufwd;
  std::size_t n = std::strlen(a.arg);
  if (!*a.arg) {
  } else if (!std::strcmp(a.arg, "PASSIV") || !std::strcmp(a.arg, "PASSIVE")) {
    std::memset(u, 0, sizeof a.u->ufwd);
  } else if (!std::strcmp(a.arg, "OFF")) {
    std::memset(u, 0, sizeof a.u->ufwd);
    u[0] = 1;
  } else if (n >= ufwd_min && n <= ufwd_max && !std::strchr(a.arg, '.')) {
    // A path is accepted only from a user whose home mailbox is this one; set_mybbs drops it again
    // when the home moves elsewhere.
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
    // v has no value unless number succeeds, so ok must come first in the range tests.
    bool ok = number(a.arg, v);
    // With a maximum of 256 the upper limit is 255 and 0 is allowed as well, to switch the setting
    // off. For other maxima 0 has to pass the normal range test.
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

// LOGINPWTYPE and SFPWTYPE: the type of one of the password checks.
void pwtype(alter_t& a, uint8_t& field, const char* inactive, const char* set_to) {
  if (needs_refused(a, alter_needs::password)) return;
  if (!identity_proved(a.s)) {
    putf("%s", sysop_only);
    return;
  }
  int type = pwtype_of(a.arg);
  if (type == pw_inactive) {
    field = pw_inactive;
    putf("%s", inactive);
  } else if (type >= pw_korven && type <= pw_md5) {
    field = static_cast<uint8_t>(type);
    putf(set_to, pwtype_name(type));
  } else {
    putf("Syntax: ALTER LOGINPWTYPE KORVEN | MD2 | MD5 | INACTIVE\n");
  }
}

void alter_loginpwtype(alter_t& a) {
  pwtype(a, a.u->loginpwtype, "AX25-login-password inactive.\n",
         "Password-type for AX25-logins set to %s.\n");
}

void alter_sfpwtype(alter_t& a) {
  pwtype(a, a.u->sfpwtype, "S&F-password inactive.\n", "Password-type for S&F set to %s.\n");
}

void alter_newcall(alter_t& a) {
  upper_case(a.arg);
  // Naming one's present callsign removes the entry, as a record pointing to itself would lead
  // nowhere.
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

void alter_delete(alter_t& a) {
  if (!a.s->sysop || a.own) {
    putf("%s", sysop_only);
    return;
  }
  putf("%s deleted.\n", a.u->call);
  std::memset(a.u->call, 0, sizeof a.u->call);
  a.deleted = true;
}

void alter_binmode(alter_t& a) {
  upper_case(a.arg);
  if (!std::strcmp(a.arg, "AUTOBIN"))
    a.u->binmode = 0;
  else if (!std::strcmp(a.arg, "YAPP"))
    a.u->binmode = 1;
  else if (*a.arg)
    putf("Syntax: ALTER BINMODE AUTOBIN | YAPP\n");
  putf("Binary parts of mails will be sent using the %s protocol.\n",
       a.u->binmode ? "YAPP" : "AutoBIN");
}

// ---- the table ------------------------------------------------------------------------

bool readlock_parameter() { return m.readlock != 0; }
bool nopurge_parameter() { return (m.nopurge & nopurge_users_may) != 0; }

constexpr unsigned TS = o_tell | o_shows, P = o_proof, PS = o_proof | o_shows;
using needs = alter_needs;
using may = alter_may;

// In abbreviation order.
constexpr alter_option alter_options[] = {
    {"COMMAND", 0, alter_string, {},
     {.field = USER_FIELD(command), .max = logincmd_max, .upper = true, .refused_first = 'Q',
      .too_long = text_command_long, .refused = text_command_quit, .stored = text_command_ok}},
    {"SPEECH", TS, alter_speech},
    {"FORWARD", TS | P, alter_forward},
    {"HELPLEVEL", 0, alter_number,
     {.field = USER_FIELD(helplevel), .max = helplevel_max, .bad = text_helplevel_bad,
      .other = text_helplevel_ok}},
    {"LINES", 0, alter_number,
     {.field = USER_FIELD(lines), .min = min_lines, .max = lines_max, .zero_too = true,
      .bad = text_lines_bad, .zero = text_lines_off, .other = text_lines_ok}},
    {"DEFAULT", P, alter_default},
    {"NAME", o_shows, alter_name},
    {"PROMPT", 0, alter_string, {},
     {.field = USER_FIELD(prompt), .max = prompt_max, .when_empty = m.defprompt,
      .too_long = text_prompt_long, .stored = text_prompt_ok}},
    {"REJECT", 0, alter_string, {},
     {.field = USER_FIELD(reject), .max = reject_list_max, .upper = true, .framed = true,
      .too_long = text_reject_long, .stored = text_reject_ok}},
    {"TTYPW", P, alter_ttypw},
    {"PW", P, alter_pw},
    {"LF", 0, alter_number,
     {.field = USER_FIELD(lf), .max = lf_max, .bad = text_lf_bad, .zero = text_lf_none,
      .one = text_lf_one, .other = text_lf_ok}},
    {"UMLAUT", TS, nullptr},   // accepted without effect
    {"IDIR", PS, alter_optset, {}, {}, lo_idir},
    {"UDIR", PS, alter_optset, {}, {}, lo_udir},
    {"ILIST", PS, alter_optset, {}, {}, lo_ilist},
    {"ULIST", PS, alter_optset, {}, {}, lo_ulist},
    {"IREAD", PS, alter_optset, {}, {}, lo_iread},
    {"UREAD", PS, alter_optset, {}, {}, lo_uread},
    {"CHECK", PS, alter_optset, {}, {}, lo_check},
    {"PS", PS, alter_optset, {}, {}, lo_ps},
    {"STATUS", PS, alter_number,
     {.field = USER_FIELD(status), .max = status_max, .needs = needs::sysop,
      .other = text_status, .names_user = true}},
    {"QUOTA", TS, alter_quota},
    {"NOPURGE", PS, alter_number,
     {.field = USER_FIELD(nopurge), .on_off = true, .may = may::sysop_or_parameter,
      .parameter = nopurge_parameter, .zero = "NOPURGE 0 (purge enabled)\n",
      .other = "NOPURGE 1 (purge disabled)\n"}},
    {"PWLINE", PS, alter_number,
     {.field = USER_FIELD(pwline), .on_off = true, .needs = needs::password,
      .other = "PWLINE %d\n"}},
    {"READLOCK", PS, alter_number,
     {.field = USER_FIELD(readlock), .max = readlock_max, .may = may::sysop_or_parameter,
      .parameter = readlock_parameter, .bad = "Syntax: ALTER READLOCK 0..2\n",
      .refused = sysop_only, .other = "READLOCK %d\n"}},
    {"ECHO", TS, alter_number,
     {.field = USER_FIELD(echo), .on_off = true, .zero = "ECHO 0 (OFF).\n",
      .other = "ECHO 1 (ON).\n"}},
    {"MYBBS", TS, alter_forward},
    {"DELETE", P, alter_delete},
    {"FDELAY", TS, alter_number,
     {.field = USER_FIELD(fdelay), .max = fdelay_max, .bad = "Syntax: FDELAY 0..60\n",
      .other = "FDELAY %d min\n"}},
    {"FHOLD", PS, alter_number,
     {.field = USER_FIELD(fhold), .on_off = true, .may = may::sysop, .other = "FHOLD %d\n"}},
    {"RLIMIT", PS, alter_number,
     {.field = USER_FIELD(rlimit), .on_off = true, .may = may::sysop, .other = "RLIMIT %d\n"}},
    {"UFWD", PS, alter_ufwd},
    {"BINMODE", TS, alter_binmode},
    {"PACLEN", PS, alter_paclen},
    {"LOGINPWTYPE", P, alter_loginpwtype},
    {"SFPWTYPE", P, alter_sfpwtype},
    {"NEWCALL", P, alter_newcall},
    {"DIRFORMAT", 0, alter_number,
     {.field = USER_FIELD(dirformat), .max = 1, .bad = "Syntax: ALTER DIRFORMAT 0|1\n",
      .other = "Dirformat %d saved.\n"}},
};
#undef USER_FIELD
constexpr int alter_count = sizeof alter_options / sizeof alter_options[0];

// Every value a row accepts fits its field, every string its text field, and
// every generic row has its answer.
constexpr bool rows_fit_their_fields() {
  for (const alter_option& o : alter_options) {
    const number_rule& n = o.number;
    if (o.handler == alter_number &&
        (n.field.width < 1 || n.field.width > 2 || n.min < 0 || n.max < n.min ||
         n.max >= 1L << (8 * n.field.width) || !n.other.given()))
      return false;
    const string_rule& t = o.string;
    if (o.handler == alter_string &&
        (t.max + (t.framed ? 2 : 0) >= t.field.width || !t.too_long.given() || !t.stored.given()))
      return false;
  }
  return true;
}
static_assert(rows_fit_their_fields());

const char* const* alter_names() {
  static const char* names[alter_count + 1];
  // The list is filled on the first call; its last element stays null and ends it for findkey.
  if (!names[0])
    for (int i = 0; i < alter_count; i++) names[i] = alter_options[i].name;
  return names;
}

}  // namespace

// ---- commands -------------------------------------------------------------------------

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
  alter_t a{s, u, own, tell, rest, &opt, false};
  if (opt.handler) opt.handler(a);
  if (!showonly) saveuser(u);
  if (a.deleted) usercache_clear();
  return 1;
}

// ---- the user display -----------------------------------------------------------------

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
