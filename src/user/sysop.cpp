// Sysop commands: the table of 56 keywords in abbreviation order with what
// carries each out, the parameter lines (set the parameter, rewrite init.vrn,
// show its line), the refusal of both to a session without sysop rights, and
// the commands on the session, the tasks, the boards and the mailbox as a
// whole: CONNECT, LOGIN, CALL, TNC, the console windows (W2, UWIN, TWIN),
// LIFETIME, MKBOARD, RMBOARD, MVBOARD, SHUTDOWN, NEW, KILL, TEST, DISABLE,
// ENABLE, SETUSER (with the secret of PW and TTYPW kept out of the trace),
// BEACON, MONITOR, NOTE, MACRO, HOLD and SCMDLIST; REORG and POSTFWD start
// the store's reorganisation and re-addressing, CFGFLEX the run utilities'
// driver configuration upload. The file commands are in
// user/sysopfile.cpp.
#include "user/sysop.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "config/cron.h"
#include "config/messages.h"
#include "config/parameters.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/change.h"
#include "store/convert.h"
#include "store/pattern.h"
#include "store/reorg.h"
#include "store/reorg.h"
#include "user/cmdmode.h"
#include "user/downlink.h"
#include "user/login.h"
#include "user/settings.h"
#include "user/sysopfile.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/macros.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr int param_key_max = 18;    // characters of a typed key shown from init.vrn
constexpr int option_word_max = 20;
constexpr int word_max = 40;         // characters of one argument word
constexpr int beacon_frame_max = 79;
constexpr unsigned window_refresh_ms = 500;
constexpr char test_loop = 'W', test_abort = 'S';

// ---- the session and the mailbox ---------------------------------------------------

void sys_connect(char* argument, const sysop_entry&) { sysopdownlink(argument); }

// LOGIN and CALL: the session continues under another callsign, with the
// full login (welcome, password) or without.
void sys_login(char* argument, const sysop_entry& c) {
  session_t* s = own();
  char call[word_max + 1];
  getword(argument, call, word_max);
  upper_case(call);
  bool login = c.key == s_login;
  if (std::strlen(call) > callsign_max || !callvalid(call)) {
    putf(login ? "Syntax: LOGIN <new logincall>\n" : "Syntax: CALL <new logincall>\n");
    return;
  }
  char via[sizeof s->via];
  std::snprintf(via, sizeof via, "%s", s->via);
  mblogin(call, login ? lt_user : lt_relogin, via);
  s->languagegen--;
  cmdlog(login ? "login changed" : "call changed");
  if (login) putf("login: call changed.\n");
}

void sys_tnc(char* argument, const sysop_entry&) { tnc_trace(argument); }

// W2: a second console session for the sysop's callsign.
void second_session_task(char* call) { console_session(call); }

void sys_w2(char*, const sysop_entry&) {
  t_start(tf_session | tf_window | tf_front, 0, second_session_task, m.sysopcall);
}

// UWIN and TWIN: a window of its own that shows the session list ("Users")
// or the task list with the PS options of the starting session, about twice
// a second, until the task is ended or the mailbox stops.
unsigned window_options[task_slots];

void list_window_task(char* name) {
  bool users = !std::strcmp(name, "Users");
  while (!shutdown_request) {
    putf("\n");
    if (users)
      showusers(1);
    else
      listprocess(window_options[t_id()]);
    if (!t_delay(window_refresh_ms)) break;
  }
}

void sys_listwindow(char* argument, const sysop_entry& c) {
  session_t* s = own();
  char name[sizeof current_tcb->name] = "Users";
  if (c.key == s_twin) {
    s->optkind = lo_ps;
    getoptions(argument);
    getword(argument, name, sizeof name - 1);
    if (!name[0] || !std::strcmp(name, "Users")) std::snprintf(name, sizeof name, "%s", "Tasks");
  }
  int id = t_start(tf_window | tf_front, 0, list_window_task, name);
  if (id >= 0 && id < task_slots) window_options[id] = s->options;
}

// SHUTDOWN [-R]: the shutdown request; R asks for a restart after the stop.
void sys_shutdown(char* argument, const sysop_entry&) {
  session_t* s = own();
  getoptions(argument);
  if (s->options & option_bit('R')) restart_request = true;
  char reason[sizeof shutdown_reason];
  std::snprintf(reason, sizeof reason, "shutdown by %s", s->call);
  request_shutdown(reason);
}

