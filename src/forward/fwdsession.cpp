// Forward sessions: fwdmainloop (incoming), fwdsend (outgoing), the SID
// exchange (sidauswert, putsid) with the S&F password items, waitconnect,
// waitfwdprompt, the line primitives and the partner trace t_<call>.vrn.
#include "forward/fwdsession.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include "config/parameters.h"
#include "forward/fwd_int.h"
#include "forward/fwdconfig.h"
#include "forward/hooks.h"
#include "forward/queues.h"
#include "forward/whitepages.h"
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/link.h"
#include "link/terminal.h"
#include <unistd.h>
#include "kernel/params.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int thebox_binary_version = 19;   // TheBox takes binary parts from version 1.9 on

// Indexed by task id. Each pointer leads to a state_scope on the stack of its task, so an entry is
// valid only while that scope lives.
fwd_state* states[task_slots];

// Keeps the forward state of the current task for the session's length.
struct state_scope {
  fwd_state st;
  int id;
  state_scope() : id(current_id) {
    if (id >= 0 && id < task_slots) states[id] = &st;
  }
  ~state_scope() {
    // Clears the slot only if it still points to this object. Without the reset fwdstate() would
    // hand out a pointer into a dead stack frame.
    if (id >= 0 && id < task_slots && states[id] == &st) states[id] = nullptr;
  }
};

bool contains_ic(const char* text, const char* word) {
  std::size_t n = std::strlen(word);
  for (const char* p = text; *p; p++)
    if (strncasecmp(p, word, n) == 0) return true;
  return false;
}

// The parameter fwdtrace is 0 for no partner trace and 2 for partners with option T only; other
// values trace every partner. The option comes from fwdstate(), so with 2 nothing is traced before
// partneroptions is set.
bool tracing() {
  if (m.fwdtrace == 0) return false;
  if (m.fwdtrace == 2) return has(fwdstate().partneroptions, 'T');
  return true;
}

// Returns 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero.
unsigned random_number(unsigned n) {
  static std::random_device dev;
  return n ? dev() % n : 0;
}

// ---- password items -----------------------------------------------------

// The partner's S&F password into pw (size bytes) and its type, -1 none.
int sf_password(char* pw, std::size_t size) {
  session_t* s = current_session;
  int type = -1;
  pw[0] = 0;
  if (forward_hooks.sfpassword && !forward_hooks.sfpassword(s->call, pw, size, &type)) type = -1;
  if (!pw[0]) type = -1;
  return type;
}

// The answer characters of a KORVEN challenge "n n n n n", or false.
bool korven_positions(const char* text, int pos[5]) {
  int n = 0;
  const char* p = text;
  while (*p) {
    while (*p == ' ') p++;
    if (!*p) break;
    if (!std::isdigit(static_cast<unsigned char>(*p)) || n == 5) return false;
    pos[n++] = std::atoi(p);
    while (std::isdigit(static_cast<unsigned char>(*p))) p++;
  }
  return n == 5;
}

