// Sysop commands: the table of 56 keywords, the parameter lines (set the
// parameter, rewrite init.vrn, show its line), SETUSER (ALTER for another
// user, with the secret of PW and TTYPW kept out of the trace), TNC (TNC
// TRACE of the link layer) and CONNECT (the sysop's downlink). Commands whose
// parts of the mailbox are not built yet answer "Not available yet.".
#include "user/sysop.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "config/parameters.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "link/terminal.h"
#include "store/pattern.h"
#include "store/reorg.h"
#include "user/cmdmode.h"
#include "user/downlink.h"
#include "user/settings.h"
#include "user/userdb.h"
#include "util/callsign.h"
#include "util/macros.h"
#include "util/strings.h"

namespace {

constexpr int param_key_max = 18;    // characters of a typed key shown from init.vrn
constexpr int option_word_max = 20;
constexpr int t_nouser = 118;

enum : int { s_connect = 1, s_login, s_call, s_oshell, s_tnc, s_w2, s_uwin, s_twin, s_rtext,
             s_cat, s_rprg, s_wtext, s_wprg, s_rbin, s_wbin, s_slr, s_clog, s_swaplog, s_reorg,
             s_lifetime, s_mkboard, s_rmboard, s_mvboard, s_shutdown, s_new, s_kill, s_test,
             s_import, s_disable, s_enable, s_setuser, s_beacon, s_grep, s_tgrep, s_tail,
             s_begin, s_batch, s_export, s_pwgen, s_postfwd, s_monitor, s_note, s_macro,
             s_cfgflex, s_orm, s_omv, s_ocp, s_omd, s_append, s_hold, s_setpw, s_wyapp,
             s_ryapp, s_md2sum, s_md5sum, s_scmdlist };

const char* const sysop_commands[sysop_command_count + 1] = {
    "CONNECT", "LOGIN",   "CALL",    "OSHELL",  "TNC",     "W2",      "UWIN",    "TWIN",
    "RTEXT",   "CAT",     "RPRG",    "WTEXT",   "WPRG",    "RBIN",    "WBIN",    "SLR",
    "CLOG",    "SWAPLOG", "REORG",   "LIFETIME", "MKBOARD", "RMBOARD", "MVBOARD", "SHUTDOWN",
    "NEW",     "KILL",    "TEST",    "IMPORT",  "DISABLE", "ENABLE",  "SETUSER", "BEACON",
    "GREP",    "TGREP",   "TAIL",    "BEGIN",   "BATCH",   "EXPORT",  "PWGEN",   "POSTFWD",
    "MONITOR", "NOTE",    "MACRO",   "CFGFLEX", "ORM",     "OMV",     "OCP",     "OMD",
    "APPEND",  "HOLD",    "SETPW",   "WYAPP",   "RYAPP",   "MD2SUM",  "MD5SUM",  "SCMDLIST",
    nullptr};
static_assert(s_scmdlist == sysop_command_count);

// A line that begins with a parameter key: set it, rewrite init.vrn and show
// the file's lines of the key as typed. 0 when the line names no key.
int parameter_line(const char* line) {
  if (!std::isalpha(static_cast<unsigned char>(line[0]))) return 0;
  char key[param_key_max + 1];
  std::size_t n = std::strcspn(line, " =");
  if (n > param_key_max) n = param_key_max;
  std::snprintf(key, sizeof key, "%.*s", static_cast<int>(n), line);
  char copy[init_line_max + 1];
  std::snprintf(copy, sizeof copy, "%s", line);
  if (!mbinitbef(copy, 0)) return 0;
  parsave();
  char pattern[param_key_max + 2];
  std::snprintf(pattern, sizeof pattern, "^%s", key);
  pattern_grep("init.vrn", pattern, po_ignorecase);
  return 1;
}

// SETUSER <call> <option> <value>: ALTER for that user.
void setuser(const char* argument) {
  session_t* s = current_session;
  char call[call_size], option[option_word_max + 1];
  const char* rest = getword(argument, call, call_size - 1);
  rest = getword(rest, option, option_word_max);
  upper_case(call);
  if (std::strlen(call) > callsign_max || !callvalid(call) || !option[0]) {
    putf("Syntax: SETUSER <call> <option> <value>\n");
    return;
  }
  char line[cmd_text_max + 16], shown[cmd_text_max + 16];
  std::snprintf(line, sizeof line, "SETUSER %s", argument);
  loggable_line(line, shown, sizeof shown);
  trace(trace_report, "setuser", "%s", shown + std::strlen("SETUSER "));
  char value[cmd_text_max + 1];
  std::snprintf(value, sizeof value, "%s", rest);
  if (!mbalter(option, value, call)) putf(ms(t_nouser), call);
  std::memset(value, 0, sizeof value);
  loaduser(s->call, session_user(s), 0);
  s->languagegen--;
}

}  // namespace

int sysopcmd(char* line) {
  t_setfunc("sysopcmd");
  session_t* s = current_session;
  if (!s || !s->sysop || !line) return 0;
  char* text = line;
  while (*text == ' ') text++;
  char* rest = text;
  int k = findkey(sysop_commands, &rest, 1);
  if (!k) return parameter_line(text);
  if (k != s_ryapp) {
    putf("\n");
    emptylines();
  }
  switch (k) {
    case s_connect: sysopdownlink(rest); break;
    case s_tnc: tnc_trace(rest); break;
    case s_setuser: setuser(rest); break;
    case s_reorg: reorg_cmd(rest); break;
    case s_postfwd: postfwd_cmd(); break;
    default: putf("%s", not_available); break;
  }
  return 1;
}