// NEW [-Q]: reloads the parameters, the forward configuration, the board
// conversions, the run utilities and the message texts.
void sys_new(char* argument, const sysop_entry&) {
  getoptions(argument);
  parload();
  if (user_hooks.fwd_config) user_hooks.fwd_config();
  if (!(own()->options & option_bit('Q'))) putf("HADR Statistics:\n");
  cvtload();
  if (user_hooks.runutil_load) user_hooks.runutil_load();
  msg_dealloc(1);
  own()->languagegen--;
}

// KILL <id> ...: ends each task as a disconnect.
void sys_kill(char* argument, const sysop_entry&) {
  const char* p = argument;
  long id;
  int numbers = 0;
  while ((id = readnum(&p)) >= 0) {
    numbers++;
    if (id >= task_slots || !killtask(static_cast<int>(id), 1))
      putf("kill: own task ID or task not found.\n");
  }
  if (!numbers) putf("Sytnax: KILL <task-id>\n");
}

// TEST W hangs the scheduler (the watchdog must restart the mailbox); TEST S
// ends the task through a level-3 trace.
void sys_test(char* argument, const sysop_entry&) {
  while (*argument == ' ') argument++;
  switch (std::toupper(static_cast<unsigned char>(*argument))) {
    case test_loop: {
      putflush();
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    case test_abort: trace(trace_fatal, "test", "abort"); break;
    default: break;
  }
}

void sys_disable(char*, const sysop_entry& c) {
  bool off = c.key == s_disable;
  putf(off ? "Box disabled\n" : "Box enabled\n");
  m.disable = off ? 1 : 0;
  parsave();
}

// SETUSER <call> <option> <value>: ALTER for that user.
void sys_setuser(char* argument, const sysop_entry&) {
  session_t* s = own();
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
  if (!mbalter(option, value, call)) putf(ms(text_user_unknown), call);
  std::memset(value, 0, sizeof value);
  loaduser(s->call, session_user(s), 0);
  s->languagegen--;
}

// BEACON <destination>: every line of beacon.vrn as an unconnected frame;
// without a destination the new-mail beacon task.
void sys_beacon(char* argument, const sysop_entry&) {
  while (*argument == ' ') argument++;
  if (!*argument) {
    cron_startjob(job_beacon, "");
    putf("Beacon processing started.\n");
    return;
  }
  int sent = 0;
  if (FILE* f = s_fopen("beacon.vrn", "srt")) {
    char line[beacon_frame_max + 1];
    while (readline_bounded(f, line, sizeof line) >= 0) {   // the rest of an over-long line is not sent
      cutline(line);
      if (!line[0]) continue;
      link_sendui(argument, line);
      sent++;
    }
    s_fclose(f);
  }
  putf("%d beacon frames sent.\n", sent);
}

// MONITOR [-iords] <id>: watches what the task reads and writes.
void sys_monitor(char* argument, const sysop_entry&) {
  session_t* s = own();
  getoptions(argument);
  const char* p = argument;
  long id = readnum(&p);
  if (id < 0) {
    putf("Syntax: MONITOR [-iords] <task-id>\n");
    return;
  }
  char letters[8] = "";
  int n = 0;
  for (char l : {'I', 'O', 'R', 'D', 'S'})
    if (s->options & option_bit(l)) letters[n++] = l;
  monitor(id < task_slots ? static_cast<int>(id) : -1, letters);
}

void sys_note(char* argument, const sysop_entry&) { trace(trace_log, "note", "%s", argument); }

void sys_macro(char*, const sysop_entry&) {}

void sys_hold(char* argument, const sysop_entry&) { mbchange(argument, op_hold, 1); }

void sys_reorg(char* argument, const sysop_entry&) { reorg_cmd(argument); }

void sys_postfwd(char*, const sysop_entry&) { postfwd_cmd(); }

void sys_cfgflex(char* argument, const sysop_entry&) {
  if (user_hooks.cfgflex)
    user_hooks.cfgflex(argument);
  else
    putf("%s", not_available);
}

// ---- boards ----------------------------------------------------------------------------

// LIFETIME <board> <days> [<minimum>]
void sys_lifetime(char* argument, const sysop_entry&) {
  char board[word_max + 1];
  const char* p = getword(argument, board, word_max);
  long life = readnum(&p);
  long min = readnum(&p);
  if (!board[0] || life < 0) {
    putf("Syntax: LIFETIME <board> <days_maximum> [<days_minimum>]    (days <= 999)\n");
    return;
  }
  if (life > lifetime_forever) life = lifetime_forever + 1;
  if (min > lifetime_forever) min = lifetime_forever + 1;
  boardlifetime(board, static_cast<int>(life), static_cast<int>(min));
}

// MKBOARD <main> <sub>, or MKBOARD <main>/<sub>.
void sys_mkboard(char* argument, const sysop_entry&) {
  char parent[word_max + 1], name[word_max + 1];
  const char* p = getword(argument, parent, word_max);
  getword(p, name, word_max);
  if (char* slash = std::strrchr(parent, '/'); slash && !name[0]) {
    std::snprintf(name, sizeof name, "%s", slash + 1);
    *slash = 0;
    if (!parent[0]) std::snprintf(parent, sizeof parent, "/");
  }
  if (!parent[0] || !name[0]) {
    putf("Syntax: MKBOARD <mainboard> <subboard>\n");
    return;
  }
  static const char* const results[] = {"Board created.\n", "Main board not found.\n",
                                        "Too many boards.\n", "Boardname exists.\n",
                                        "Invalid Boardname.\n"};
  int rc = mkboard(parent, name, 0);
  putf("%s", results[rc >= 0 && rc <= 4 ? rc : 4]);
}

// RMBOARD <main> <sub> (the words joined by "/").
void sys_rmboard(char* argument, const sysop_entry&) {
  char full[boardname_max + 2] = "";
  const char* p = argument;
  std::size_t used = 0;
  bool toolong = false;
  while (*p) {
    char word[word_max + 1];
    p = getword(p, word, word_max);
    if (!word[0]) break;
    int n = std::snprintf(full + used, sizeof full - used, "%s%s", used ? "/" : "", word);
    if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof full) toolong = true;
    used = std::strlen(full);
  }
  const char* name = full;
  while (*name == '/') name++;   // a top-level board given as "/ NAME"
  if (!*name) {
    putf("Syntax: RMBOARD <mainboard> <subboard>\n");
    return;
  }
  static const char* const results[] = {"Board removed.\n", "Board not found.\n",
                                        "Board is not empty.\n"};
  int rc = toolong ? 1 : rmboard(name);
  putf("%s", results[rc >= 0 && rc <= 2 ? rc : 1]);
}