// fwd_pwauswert: checks or answers the partner's password item.
int fwd_pwauswert(const char* text) {
  t_setfunc("fwd_pwauswert");
  session_t* s = current_session;
  fwd_state& st = fwdstate();
  s->loginpw = 0;
  char pw[40];
  int type = sf_password(pw, sizeof pw);
  int ok = 0;
  // Without a configured password only an empty item is accepted, and loginpw then stays 0.
  if (type < 0) {
    if (!*text) return 1;
    trace(trace_report, "fwd_pwauswert", "str='%.40s'", text);
    putfwdline("*** no password expected");
    return 0;
  }
  if (!*text) {
    putfwdline("*** password expected");
    pwlog(s->call, s->via, "fwd pw empty");
    explicit_bzero(pw, sizeof pw);
    return 0;
  }
  int len = static_cast<int>(std::strlen(pw));
  int pos[5];
  if (type == 0 && korven_positions(text, pos)) {
    // Positions count from 1. With the password "ABCDEFG" the challenge "3 1 7 2 2" gives "CAGBB";
    // a position of 0 or 8 is refused.
    for (int i = 0; i < 5; i++) {
      if (pos[i] < 1 || pos[i] > len) {
        putfwdline("*** pw value out of range");
        explicit_bzero(pw, sizeof pw);
        return 0;
      }
      st.pwanswer[i] = pw[pos[i] - 1];
    }
    st.pwanswer[5] = 0;
    ok = 1;
  } else if (type != 0 && text[0] == '[') {
    // The bracket form is '[' at index 0, ten digits at 1 to 10 and ']' at index 11, hence the
    // minimum of 12 characters.
    if (std::strlen(text) < 12 || text[11] != ']') {
      putfwdline("*** pw request string invalid");
      explicit_bzero(pw, sizeof pw);
      return 0;
    }
    char digits[11];
    std::memcpy(digits, text + 1, 10);
    digits[10] = 0;
    ok = forward_hooks.md_answer && forward_hooks.md_answer(type == 1 ? 2 : 5, digits, pw, st.pwanswer, sizeof st.pwanswer);
  } else {
    // The test of st.pwanswer[0] must come first: strstr finds an empty string in any text, so an
    // answer without a challenge would match. Type 0 is searched for anywhere in the text because
    // putsid hides the five characters among random ones; the other types must match as a whole,
    // ignoring case.
    ok = st.pwanswer[0] && (type == 0 ? std::strstr(text, st.pwanswer) != nullptr : !strcasecmp(text, st.pwanswer));
    if (ok) st.pwanswer[0] = 0;   // proved: nothing to send back
    if (ok) s->loginpw = 1;
  }
  explicit_bzero(pw, sizeof pw);
  if (!ok) {
    putfwdline("*** pw failure");
    pwlog(s->call, s->via, "fwd pw failure");
    explicit_bzero(st.pwanswer, sizeof st.pwanswer);
    return 0;
  }
  s->loginpw = 1;
  return 1;
}

// Our SID; calling: with a challenge when the partner has an S&F password;
// answering: with the answer to the partner's challenge.
void putsid(bool calling) {
  t_setfunc("putsid");
  fwd_state& st = fwdstate();
  char line[200];
  std::size_t n = sidtext(calling, st.sid.features, line, sizeof line);
  char pw[40];
  int type = sf_password(pw, sizeof pw);
  int priv = privfile_state();
  if (priv) {
    // With type -1 both S&F branches below are skipped, so the line carries one password item at
    // most.
    type = -1;   // the private file replaces the S&F password
    char item[16];
    if (calling) {
      privchallenge(item, sizeof item);
      std::snprintf(line + n, sizeof line - n, " %s", item);
    } else if (privanswer(item)) {
      std::snprintf(line + n, sizeof line - n, " %s", item);
      explicit_bzero(item, sizeof item);
    } else {
      putfwdline("*** no logintime");
      explicit_bzero(pw, sizeof pw);
      return;
    }
  }
  if (calling && type >= 0) {
    if (type == 0) {
      int len = static_cast<int>(std::strlen(pw));
      char list[32] = "";
      // Draws five positions from 1 to len, repeats allowed, and keeps the matching characters in
      // st.pwanswer as the expected answer. Only the positions go out, for example " 3 1 7 2 2".
      for (int i = 0; i < 5; i++) {
        int p = 1 + static_cast<int>(random_number(static_cast<unsigned>(len)));
        st.pwanswer[i] = pw[p - 1];
        std::snprintf(list + std::strlen(list), sizeof list - std::strlen(list), "%s%d", i ? " " : "", p);
      }
      st.pwanswer[5] = 0;
      std::snprintf(line + n, sizeof line - n, " %s", list);
    } else {
      // Ten random digits in brackets, the form fwd_pwauswert expects. The expected answer is
      // computed now, because the digits are not kept.
      char digits[11];
      for (int i = 0; i < 10; i++) digits[i] = static_cast<char>('0' + random_number(10));
      digits[10] = 0;
      if (forward_hooks.md_answer) forward_hooks.md_answer(type == 1 ? 2 : 5, digits, pw, st.pwanswer, sizeof st.pwanswer);
      std::snprintf(line + n, sizeof line - n, " [%s]", digits);
    }
  } else if (!calling && st.pwanswer[0] && type >= 0) {
    if (type == 0) {
      // six groups of five: one holds the answer, the others random password characters
      int len = static_cast<int>(std::strlen(pw));
      int real = static_cast<int>(random_number(6));
      std::size_t at = n;
      // Writes a blank, 30 characters and the final zero straight into line, so n must not exceed
      // 168 for the 200 bytes.
      line[at++] = ' ';
      for (int g = 0; g < 6; g++)
        for (int i = 0; i < 5; i++)
          line[at++] = g == real ? st.pwanswer[i] : pw[random_number(static_cast<unsigned>(len))];
      line[at] = 0;
    } else {
      std::snprintf(line + n, sizeof line - n, " %s", st.pwanswer);
    }
    // The answer is used once; wiping it also keeps a later item from being compared with it.
    explicit_bzero(st.pwanswer, sizeof st.pwanswer);
  }
  explicit_bzero(pw, sizeof pw);
  // the password part never reaches the trace
  char shown[sizeof line];
  // The first n characters are the SID without its password item.
  std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(n), line);
  putf("%s\n", line);
  fwdtrace('S', shown);
  explicit_bzero(line, sizeof line);
}

