// The session start and end: boxusertask for layer-2 connections, the console
// login task "Sysop" with getlogin (and getlogin's password mode for the TCP
// way in), import jobs, usersession with its access check, mblogin with the
// status rules, the password challenge and the welcome, mblogout, the login
// text files and the news.
#include "user/login.h"
#include <strings.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/mainloop.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/convqueue.h"
#include "user/homebbs.h"
#include "user/password.h"
#include "user/settings.h"
#include "user/sysop.h"
#include "user/userdb.h"
#include "user/userhooks.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/macros.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

// Carries a session from its way in to its logout. Link connections, the console and import jobs
// all arrive at usersession, which applies the access rules, derives the login type from the
// called callsign and lets mblogin load the user record and check the user. Then the command loop
// or the forward hook runs, and mblogout books the traffic. The steps share the session and its
// user record; a filled s->call means logged in, and a refusal is signalled by emptying it. The
// hooks start out null, so they are tested before use.
user_hooks_t user_hooks{};

namespace {

constexpr int textname_max = 60;            // characters of a "msg/..." path
constexpr int access_line_max = 80;         // the sysop's answer while the mailbox is off
constexpr int question_max = 32;            // name and home mailbox at login
constexpr int question_tries = 3;
// The interval between two looks at the send lock by a waiting import job; a shutdown is noticed
// at the same pace.
constexpr unsigned sendlock_wait_ms = 30000;
constexpr const char* no_quota_question =
    "If you want to switch off the userquota (READ/SEND)\n"
    "limitation answer 'yes'. The system will send an automatically\n"
    "generated mail to the sysop informing him/her about your request.\n"
    "Yes/No:";

// A copy of the text, lower case.
void lower_copy(char* out, std::size_t size, const char* in) {
  std::snprintf(out, size, "%s", in);
  lower_case(out);
}

bool is_import(const char* via) { return !std::strcmp(via, "Import"); }

// While no forward hook is installed, no callsign counts as a partner.
bool partner(const char* call) { return user_hooks.fwd_ispartner && user_hooks.fwd_ispartner(call); }

// The callsign without SSID, at most 6 characters, upper case.
void basecall(const char* in, char* out) {
  // "ab1cde-7" becomes "AB1CDE". out needs room for 7 bytes, as the NUL may follow six characters.
  int n = 0;
  for (; in[n] && in[n] != '-' && n < 6; n++)
    out[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[n])));
  out[n] = 0;
}

// A line of at most login_input_max characters; the first `keep` are kept.
void read_answer(char* out, int keep) {
  // A full input line is read first and cut to `keep` characters afterwards, so out needs keep + 1
  // bytes. The buffer is wiped because it may hold more of the input than the caller receives.
  char line[login_input_max + 1];
  readline_whole(line, login_input_max);
  std::snprintf(out, static_cast<std::size_t>(keep) + 1, "%.*s", keep, line);
  secret_wipe(line, sizeof line);
}

}  // namespace

// ---- text files -----------------------------------------------------------

int showfile(const char* path) {
  FILE* f = s_fopen(path, "srt");
  if (!f) return 0;
  session_t* s = own_session();
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\r') continue;
    // A percent sign and the letter after it are replaced by the macro's text. A percent sign at
    // the very end of the file has no letter and just ends the output.
    if (c == '%') {
      int letter = std::fgetc(f);
      if (letter == EOF) break;
      char text[macro_text_max + 1];
      putf("%s", chartomakro(static_cast<char>(letter), text));
      continue;
    }
    putch(c);
    // Stop requests are looked at, and other tasks get their turn, at line ends, so a stopped text
    // breaks off after a complete line.
    if (c == '\n') {
      if (s && s->stop) break;
      t_yield(y_slice);
    }
  }
  s_fclose(f);
  return 1;
}