// MVBOARD <old main> <sub> <new main>
void sys_mvboard(char* argument, const sysop_entry&) {
  char from[word_max + 1], name[word_max + 1], to[word_max + 1];
  const char* p = getword(argument, from, word_max);
  p = getword(p, name, word_max);
  getword(p, to, word_max);
  if (!from[0] || !name[0] || !to[0]) {
    putf("Syntax: MVBOARD <oldboard> <subboard> <newboard>\n");
    return;
  }
  static const char* const results[] = {"Board moved.\n", "New mainboard not found.\n",
                                        "Too many boards.\n", "Boardname exists.\n",
                                        "Board not found.\n"};
  int rc = mvboard(from, name, to);
  putf("%s", results[rc >= 0 && rc <= 4 ? rc : 4]);
}

void sys_scmdlist(char*, const sysop_entry&);

// ---- the table ---------------------------------------------------------------------

constexpr sysop_entry sysop_table[] = {
    {"CONNECT", s_connect, sys_connect, nullptr},
    {"LOGIN", s_login, sys_login, nullptr},
    {"CALL", s_call, sys_login, nullptr},
    {"OSHELL", s_oshell, sys_oshell, nullptr},
    {"TNC", s_tnc, sys_tnc, nullptr},
    {"W2", s_w2, sys_w2, nullptr},
    {"UWIN", s_uwin, sys_listwindow, nullptr},
    {"TWIN", s_twin, sys_listwindow, nullptr},
    {"RTEXT", s_rtext, sys_transfer, nullptr},
    {"CAT", s_cat, sys_transfer, nullptr},
    {"RPRG", s_rprg, sys_transfer, nullptr},
    {"WTEXT", s_wtext, sys_transfer, nullptr},
    {"WPRG", s_wprg, sys_transfer, nullptr},
    {"RBIN", s_rbin, sys_transfer, nullptr},
    {"WBIN", s_wbin, sys_transfer, nullptr},
    {"SLR", s_slr, sys_logfile, "trace/syslog_r.vrn"},
    {"CLOG", s_clog, sys_logfile, "trace/cmdlog.vrn"},
    {"SWAPLOG", s_swaplog, sys_logfile, "trace/swap.vrn"},
    {"REORG", s_reorg, sys_reorg, nullptr},
    {"LIFETIME", s_lifetime, sys_lifetime, nullptr},
    {"MKBOARD", s_mkboard, sys_mkboard, nullptr},
    {"RMBOARD", s_rmboard, sys_rmboard, nullptr},
    {"MVBOARD", s_mvboard, sys_mvboard, nullptr},
    {"SHUTDOWN", s_shutdown, sys_shutdown, nullptr},
    {"NEW", s_new, sys_new, nullptr},
    {"KILL", s_kill, sys_kill, nullptr},
    {"TEST", s_test, sys_test, nullptr},
    {"IMPORT", s_import, sys_import, nullptr},
    {"DISABLE", s_disable, sys_disable, nullptr},
    {"ENABLE", s_enable, sys_disable, nullptr},
    {"SETUSER", s_setuser, sys_setuser, nullptr},
    {"BEACON", s_beacon, sys_beacon, "beacon.vrn"},
    {"GREP", s_grep, sys_grep, nullptr},
    {"TGREP", s_tgrep, sys_tgrep, nullptr},
    {"TAIL", s_tail, sys_tail, nullptr},
    {"BEGIN", s_begin, sys_begin, nullptr},
    {"BATCH", s_batch, sys_batch, nullptr},
    {"EXPORT", s_export, sys_export, nullptr},
    {"PWGEN", s_pwgen, sys_pwgen, "userpw.vrn"},
    {"POSTFWD", s_postfwd, sys_postfwd, nullptr},
    {"MONITOR", s_monitor, sys_monitor, nullptr},
    {"NOTE", s_note, sys_note, nullptr},
    {"MACRO", s_macro, sys_macro, nullptr},
    {"CFGFLEX", s_cfgflex, sys_cfgflex, nullptr},
    {"ORM", s_orm, sys_orm, nullptr},
    {"OMV", s_omv, sys_omv, nullptr},
    {"OCP", s_ocp, sys_ocp, nullptr},
    {"OMD", s_omd, sys_omd, nullptr},
    {"APPEND", s_append, sys_append, nullptr},
    {"HOLD", s_hold, sys_hold, nullptr},
    {"SETPW", s_setpw, sys_setpw, "userpw.vrn"},
    {"WYAPP", s_wyapp, sys_transfer, nullptr},
    {"RYAPP", s_ryapp, sys_transfer, nullptr},
    {"MD2SUM", s_md2sum, sys_mdsum, nullptr},
    {"MD5SUM", s_md5sum, sys_mdsum, nullptr},
    {"SCMDLIST", s_scmdlist, sys_scmdlist, nullptr},
};
static_assert(std::size(sysop_table) == sysop_command_count);