// sidauswert: the partner's SID within 8 lines; 1 when read and accepted.
int sidauswert() {
  t_setfunc("sidauswert");
  session_t* s = current_session;
  fwd_state& st = fwdstate();
  for (int i = 0; i < 8; i++) {
    char line[fwd_protoline_max + 1];
    readline_whole(line, fwd_protoline_max);
    t_timeout(m.fwdtimeout);
    sid_t sid;
    bool is_sid = sidparse(line, sid);
    // a password item stays out of the trace: a challenge with its answer
    // would let a reader of the trace try passwords offline
    char shown[sizeof line];
    // sid.password points into line, so the difference is the length of the part before the
    // password item. A line that is no SID is shown in full.
    std::snprintf(shown, sizeof shown, "%.*s", is_sid && sid.password ? static_cast<int>(sid.password - line) : fwd_protoline_max, line);
    rtrim(shown);
    fwdtrace('R', shown);
    if (!is_sid) {
      if (!s->call[0] || current_tcb->port == 0) return 0;
      continue;
    }
    // The private file takes precedence over the S&F password, as in putsid; both sides of the
    // exchange must choose the same method.
    if (sid.password && !(privfile_state() ? fwd_privauswert(sid.password) : fwd_pwauswert(sid.password))) {
      explicit_bzero(line, sizeof line);
      return 0;
    }
    explicit_bzero(line, sizeof line);
    st.sid = sid;
    // The pointer leads into the local line, which has just been wiped and ends with this loop
    // pass.
    st.sid.password = nullptr;
    s->options = sid.features;
    return 1;
  }
  return 0;
}

}  // namespace

// The state of the current task, or a shared fallback when no state_scope is active. Writes to the
// fallback would be seen by every other task without a scope, so session code must create its
// scope first.
fwd_state& fwdstate() {
  static fwd_state none;
  fwd_state* st = current_id >= 0 && current_id < task_slots ? states[current_id] : nullptr;
  return st ? *st : none;
}

// Asks for a letter the partner announced in its SID, whereas partneroptions holds the letters
// from our own configuration. Meaningful only after sidauswert has succeeded.
bool partner_has(char letter) { return has(fwdstate().sid.features, letter); }

int fwd_fbb() { return partner_has('F'); }
// Letter D allows binary parts for all mails, letter B for personal ones only.
int fwd_sid_binary(int personal) {
  const sid_t& sid = fwdstate().sid;
  return partner_has('D') || (personal && partner_has('B')) ||
         (sid.peertype == peer_thebox && sid.peerversion >= thebox_binary_version);
}
int fwd_binary() {
  return fwd_sid_binary(current_session->personal) || has(fwdstate().partneroptions, 'I');
}
void fwd_message(const char* text) {
  // a line of its own would be taken for the answer the partner waits for
  // (the ASCII answer letter, the FBB "FS" line): the partner trace and the
  // log carry it
  trace(trace_report, "fwd_message", "%s: %s", current_session->call, text);
  fwdtrace('-', "---- ", text);
}
int fwd_ok_after_title() { return has(fwdstate().partneroptions, 'E'); }

// Does nothing without a session, without a callsign or with tracing off. The text is cut to 80
// characters and the line ends at a 0x1a byte, so that this control character does not reach the
// trace file.
void fwdtrace(char kind, const char* text, const char* more) {
  session_t* s = current_session;
  if (!s || !s->call[0] || !tracing()) return;
  char line[200];
  std::snprintf(line, sizeof line, "%2d%c %-.80s%s", current_id, kind, text, more);
  if (char* z = std::strchr(line, 0x1a)) *z = 0;
  char name[32];
  std::snprintf(name, sizeof name, "t_%s.vrn", s->call);
  lower_case(name);
  tracefile(name, line);
}