int showtext(const char* name) {
  char suffix[8];
  lower_copy(suffix, sizeof suffix, ms(text_suffix));
  // The suffix of the session's language is tried first, then gb, then dl. The first regular file
  // wins, and 0 tells the caller that none of them exists.
  for (const char* code : {static_cast<const char*>(suffix), "gb", "dl"}) {
    char path[textname_max + 1];
    std::snprintf(path, sizeof path, "msg/%s.%s", name, code);
    lower_case(path);
    if (filetime_regular(path)) return showfile(path);
  }
  return 0;
}

void news(int force) {
  t_setfunc("news");
  session_t* s = own_session();
  if (!s) return;
  user_t* u = session_user(s);
  char speech[sizeof u->speech];
  lower_copy(speech, sizeof speech, u->speech);
  char path[textname_max + 1] = "";
  bool found = false;
  for (const char* code : {static_cast<const char*>(speech), "gb", "dl"}) {
    // A record without a language would give the name "msg/aktuell." with nothing after the dot,
    // so the search moves on to gb.
    if (!*code) continue;
    std::snprintf(path, sizeof path, "msg/aktuell.%s", code);
    if ((found = filetime_regular(path) != 0)) break;
  }
  if (!found) {
    if (force) putf(ms(text_no_news));
    return;
  }
  std::time_t t = filetime(path);
  // News no newer than the last login are skipped unless forced. This works because welcome calls
  // news before it sets lastlogin to the present login.
  if (t <= static_cast<std::time_t>(u->lastlogin) && !force) return;
  char date[time_text_size];
  formattime(t, style_long_date_time, date);
  putf(ms(text_news_of), date);
  showfile(path);
  if (!force) emptylines();
}

// ---- ways in ----------------------------------------------------------------

void linkword(const char* in, char* out, std::size_t size) {
  std::size_t n = 0;
  // Copying ends at the first space or when just the NUL still fits. Characters other than
  // letters, digits and '-' are dropped without ending the word: "ab1*c-2 x" gives "AB1C-2".
  for (; *in && *in != ' ' && n + 1 < size; in++) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*in)));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out[n++] = c;
  }
  out[n] = 0;
}

void boxusertask(char* connect_text) {
  t_setfunc("boxusertask");
  session_t* s = own_session();
  if (!s) return;
  char words[2][linkword_max + 1] = {};
  const char* p = connect_text;
  // The first word of the connect text is the caller, the second the way in. Missing words stay
  // empty because the array is zeroed.
  for (auto& word : words) {
    while (*p == ' ') p++;
    linkword(p, word, sizeof word);
    while (*p && *p != ' ') p++;
  }
  char call[call_size];
  basecall(words[0], call);
  std::snprintf(current_tcb->name, sizeof current_tcb->name, "%s", call);
  // TCP sessions carry no digipeater path: the link layer names the way in
  char via[linkword_max + 1];
  std::snprintf(via, sizeof via, "%s", s->peer[0] ? "TCP/IP" : words[1]);
  char called[call_size], owncall[call_size];
  link_owncall(owncall, sizeof owncall);
  linkword(owncall, called, sizeof called);
  usersession(call, via, called);
  // Buffered output has to leave before the link is closed, or the last lines of the session would
  // be lost.
  putflush();
  link_disconnect(s->quit == 2 ? 0 : 1);
}

int ttypw_valid(const char* call, const char* password, const char* way) {
  bool ok = false;
  // a locked user (status bit 2) has no TTY password
  user_t u;
  // The field is emptied first because an invalid callsign skips loaduser.
  u.ttypw[0] = 0;
  if (callvalid(call) && loaduser(call, &u, 0) && !(u.status & 2)) {
    u.ttypw[sizeof u.ttypw - 1] = 0;
    // An empty stored password matches nothing, not even an empty input, so a user without a TTY
    // password cannot log in this way.
    ok = u.ttypw[0] && secret_equal(password, u.ttypw);
  }
  // Both passwords of the loaded record are wiped on success and on failure, so no copy stays on
  // the stack.
  secret_wipe(u.ttypw, sizeof u.ttypw);
  secret_wipe(u.password, sizeof u.password);
  if (!ok) pwlog(call, way, "tty login failure");
  return ok;
}