constexpr bool keys_in_order() {
  for (std::size_t i = 0; i < std::size(sysop_table); i++)
    if (sysop_table[i].key != static_cast<int>(i) + 1) return false;
  return true;
}
static_assert(keys_in_order(), "the sysop table follows its keys");

const char* const* sysop_names() {
  static const char* names[sysop_command_count + 1];
  if (!names[0])
    for (int i = 0; i < sysop_command_count; i++) names[i] = sysop_table[i].name;
  return names;
}

void sys_scmdlist(char*, const sysop_entry&) {
  for (int i = 0; i < sysop_command_count && !outbreak(); i++)
    putf("(%02d) %s\n", i + 1, sysop_table[i].name);
}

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

}  // namespace

int sysopcmd(char* line) {
  t_setfunc("sysopcmd");
  session_t* s = own();
  if (!s || !line) return 0;
  char* text = line;
  while (*text == ' ') text++;
  char* rest = text;
  int k = findkey(sysop_names(), &rest, 1);
  if (!s->sysop) {
    // the attempt is logged; the command interpreter answers it as unknown
    if (k || (std::isalpha(static_cast<unsigned char>(*text)) && parameter_key(text))) {
      char shown[cmd_text_max + 1];
      loggable_line(text, shown, sizeof shown);
      trace(trace_log, "sysopcmd", "%s not sysop: %s", s->call, shown);
    }
    return 0;
  }
  if (!k) return parameter_line(text);
  const sysop_entry& c = sysop_table[k - 1];
  if (c.key != s_ryapp) {
    putf("\n");
    emptylines();
  }
  s->options = s->addopt = s->remopt = 0;
  s->optkind = -1;
  while (*rest == ' ') rest++;
  if (c.run)
    c.run(rest, c);
  else
    putf("%s", not_available);
  return 1;
}