void getfwdline(char* buffer, int max) {
  // the rest of an over-long line is dropped: it is no line of the partner's
  readline_whole(buffer, max);
  fwdtrace('R', buffer);
  t_timeout(m.fwdtimeout);
}

void putfwdline(const char* a, const char* b) {
  putf("%s%s\n", a, b);
  char line[200];
  std::snprintf(line, sizeof line, "%s%s", a, b);
  fwdtrace('S', line);
}

// Reads lines until a prompt: 1 for a line ending in '>', 2 for one containing "|>", 0 when the
// link is gone or a line reports RECONNECT or FAILURE. The buffer needs fwd_protoline_max + 1
// bytes.
int waitfwdprompt(char* buffer) {
  t_setfunc("waitfwdprompt");
  for (;;) {
    getfwdline(buffer, fwd_protoline_max);
    if (!current_tcb->port) return 0;   // the link is gone
    if (contains_ic(buffer, "RECONNECT") || contains_ic(buffer, "FAILURE")) return 0;
    // Must precede the test for '>', since a line ending in "|>" would otherwise count as an
    // ordinary prompt.
    if (std::strstr(buffer, "|>")) return 2;
    std::size_t n = std::strlen(buffer);
    if (n && buffer[n - 1] == '>') return 1;
  }
}

// The called side speaks first: SID with challenge, then the prompt, then it waits for the
// partner's SID. This mirrors fwdsend, which reads the SID, waits for the prompt and only then
// sends its own. The F in the partner's SID picks the FBB machine, otherwise the ASCII one runs;
// false marks the incoming direction.
void fwdmainloop() {
  t_setfunc("fwdmainloop");
  session_t* s = current_session;
  if (!s) return;
  state_scope scope;
  // The scope must exist before the calls below, as putsid, sidauswert and the trace reach this
  // state through fwdstate().
  fwd_state& st = scope.st;
  s->job = job_fwdrecv;
  fwdpartner* p = fpara();
  if (!p) return;
  st.partneroptions = p->options;
  trace(trace_report, "fwdlogin", "%s via %s", s->call, s->via);
  fwdtrace('-', "---- ", "login");
  p->lastin = nowutc();
  p->nin++;
  if (t_callactive(s->call, job_fwdrecv, 0)) return;
  if (has(st.partneroptions, 'F')) {
    putf("\n");
    putflush();
  }
  putsid(true);
  t_setcmd("rx_wait_sid");
  t_timeout(m.fwdtimeout);
  // Option P suppresses our prompt line.
  if (!has(st.partneroptions, 'P')) putfwdline(">");
  putflush();
  if (!sidauswert()) return;
  gen_wpmail(s->call);
  if (partner_has('F')) {
    fwdtrace('-', "---- ", "[FBB Fwd incoming connection]");
    fbb_fwdmachine(false);
  } else {
    fwdtrace('-', "---- ", "[RLI Fwd incoming connection]");
    ascii_fwdmachine(false);
  }
}

// The receiving job is not in the list, so an incoming session that has not entered one of these
// steps does not make the callsign busy by its job alone.
bool fwd_busy(const char* call) {
  for (int job : {job_fwdlink, job_fwdsend, job_fwdsend_mail, job_fbb_txproposal, job_fbb_txmails, job_fbb_waiting,
                  job_fbb_rxproposal, job_fbb_rxmails})
    if (t_callactive(call, job, 0)) return true;
  return t_callactive(call, 0, 1) >= 2;
}