int pw_exempt() {
  session_t* s = own();
  // only the TCP way in and the web set a peer, and both take the TTY password
  return s && s->peer[0] ? 1 : 0;
}

// Returns 0 when the tries are used up or a shutdown is requested, 1 for a login and 2 for one
// typed with a leading '*'. call then holds the callsign without the star, and it is empty after a
// failure.
int getlogin(char* call, int withpassword, const char* name) {
  t_setfunc("getlogin");
  call[0] = 0;
  if (FILE* f = s_fopen("issue.vrn", "srt")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) putch(c);
    s_fclose(f);
  }
  putf("\n\nVarnuma-Mailbox V1.03 (Linux)%s\n", m.callformat ? " (CB)" : "");
  for (int tries = 0; tries < login_tries && !shutdown_request; tries++) {
    putf("\n%s login: ", m.boxcall);
    putflush();
    char typed[login_call_max + 1];
    read_answer(typed, login_call_max);
    rtrim(typed);
    char* first = typed;
    while (*first == ' ') first++;
    std::memmove(typed, first, std::strlen(first) + 1);
    upper_case(typed);
    bool star = typed[0] == '*';
    char* input = star ? typed + 1 : typed;
    // A single "." stands for the sysop's callsign, but not in password mode, where a callsign
    // must be typed and its password checked.
    if (!withpassword && !std::strcmp(input, ".")) {
      std::snprintf(call, call_size, "%s", m.sysopcall);
      return star ? 2 : 1;
    }
    char password[login_input_max + 1] = "";
    // The password is asked before the callsign is checked, so the prompt does not tell whether
    // the callsign was valid.
    if (withpassword) {
      putf("password: ");
      putflush();
      hide_input(true);
      readline_whole(password, login_input_max);
      hide_input(false);
      putf("\n");   // the password is not echoed: the caller's line ends here
    }
    bool ok = callvalid(input) && (!withpassword || ttypw_valid(input, password, name));
    secret_wipe(password, sizeof password);
    if (ok) {
      std::snprintf(call, call_size, "%s", input);
      return star ? 2 : 1;
    }
    // An empty line uses up a try but brings neither the message nor the delay. After a wrong
    // input the pause slows down repeated guessing.
    if (typed[0]) {
      putf("\nlogin incorrect.\n");
      putflush();
      t_delay(1000);
    }
  }
  putf("\nsorry.\n\n");
  putflush();
  t_delay(500);
  return 0;
}

void sysoptask(char*) {
  t_setfunc("sysoptask");
  mbmainbegin();
  while (!shutdown_request) {
    // without a console window (headless) there is no keyboard to log in at
    if (!current_tcb->window) {
      t_delay(1000);
      continue;
    }
    char call[call_size];
    // When the session ends, the loop returns to the login prompt; a failed login starts a new
    // round as well.
    if (getlogin(call, 0, "Console")) usersession(call, "Console", "");
  }
}

void console_session(const char* call) {
  t_setfunc("console_session");
  char c[call_size];
  if (call && *call)
    basecall(call, c);
  else if (!getlogin(c, 0, "Console"))
    return;
  usersession(c, "Console", "");
}

// ---- import jobs ----------------------------------------------------------

void mbimport(char* file) {
  t_setfunc("mbimport");
  session_t* s = own_session();
  if (!s) return;
  FILE* f = s_fopen(file, "lrt");
  if (!f) return;
  // The input and output kinds are noted before the input is switched, so that the former state
  // stays known. From here on the session reads its lines from the file instead of a terminal.
  s->savedin = current_tcb->input_kind;
  s->savedout = current_tcb->output_kind;
  s->infile = f;
  current_tcb->input_kind = io_file;
  while (s_islocked("sendlock") && !shutdown_request) {
    t_setcmd("wait sendlock");
    t_delay(sendlock_wait_ms);
  }
  // The job runs under the mailbox's own callsign. The way "Import" lets it in while the mailbox
  // is closed, makes mblogin give it sysop rights and skips the login questions.
  usersession(m.boxcall, "Import", "");
}

int start_import(const char* file) { return t_start(tf_session | tf_background, 0, mbimport, file); }

void genmail(const char* header, const char* text) {
  t_setfunc("genmail");
  // With the box header "Varnuma" no mail is generated; the call leaves a trace line and returns.
  if (!std::strcmp(m.boxheader, "Varnuma")) {
    trace(trace_report, "genmail", "ignored - boxheader %s", m.boxheader);
    return;
  }
  std::string name = temp_mailname(".imp");
  const char* path = name.c_str();
  FILE* f = s_fopen(path, "sw");
  if (!f) {
    trace(trace_serious, "genmail", "fopen %s errno=%d %s", path, errno, std::strerror(errno));
    return;
  }
  std::size_t n = std::strlen(text);
  // The job reads this file as its input: the header line, the text, then nnnn and impdel. A
  // newline is added when the text does not end in one, since nnnn has to stand on a line of its
  // own.
  std::fprintf(f, "%s\n%s%snnnn\nimpdel\n", header, text, n && text[n - 1] == '\n' ? "" : "\n");
  // The file must be closed before the job starts, or the job could read an incomplete mail.
  s_fclose(f);
  start_import(path);
}

// ---- session start and end --------------------------------------------------

void usersession(const char* call, const char* via, const char* called) {
  t_setfunc("usersession");
  session_t* s = own_session();
  if (!s) return;
  std::snprintf(s->mycall, sizeof s->mycall, "%s", called);
  upper_case(s->mycall);
  // the way in is known before the login (for the sysop challenge below)
  std::snprintf(s->via, sizeof s->via, "%s", *via ? via : m.boxcall);
  user_t* u = session_user(s);
  // The language is guessed from the callsign, since the user record is not loaded yet and the
  // refusal text below already needs one.
  std::snprintf(u->speech, sizeof u->speech, "%s", msg_callspeech(call));
  s->languagegen--;
  bool import = is_import(via);
  // An import passes in either case. Others need the mailbox to be enabled and, while sfonly is
  // set, must be forward partners.
  if (!((m.disable == 0 || import) && (m.sfonly == 0 || import || partner(call)))) {
    putf(ms(text_box_closed), m.boxcall);
    putflush();
    s->languagegen--;
    if (strcasecmp(call, m.sysopcall) != 0) {
      char answer[access_line_max + 1];
      readline_whole(answer, access_line_max);
      // An answer beginning with "pw" or "sy" starts the sysop challenge; "md2" or "md5" passes
      // its digit on, as '5' - '0' = 5. With another answer, or after a failed challenge, s->sysop
      // stays 0 and the session ends.
      if (!strncasecmp(answer, "pw", 2) || !strncasecmp(answer, "sy", 2))
        sysopauth();
      else if (!strcasecmp(answer, "md2") || !strcasecmp(answer, "md5"))
        mdsysopauth(answer[2] - '0');
      if (!s->sysop) return;
    }
  }
  if (!callvalid(call)) return;
  // The called callsign selects the type. It is empty for console and import, which count as user
  // logins. The third callsign is refused while sfonly is set, and an unknown one ends the session
  // without a login.
  int type;
  if (!*s->mycall || !strcasecmp(s->mycall, m.mycall[0]) || !strcasecmp(s->mycall, m.mycall[3]))
    type = lt_user;
  else if (!strcasecmp(s->mycall, m.mycall[1]))
    type = lt_userfwd;
  else if (!strcasecmp(s->mycall, m.mycall[2]) && m.sfonly == 0)
    type = lt_third;
  else
    return;
  mblogin(call, type, via);
  // mblogin returns nothing; an empty callsign is its sign that the login was refused or has
  // already ended.
  if (!s->call[0]) return;
  if (s->sendmode) {
    if (user_hooks.fwd_session)
      user_hooks.fwd_session();
    else
      putf("%s", not_available);
  } else {
    cmdloop(1);
  }
  mblogout(lo_logout);
}