namespace {

// waitconnect: 1 when the node reports the connection, 0 on a failure word.
int waitconnect(bool alternative) {
  t_setfunc("waitconnect");
  static const char* const failures[][2] = {
      {"INVALID", "'INVALID' detected"}, {"FAILURE", "'FAILURE' detected"},   {"BUSY", "'BUSY' detected"},
      {"LOOP", " 'LOOP' detected"},      {"FULL", " 'FULL' detected"},         {"NO CHAN", "'NO CHAN' detected"},
      {"NO ROUT", "'NO ROUT' detected"}, {"T ROUTE", "'T ROUTE' detected"},    {"PODRTA", "'PODRTA' detected"},
      {"PREKINUTA", "'PREKINUTA' detected"}};
  for (;;) {
    char line[81];
    getfwdline(line, 80);
    if (!current_tcb->port) return 0;
    upper_case(line);
    if (alternative ? (std::strstr(line, " @ ") && std::strstr(line, "CONNECTE")) || std::strstr(line, "ZPOSTAVLJEN")
                    : std::strstr(line, "CONNECTED TO") != nullptr)
      return 1;
    for (const auto& f : failures)
      if (std::strstr(line, f[0])) {
        trace(trace_report, "waitconnect", "%s", f[1]);
        return 0;
      }
  }
}

// The source callsign of the next connect to a partner, and the SSID
// alternation between fwdssid and fwdssid + 1.
void next_source(fwdpartner& p, char* out, std::size_t size) {
  char base[call_size];
  std::snprintf(base, sizeof base, "%s", m.mycall[0]);
  cutat(base, '-');
  if (p.ssid)
    std::snprintf(out, size, "%.6s-%u", base, static_cast<unsigned>(p.ssid & 15));
  else
    std::snprintf(out, size, "%s", base);
  if (static_cast<unsigned>(p.ssid) == m.fwdssid)
    p.ssid = p.ssid > 14 ? 1 : p.ssid + 1;
  else
    p.ssid = static_cast<int>(m.fwdssid);
}

// The path's segments after the first, as node commands; 1 when all connected.
int path_segments(const char* path) {
  const char* seg = std::strchr(path, '/');
  while (seg) {
    seg++;
    const char* end = std::strchr(seg, '/');
    std::string part(seg, end ? static_cast<std::size_t>(end - seg) : std::strlen(seg));
    seg = end;
    std::size_t b = part.find_first_not_of(' ');
    // Segments of blanks only, as after a trailing '/', are skipped.
    if (b == std::string::npos) continue;
    part.erase(0, b);
    bool alternative = part[0] == '%';
    if (alternative) part.erase(0, part.find_first_not_of(' ', 1));
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (part[0] == '=')
      putfwdline(part.c_str() + 1);
    else
      putfwdline("C ", part.c_str());
    putflush();
    t_setcmd(part.c_str());
    if (!waitconnect(alternative)) return 0;
  }
  return 1;
}

}  // namespace

// Runs one outgoing session from connect to disconnect: the first path segment through makeconn,
// the others as node commands, then the SID exchange and the protocol machine. The exits before
// makeconn leave no link to close; from link_attach on every exit goes through link_disconnect.
void fwdsend(char* call) {
  t_setfunc("fwdsend");
  session_t* s = current_session;
  if (!s || m.disable == 1) return;
  state_scope scope;
  fwd_state& st = scope.st;
  st.outgoing = true;
  s->job = job_fwdlink;
  std::snprintf(s->call, sizeof s->call, "%.6s", call);
  upper_case(s->call);
  // Mode 1 is a configured partner with its queues, mode 2 a user forward, where fwd_collect and
  // fwd_settle handle the user's own mails. It needs the callsign in upper case, as the partner
  // lookup is exact.
  s->sendmode = fwdpartnerindex(s->call) >= 0 ? 1 : 2;
  if (fwd_busy(s->call)) return;
  fwdpartner* p = fpara();
  if (!p || !p->path[0]) return;
  st.partneroptions = p->options;
  char source[call_size];
  next_source(*p, source, sizeof source);
  char first[fwd_path_size];
  std::snprintf(first, sizeof first, "%s", p->path);
  cutat(first, '/');
  rtrim(first);
  // Stays 0 until the SID exchange is complete, so a failure at any step before that leaves the
  // partner marked as not linked.
  p->linkstate = 0;
  trace(trace_report, "fwdsend", "%s (%s > %s)", s->call, source, first);
  t_setcmd("fwd_connect");
  std::time_t start = nowutc();
  if (!makeconn(source, first)) {
    fwdtrace('-', "---- ", "connect failed");
    return;
  }
  link_attach();
  char partner[call_size];
  std::snprintf(partner, sizeof partner, "%s", s->call);
  if (forward_hooks.login) forward_hooks.login(partner, first);
  // A callsign emptied by the login hook ends the session here, without the logout hook.
  if (!s->call[0]) {
    link_disconnect(1);
    return;
  }
  fwdtrace('-', "---- ", "connect ok");
  t_timeout(m.fwdtimeout);
  if (!link_partner_login(s->call, source) || !path_segments(p->path)) {
    if (forward_hooks.logout) forward_hooks.logout(1);
    link_disconnect(1);
    return;
  }
  if (has(st.partneroptions, 'F')) {
    putf("\n");
    putflush();
  }
  char line[fwd_protoline_max + 1];
  t_setcmd("wait_for_sid");
  if (sidauswert()) {
    t_setcmd("wait_pr1");
    // Only result 1 continues; a "|>" prompt ends the session like a failure.
    if (waitfwdprompt(line) == 1) {
      // The answer to the partner's challenge was prepared by sidauswert above, so our SID cannot
      // go out earlier.
      putsid(false);
      p->linkstate = 1;
      p->lastout = nowutc();
      p->nout++;
      // The added 1 keeps a completed exchange from being recorded as 0: done within the same
      // second it gives 1, after 5 seconds 6.
      p->rtt = static_cast<long>(nowutc() - start + 1);
      gen_wpmail(s->call);
      if (partner_has('F')) {
        fwdtrace('-', "---- ", "[FBB Fwd outgoing connection]");
        putflush();
        fbb_fwdmachine(true);
      } else {
        fwdtrace('-', "---- ", "[RLI Fwd outgoing connection]");
        putflush();
        t_setcmd("wait_pr2");
        // The ASCII protocol needs a second prompt, the partner's reply to our SID, before the
        // first mail is offered. The FBB machine starts without one.
        if (waitfwdprompt(line) == 1) ascii_fwdmachine(true);
      }
    }
  }
  if (forward_hooks.logout) forward_hooks.logout(0);
  putflush();
  link_disconnect(1);
}