namespace {

// Asks a first-login question until its answer, given to ALTER, has set the
// user's field (a few tries).
void ask_until_set(const char* question, const char* option, const char* field) {
  // field points into the session's user record, which the ALTER command changes, so the loop sees
  // for itself whether the answer was accepted. An empty or refused answer uses up one of the
  // tries.
  for (int i = 0; i < question_tries && !field[0]; i++) {
    putf("%s", question);
    putflush();
    char answer[question_max + 1];
    read_answer(answer, question_max);
    if (!answer[0]) continue;
    char line[question_max + 16];
    std::snprintf(line, sizeof line, "ALTER %s %s", option, answer);
    cmdmode(line, 0);
  }
}

}  // namespace

void loginquestions() {
  t_setfunc("loginquestions");
  session_t* s = own_session();
  user_t* u = session_user(s);
  if (is_import(s->via)) return;
  if (!u->name[0] || !u->mybbs[0]) showtext("cein");
  ask_until_set("\nName   : ", "NAME", u->name);
  ask_until_set("HomeBBS: ", "MYBBS", u->mybbs);
  if (m.userquota && u->helplevel == 2 && !(u->status & 1)) {
    putf("%s", no_quota_question);
    putflush();
    char answer[login_input_max + 1];
    readline_whole(answer, login_input_max);
    if (std::toupper(static_cast<unsigned char>(answer[0])) == 'Y') {
      // ALTER H 1 is carried out with sysop rights here. The former value must be put back, or the
      // user would keep those rights for the rest of the session.
      int was = s->sysop;
      s->sysop = 1;
      cmdmode("ALTER H 1", 0);
      char header[120], text[200];
      std::snprintf(header, sizeof header, "SP %s < %s NO_QUOTA: %s(%s)", m.sysopcall, m.boxcall,
                    s->call, u->name);
      std::snprintf(text, sizeof text, "User : %s Name: %s Home-bbs: %s\n No userquota.\n", s->call,
                    u->name, u->mybbs);
      genmail(header, text);
      s->sysop = was;
    }
  }
}

namespace {

// Status 4: the sysop is asked by mail, the user waits as status 2.
void request_approval(session_t* s, user_t* u) {
  trace(trace_report, "mblogin", "%s - connect rejected - status 4 - request sent", s->call);
  showtext("cstat4");
  putflush();
  // Status 2 is saved at once because mblogin returns without saving after this call. The next
  // login then ends at the status 2 check, and the sysop gets no second mail.
  u->status = 2;
  char header[80], text[60];
  std::snprintf(header, sizeof header, "SP %s < %s NEW_USER: %s", m.sysopcall, m.boxcall, s->call);
  std::snprintf(text, sizeof text, "User: %s - Status 4.\n", s->call);
  genmail(header, text);
  saveuser(u);
}

void welcome(session_t* s, user_t* u) {
  putf("\nVarnuma V1.03 (Linux)");
  if (m.callformat) putf(" (CB) ");
  if (!showtext("ctext")) putf("\n");
  if (u->helplevel == 2) showtext("cnew");
  putflush();
  if (m.asklogin) {
    saveuser(u);   // the answers go through ALTER, which reloads the record
    loginquestions();
  }
  news(0);
  if (m.userpw > 1 && u->password[0] == 0 && !s->sysop) {
    showtext("pwonly");
    putflush();
  }
  if (u->name[0]) putf(ms(text_hello), u->name);
  if (u->helplevel) putf(ms(text_helplevel_lines), static_cast<int>(u->helplevel), static_cast<int>(u->lines));
  if (u->lastlogin) {
    char date[time_text_size];
    formattime(u->lastlogin, style_long_date_time, date);
    putf(ms(text_last_login), date);
  } else {
    putf(ms(text_first_login));
  }
  if (u->mybbsok) {
    // the own mailbox as home mailbox is announced again after half a year
    std::time_t now = nowutc();
    if (!std::strcmp(callpart(u->mybbs), m.boxcall) &&
        now - static_cast<std::time_t>(u->mybbstime) > mybbs_renew_seconds) {
      // set_mybbs loads and saves a copy of its own. The record is therefore saved before the
      // call, so that its changes are not lost, and reloaded afterwards, so that a later save does
      // not bring back the old time.
      saveuser(u);
      set_mybbs(s->call, u->mybbs, now, newbid(), s->call, 0, "");
      loaduser(s->call, u, 0);
    }
  } else {
    putf(ms(text_set_mybbs));
  }
  putflush();
  // The list must end in a space. "ab" becomes "ab " and an empty list a single space; in a full
  // list the last character gives way to it, so that the NUL still fits.
  u->reject[reject_max] = 0;
  std::size_t n = std::strlen(u->reject);
  if (!n || u->reject[n - 1] != ' ') {
    if (n == reject_max) n--;
    u->reject[n] = ' ';
    u->reject[n + 1] = 0;
  }
  if (is_import(s->via)) return;
  // The commands are split in a copy, because cutting at the commas writes into the text and a
  // command may change the record meanwhile.
  char commands[sizeof u->command];
  std::snprintf(commands, sizeof commands, "%s", u->command);
  u->lastlogin = static_cast<uint32_t>(s->logintime);
  saveuser(u);
  if (user_hooks.fs_reset) user_hooks.fs_reset();
  for (char* c = commands; *c;) {
    char* comma = std::strchr(c, ',');
    if (comma) *comma = 0;
    cmdmode(c, 0);
    t_timeout(m.usrtimeout);
    // A command may itself end the session; the rest of the list is then not carried out.
    if (!comma || s->quit || !s->call[0]) break;
    c = comma + 1;
  }
}

}  // namespace

void mblogin(const char* call, int type, const char* via) {
  t_setfunc("mblogin");
  session_t* s = own_session();
  if (!s) return;
  // A second login within a session first logs out the previous user, so that his traffic is
  // booked to his own record.
  if (s->call[0] && s->logintime) mblogout(lo_kill);
  char way[sizeof s->via];
  std::snprintf(way, sizeof way, "%s", *via ? via : m.boxcall);
  basecall(call, s->call);
  s->logintime = wallclock();
  s->rxbytes = s->txbytes = 0;
  s->sentcount = s->storecount = 0;
  s->framecount = 0;
  s->pwoffset = -1;
  // the second character in lower case marks the mailbox's own pseudo ways
  // in ("Console", "Import"); link texts arrive upper-cased (linkword)
  if (way[0] && way[1] >= 'a' && way[1] <= 'z') s->sysop = s->sysopproof = 1;
  if (s->sysop) checkdisk();
  s->loggedin = s->peer[0] ? 0 : 1;
  user_t* u = session_user(s);
  if (!loaduser(s->call, u, 1)) {
    trace(trace_serious, "mblogin", "%s - no user record", s->call);
    s->call[0] = 0;
    return;
  }
  u->logins++;
  if (!msg_isspeech(u->speech)) std::snprintf(u->speech, sizeof u->speech, "%s", msg_callspeech(s->call));
  s->languagegen--;
  for (int i = 0; i < rxbid_slots; i++) bidtmpclear(i);
  // A user without a mark gets the present time, so that newsince does not start at 0.
  if (!u->newmark) u->newmark = static_cast<uint32_t>(wallclock());
  s->newsince = u->newmark;
  bool fwd_partner = partner(s->call);
  // The result is 0 for a command session, 1 for a forward session with a known partner and 2 for
  // one with a station that is no partner. A partner calling the user callsign gets 1, and a
  // stranger calling the forward callsign gets 2. An import stays at 0 in any case.
  int mode = type == lt_user ? (fwd_partner ? 1 : 0) : type == lt_userfwd ? 2 : type == lt_fwdout ? 1 : 0;
  if (mode == 1 && !fwd_partner) mode = 2;
  if (mode == 2 && fwd_partner) mode = 1;
  if (is_import(way)) mode = 0;
  s->sendmode = mode;
  std::snprintf(s->via, sizeof s->via, "%s", way);
  std::snprintf(u->via, sizeof u->via, "%.*s", static_cast<int>(sizeof u->via - 1), way);
  // Login limit, status, password and welcome concern command sessions; forward sessions go
  // straight on to the record update at the end.
  if (!s->sendmode) {
    if (sameday(u->lastlogin, s->logintime)) u->quotabytes = 0;
    trace(trace_report, "mblogin", "%s %s", s->call, s->via);
    // A limit of 0 means no limit, and sysops are exempt. Sessions with a peer have loggedin 0 at
    // this point and are not counted out here.
    if (!s->sysop && m.maxlogins && s->loggedin &&
        t_callactive(s->call, 0, 1) >= m.maxlogins) {
      trace(trace_report, "mblogin", "%s - login rejected - maxlogin", s->call);
      s->call[0] = 0;
      return;
    }
    if ((u->status & 2) && !s->sysop) {
      trace(trace_report, "mblogin", "%s - login rejected - status 2", s->call);
      s->call[0] = 0;
      return;
    }
    if (u->status & 4) {
      request_approval(s, u);
      s->call[0] = 0;
      return;
    }
    // the sysop's entries in asysop.vrn name radio ways in; a TCP login never matches
    if (!s->peer[0] && autosysop()) s->sysop = 1;
    if (type != lt_relogin) {
      // A first byte of 0 or 1 does not count as a password, so such a user is not challenged.
      // Sysops are exempt as well, which is why autosysop has to run before this test.
      if (m.userpw < 3 && static_cast<unsigned char>(u->password[0]) > 1 && u->loginpwtype < 3 &&
          !s->sysop) {
        if (u->pwline) {
          putf("Password: ");
          putflush();
          char line[login_input_max + 1];
          // This line is read and wiped without being examined; the decision lies with
          // userchallenge below.
          readline_whole(line, login_input_max);
          secret_wipe(line, sizeof line);
        }
        putf("\n");
        if (!userchallenge(u)) {
          pwlog(s->call, s->via, "userpw failure");
          s->call[0] = 0;
          return;
        }
        s->loginpw = 1;
      }
      welcome(s, u);
      // The user's start commands run inside welcome and may log him out. The record must then not
      // be written again for an empty callsign.
      if (!s->call[0]) return;
    }
  }
  u->lastlogin = static_cast<uint32_t>(s->logintime);
  if (u->paclen > m.maxpaclen) u->paclen = static_cast<uint16_t>(m.paclen);
  // logins was already raised above, so 1 means the first login. The mailbox's defaults are set
  // then, and later logins keep what the user has chosen.
  if (u->logins < 2) {
    u->readlock = static_cast<uint8_t>(m.defrea);
    u->paclen = static_cast<uint16_t>(m.paclen);
  }
  saveuser(u);
}