int start_fwdsend(const char* call) { return t_start(tf_session, 0, fwdsend, call); }

// Starts a session for a user only when a connect path is set, the callsign is no configured
// partner, no forward with it is running and at least one entry is waiting.
void start_userfwd(const char* call) {
  t_setfunc("start_userfwd");
  char path[40] = "";
  if (forward_hooks.user_path) forward_hooks.user_path(call, path);
  // passive (0) and off (1) are no connect path
  if (static_cast<unsigned char>(path[0]) <= 1 || fwdpartnerindex(call) >= 0 || fwd_busy(call)) return;
  char one[queue_path_max + 1];
  if (getfwdlistentry(call, 'c', 1, one, sizeof one)) start_fwdsend(call);
}

// Returns 1 when a session task was started, which does not mean that the connect succeeded. The
// pauses are in milliseconds: 1.86 s before each test and 15 s after a start, which spaces out the
// connects.
int testfwd(const char* call, int kind) {
  t_setfunc("testfwd");
  t_delay(1860);
  if (!isforwardtime(call, kind)) return 0;
  // A poll goes out without waiting mail, so no queue file is required. The check also keeps kind
  // 3 from indexing past the three queue letters.
  if (kind != fwdkind_poll) {
    static const char kinds[] = {'u', 'i', 'm'};
    char name[64];
    queuename(kinds[kind], call, name, sizeof name);
    if (access(name, F_OK) != 0) return 0;
  }
  if (start_fwdsend(call) < 0) return 0;
  t_delay(15000);
  return 1;
}

void startfwd(char*) {
  t_setfunc("startfwd");
  // The semaphore keeps a second run from starting while it is held.
  if (!s_lock("forward")) {
    trace(trace_report, "startfwd", "sema was set");
    return;
  }
  for (int i = 0; i < fwdpartner_count; i++) {
    char call[sizeof fwdpartners[i].call];
    // testfwd pauses for seconds and initfwdlist can refill the table meanwhile; the copy keeps
    // all kinds tested for the same callsign.
    std::snprintf(call, sizeof call, "%s", fwdpartners[i].call);
    if (!call[0] || !std::strcmp(call, "DUMMY")) continue;
    trace(trace_report, "startfwd", "starting %s", call);
    // Personal mail is tested first, polling last. The first kind that starts a session ends the
    // loop, so each table entry gets one session per run at most. With nothing due the four tests
    // take about 7.4 s.
    for (int kind = fwdkind_personal; kind <= fwdkind_poll; kind++)
      if (testfwd(call, kind)) break;
  }
}

int start_startfwd(const char*) { return t_start(tf_background, 0, startfwd, "Forward"); }