void mblogout(int how) {
  t_setfunc("mblogout");
  session_t* s = own_session();
  // Without a complete login there is nothing to book, so a second call after a logout does
  // nothing.
  if (!s || !s->call[0] || !s->logintime) return;
  user_t* u = session_user(s);
  // The record is loaded afresh before the traffic is added, so that changes saved during the
  // session are not overwritten by an older copy.
  if (loaduser(s->call, u, 0)) {
    u->quotabytes += static_cast<uint32_t>(s->rxbytes + s->txbytes);
    saveuser(u);
  } else {
    trace(trace_log, "mblogout", "no user %s", s->call);
  }
  if (how == lo_logout && !s->sendmode) {
    showtext("qtext");
    putflush();
  }
  if (strcmp(s->via, "Import") && strcmp(s->via, "Mailsv") && strcmp(s->via, "Pocsag") &&
      user_hooks.logbuch)
    user_hooks.logbuch();
  if (s->sysop && strcmp(s->via, "POP3") && strcmp(s->via, "SMTP")) cmdlog("******** Logout");
  static const char* const kinds[] = {"logout", "kill", "disc"};
  trace(trace_report, "mblogout", "%s (%s)", s->call, kinds[how >= 0 && how <= 2 ? how : 0]);
  // The callsign is cleared last because the log and trace calls above still need it.
  s->call[0] = 0;
}
