// The ASCII forward protocol (ascii_fwdmachine): the sending turn with the
// "S" offers of the queued mails (fwdputfiles, sendonemail, fwdsendfile,
// fwdsendbefehl, readmail) and the pipelined erase and home-box lines of
// fwd/m_<call>.vrn (scan_emfile), the receiving turn with its command table
// (fwdcmd), the handover "F>" and the end "***done".
#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "config/parameters.h"
#include "forward/fwd_int.h"
#include "forward/fwdconfig.h"
#include "forward/fwdqueue_int.h"
#include "forward/fwdsession.h"
#include "forward/queues.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/header.h"
#include "store/intake.h"
#include "store/mailfile.h"
#include "store/reading.h"
#include "util/callsign.h"
#include "util/files.h"
#include "util/strings.h"

namespace {

constexpr unsigned step_ms = 156;          // wait after every step of the machine
constexpr unsigned linger_ms = 510;        // one round of waiting for new mail after sending
constexpr int linger_rounds = 300;
constexpr unsigned end_ms = 5000;
constexpr unsigned mailsema_retry_ms = 7000;
constexpr int answer_line_max = 39;        // characters of an answer to an offer
constexpr int stray_prompts_max = 6;       // lone ">" lines ignored in a row
constexpr int binary_tries = 5;
constexpr int prop_max = 127;              // highest forward count of a mail
constexpr int emline_min = 41, emline_max = 69;   // m lines sent, line end counted
constexpr int em_pipeline = 10;            // m lines sent without waiting for their prompts
constexpr int em_read_max = 255;
constexpr int thebox_em_version = 18;      // older TheBox mailboxes get no m lines
constexpr int user_entries_max = 100;      // marked mails of a user taken in one scan
constexpr char ctrl_z = 0x1a;

// Results of one mail (fwdsendfile).
enum send_result { sr_sent, sr_refused, sr_notforus, sr_linkerror, sr_binfailed, sr_rejected, sr_later };
// Results of the sending turn and its scans (fwdputfiles): 0 something sent,
// 1 nothing left, 2 the partner is busy elsewhere, 3 a personal mail came in
// meanwhile, 4 link error.
enum put_result { pr_sent = 0, pr_done = 1, pr_busy = 2, pr_interrupted = 3, pr_linkerror = 4 };
// sendonemail: the entry is settled, kept for later, or the link failed.
enum entry_result { er_settled, er_kept, er_linkerror };
// Results of one command of the receiving turn (fwdcmd).
enum cmd_result { cr_next = 0, cr_handover = 1, cr_end = 2, cr_syntax = 3 };

bool link_lost() { return !current_tcb->port; }

// The commands of the receiving turn; a prefix of the word counts, the first
// in table order wins.
enum cmd_action { ca_mail, ca_handover, ca_prompt };
struct ascii_command {
  const char* word;
  char type;          // mail type handed to intake ('?': intake decides)
  cmd_action action;
};
constexpr ascii_command ascii_commands[] = {
    {"SEND", '?', ca_mail}, {"SB", 'B', ca_mail},        {"SP", 'P', ca_mail}, {"ST", 'T', ca_mail},
    {"SA", 'A', ca_mail},   {"F>", 0, ca_handover},      {">", 0, ca_prompt},
};

const ascii_command* find_command(const char* word) {
  std::size_t n = std::strlen(word);
  if (!n) return nullptr;
  for (const ascii_command& c : ascii_commands)
    if (n <= std::strlen(c.word) && strncasecmp(c.word, word, n) == 0) return &c;
  return nullptr;
}

// A home-box ("M") or erase ("E") message of a box forward session.
bool special_mail() {
  const session_t* s = current_session;
  return s->sendmode == 1 && (!std::strcmp(s->mail.to, "M") || !std::strcmp(s->mail.to, "E"));
}

// The ASCII machine:
//
//   fwd_send  -> fwd_send   [fwdputfiles 0 or 3: something was sent]
//   fwd_send  -> fwd_delay  [fwdputfiles 1: the queues are empty]
//   fwd_send  -> end        [2 "***send_2connects", 4 "***send_error"]
//   fwd_delay -> fwd_send   [mail due]
//   fwd_delay -> fwd_delay  [lingering for new mail after sending]
//   fwd_delay -> fwd_rec    [outgoing: "F>" hands over]
//   fwd_delay -> done       [done mark, incoming, partner receiving elsewhere]
//   fwd_rec   -> fwd_pro    [a command was done]
//   fwd_rec   -> fwd_delay  [the partner's "F>"]
//   fwd_rec   -> end        ["*" line, link lost; syntax error "***syntax_error"]
//   fwd_pro   -> fwd_rec    [">" sent]
//   done      -> end        ["***done" sent]
enum class ascii_state {
  send,    // our turn: the queues go out (job 2)
  delay,   // our queues are empty: more mail, hand over, or finish
  rec,     // the partner's turn: one command line (jobs 4 and 5)
  pro,     // the prompt before the partner's next command
  done,    // the normal end
  end,     // flush, wait, return
};
constexpr const char* state_names[] = {"fwd_send", "fwd_delay", "fwd_rec", "fwd_pro", "done", "end"};

class ascii_machine {
 public:
  explicit ascii_machine(bool outgoing) : outgoing_(outgoing) {}
  void run();

 private:
  int fwdputfiles();
  int scan_fwdfile(char kind);
  int scan_userfile();
  int scan_emfile();
  bool next_entry(char kind, std::string& path);
  bool due();
  bool em_waiting();
  int sendonemail(const char* path);
  int fwdsendfile(bool& binary);
  char fwdsendbefehl();
  bool readmail(std::FILE* f, bool& binary);
  int fwdcmd();
  bool await_prompts(int n);

  bool outgoing_;
  bool done_ = false;      // end after the next pass of fwd_delay
  bool sent_ = false;      // something was sent in this session
  int rounds_ = 0;         // lingering rounds of fwd_delay
  int prompts_ = 0;        // lone ">" lines in a row
  std::vector<std::string> seen_;   // entries handled in this session (some the partner wants later)
};

// ---- the sending turn -------------------------------------------------------

// The first entry of a queue kind not handled yet in this session: an entry
// the partner wants later stays queued, and one that could not be settled
// is not offered again and again.
bool ascii_machine::next_entry(char kind, std::string& path) {
  session_t* s = current_session;
  int max = static_cast<int>(seen_.size()) + 1;
  std::vector<char> buffer(static_cast<std::size_t>(max) * (em_read_max + 1));
  int n = getfwdlistentry(s->call, kind, max, buffer.data(), buffer.size());
  const char* p = buffer.data();
  for (int i = 0; i < n; i++, p += std::strlen(p) + 1) {
    bool kept = false;
    for (const std::string& d : seen_) kept = kept || d == p;
    if (!kept) {
      path = p;
      return true;
    }
  }
  return false;
}

// An unsent line waits in the partner's m file.
bool ascii_machine::em_waiting() {
  char name[64];
  queuename('m', current_session->call, name, sizeof name);
  std::FILE* f = s_fopen(name, "srt");
  if (!f) return false;
  char line[em_read_max + 1];
  bool any = false;
  while (!any && readline_bounded(f, line, sizeof line) >= 0) any = static_cast<unsigned char>(line[0]) > ' ';
  s_fclose(f);
  return any;
}

// chkforward, without the entries handled in this session and the m lines
// the partner does not take.
bool ascii_machine::due() {
  session_t* s = current_session;
  if (!chkforward(s->call)) return false;
  if (s->sendmode != 1) return true;
  std::string path;
  if (next_entry('u', path)) return true;
  if (isforwardtime(s->call, fwdkind_bulletin) && next_entry('i', path)) return true;
  const sid_t& sid = fwdstate().sid;
  bool old_thebox = sid.peertype == peer_thebox && sid.peerversion < thebox_em_version;
  return partner_has('D') && !old_thebox && isforwardtime(s->call, fwdkind_erase) && em_waiting();
}

int ascii_machine::fwdputfiles() {
  t_setfunc("fwdputfiles");
  session_t* s = current_session;
  s->job = job_fwdsend;
  if (fwd_busy(s->call)) return pr_busy;
  if (s->sendmode == 2) return scan_userfile();
  int r = scan_fwdfile('u');
  if (r != pr_done) return r;
  if (isforwardtime(s->call, fwdkind_bulletin)) {
    r = scan_fwdfile('i');
    if (r != pr_done) return r;
  }
  if (partner_has('D') && isforwardtime(s->call, fwdkind_erase)) return scan_emfile();
  return r;
}

int ascii_machine::scan_fwdfile(char kind) {
  t_setfunc("scan_fwdfile");
  session_t* s = current_session;
  fwdpartner* p = fpara();
  p->pending = 0;
  std::string path;
  while (next_entry(kind, path)) {
    int r = sendonemail(path.c_str());
    if (r == er_linkerror) return pr_linkerror;
    if (r != er_kept) delfwdlistentry(path.c_str());
    seen_.push_back(path);
    if (!s->personal && p->pending == 2) return pr_interrupted;
    t_yield(y_slice);
  }
  return pr_done;
}

// User forwarding: the marked mails of the user's own mailbox, each once.
int ascii_machine::scan_userfile() {
  t_setfunc("scan_userfile");
  session_t* s = current_session;
  std::vector<char> buffer(user_entries_max * (queue_path_max + 1));
  int n = getfwdlistentry(s->call, 'x', user_entries_max, buffer.data(), buffer.size());
  const char* p = buffer.data();
  for (int i = 0; i < n; i++, p += std::strlen(p) + 1) {
    if (sendonemail(p) == er_linkerror) return pr_linkerror;
    t_yield(y_slice);
  }
  return pr_done;
}

int ascii_machine::sendonemail(const char* path) {
  t_setfunc("sendonemail");
  session_t* s = current_session;
  if (!setfullpath(path)) {
    char board[16];
    board_aus_path(path, board);
    trace(trace_report, "sendonemail", "dir %s", board);
    return er_settled;
  }
  int result = er_settled;
  for (int tries = 1;; tries++) {
    bool binary = false;
    int r = fwdsendfile(binary);
    t_yield(y_slice);
    if (r == sr_binfailed && tries < binary_tries) {
      s_unlock(s->mailpath);   // the next try takes it again
      continue;
    }
    switch (r) {
      case sr_sent: fwdproc_reply('+'); break;
      case sr_refused: fwdproc_reply('-'); break;
      case sr_rejected: fwdproc_reply('R'); break;
      case sr_later: result = er_kept; break;
      case sr_linkerror: result = er_linkerror; break;
      default: markfwd(); break;   // not for this partner, or its binary part failed again
    }
    break;
  }
  s_unlock(s->mailpath);
  return result;
}

int ascii_machine::fwdsendfile(bool& binary) {
  t_setfunc("fwdsendfile");
  session_t* s = current_session;
  std::FILE* f = s_fopen(s->mailpath, "lrb");
  if (!f || !fwd_scanheader(f, *fpara())) return sr_notforus;
  mailheader_t& h = s->mail;
  // a mail for a mailbox goes out under its semaphore: two sessions never send it both
  if (addrkind(h.at) == 1)
    while (!s_lock(s->mailpath))
      if (!t_delay(mailsema_retry_ms)) return sr_linkerror;
  f = s_fopen(s->mailpath, "lrb");
  if (!f) return sr_notforus;
  char line[header_line_max + 1];
  char fwdline[header_line_max + 1];
  if (mailfile_line(f, line, sizeof line) < 0 || mailfile_line(f, fwdline, sizeof fwdline) < 0 ||
      fwdline[0] == '*') {
    if (fwdline[0] == '*') trace(trace_report, "fwdsendfile", "erased %s>%s %s", h.from, h.to, s->call);
    s_fclose(f);
    return sr_notforus;
  }
  if (mailfile_line(f, line, sizeof line) < 0) {
    s_fclose(f);
    return sr_notforus;
  }
  char answer = fwdsendbefehl();
  bool sent = answer == 'O' || answer == 'H';
  if (sent && !readmail(f, binary)) answer = 0;
  s_fclose(f);
  if (!answer || (!sent && !std::strchr("ELNR", answer))) return sr_linkerror;
  char prompt[fwd_protoline_max + 1];
  int w = waitfwdprompt(prompt);
  if (w == 2 && binary) {
    trace(trace_log, "fwds", "AutoBIN CRC failure %s>%s @%s", h.from, h.to, h.at);
    return sr_binfailed;
  }
  if (w == 0) return sr_linkerror;
  if (sent) return sr_sent;
  return answer == 'R' ? sr_rejected : answer == 'L' ? sr_later : sr_refused;
}

// The offer line of the session's mail; the partner's answer letter, 0
// when the link is gone.
char ascii_machine::fwdsendbefehl() {
  t_setfunc("fwdsendbefehl");
  session_t* s = current_session;
  const mailheader_t& h = s->mail;
  char status[160];
  std::snprintf(status, sizeof status, "%s < %s @%s%s%s $%s", h.to, h.from, h.at, h.fwdfrom[0] ? " ~" : "",
                h.fwdfrom, h.bid);
  t_setcmd(status);
  char type = h.flags[fl_type];
  if (type == 'A' && !partner_has('A')) type = 'P';
  char line[160];
  std::snprintf(line, sizeof line, "S%c %.*s", type, partner_has('D') ? to_max : 6, h.to);
  bool to_partner = s->personal && !strcasecmp(callpart(h.at), s->call);
  if (h.at[0] && s->sendmode == 1 && !to_partner)
    std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), " @ %s", h.at);
  std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), " < %s $%s", h.from, h.bid);
  if (h.ltrequest && partner_has('D'))
    std::snprintf(line + std::strlen(line), sizeof line - std::strlen(line), " # %u",
                  static_cast<unsigned>(h.ltrequest));
  putfwdline(line);
  putflush();
  trace(trace_report, s->call, ">%s", line);
  for (;;) {
    char answer[answer_line_max + 1];
    getfwdline(answer, answer_line_max);
    if (link_lost()) return 0;
    std::size_t n = std::strlen(answer);
    if (n && answer[n - 1] != '>') return static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
  }
}

// readmail: the subject and the text of the open mail file f (read up to its
// subject line) to the partner; the binary part by the AutoBIN sender. False
// when the link went away.
bool ascii_machine::readmail(std::FILE* f, bool& binary) {
  t_setfunc("readmail");
  session_t* s = current_session;
  mailheader_t& h = s->mail;
  char subject[header_line_max + 1];
  long at = std::ftell(f);
  long n = mailfile_line(f, subject, sizeof subject);
  if (n < 0) subject[0] = 0;
  at += n < 0 ? 0 : n;
  rtrim(subject);
  putfwdline(subject);
  if (fwdstate().sid.peertype == peer_thebox) putflush();
  fwdtrace('-', "---- ", "[text file]");
  s->job = job_fwdsend_mail;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (h.binoffset > 0 && at == h.binoffset) {
      std::fseek(f, at, SEEK_SET);
      sendbin(f);
      binary = true;
      break;
    }
    at++;
    if (c == '\r' || c == ctrl_z) continue;   // a Ctrl-Z would end the mail at the partner
    putch(c);
    if (c == '\n') {
      t_timeout(m.fwdtimeout);
      t_yield(y_slice);
      if (link_lost()) return false;
    }
  }
  if (h.flags[fl_type] != 'B') {
    if (static_cast<unsigned char>(h.flags[fl_prop]) < prop_max) h.flags[fl_prop]++;
    writemailflags();
  }
  if (!binary) putf("%c\n", ctrl_z);
  putflush();
  s->job = job_fwdsend;
  s->sentcount++;
  return !link_lost();
}

bool ascii_machine::await_prompts(int n) {
  char line[fwd_protoline_max + 1];
  for (; n > 0; n--)
    if (!waitfwdprompt(line)) return false;
  return true;
}

// scan_emfile: the erase and home-box lines of fwd/m_<call>.vrn, each
// offered with its text up to Ctrl-Z, up to em_pipeline of them before their
// prompts are awaited; every line read is marked done with a blank over its
// first character.
int ascii_machine::scan_emfile() {
  t_setfunc("scan_emfile");
  session_t* s = current_session;
  fwdpartner* p = fpara();
  p->pending = 0;
  char name[64];
  queuename('m', s->call, name, sizeof name);
  const sid_t& sid = fwdstate().sid;
  bool thebox = sid.peertype == peer_thebox;
  if (thebox && sid.peerversion < thebox_em_version) return pr_done;   // it takes none
  bool option_e = has(fwdstate().partneroptions, 'E');
  long pos = 0;
  int outstanding = 0;
  bool to_end = true, sent = false;
  for (;;) {
    std::FILE* f = s_fopen(name, "srt");
    if (!f) {
      if (!pos) return pr_done;
      to_end = false;   // deleted meanwhile
      break;
    }
    std::fseek(f, pos, SEEK_SET);
    long start = pos;
    char line[em_read_max + 1];
    bool got = readline_bounded(f, line, sizeof line) >= 0;
    pos = std::ftell(f);
    s_fclose(f);
    if (!got) break;
    if (static_cast<unsigned char>(line[0]) <= ' ') continue;
    long length = pos - start;
    if (length >= emline_min && length <= emline_max) {
      rtrim(line);
      t_setcmd(line);
      std::string text = line;
      if (thebox && text[0] == 'M') {
        std::size_t dot = text.find('.');
        if (dot != std::string::npos) text.erase(dot, text.find(' ', dot) - dot);
      }
      if (option_e) {
        // the title after the BID stands on a line of its own
        std::size_t bid = text.find(" $");
        std::size_t end = bid == std::string::npos ? bid : text.find(' ', bid + 2);
        if (end != std::string::npos) text[end] = '\n';
        putf("S %s\n\n", text.c_str());
      } else {
        putf("S %s \n", text.c_str());
      }
      putf("%c\n", ctrl_z);
      fwdtrace('S', line);
      sent = true;
      bool wait = outstanding > em_pipeline || thebox || option_e;
      outstanding++;
      if (wait) {
        putflush();
        if (!await_prompts(outstanding)) return pr_linkerror;
        outstanding = 0;
      }
    }
    if (std::FILE* w = s_fopen(name, "sr+b")) {
      std::fseek(w, start, SEEK_SET);
      std::fputc(' ', w);
      s_fclose(w);
    }
    if (p->pending) {
      to_end = false;
      break;
    }
  }
  putflush();
  if (outstanding && !await_prompts(outstanding)) return pr_linkerror;
  // lines appended while the prompts were awaited keep the file
  if (to_end && filesize(name) == pos) s_unlink(name);
  return sent ? pr_sent : pr_done;
}

// ---- the receiving turn -----------------------------------------------------

int ascii_machine::fwdcmd() {
  t_setfunc("fwdcmd");
  session_t* s = current_session;
  s->job = job_fwdrecv;
  char line[fwd_protoline_max + 1];
  getfwdline(line, fwd_protoline_max);
  if (link_lost()) return cr_end;
  const char* p = line;
  while (*p == ' ') p++;
  if (!*p) return cr_next;
  trace(trace_report, s->call, "%s", p);
  t_setcmd(p);
  if (*p == '[') return cr_next;
  if (*p == '*') return cr_end;
  char word[8];
  const char* rest = getword(p, word, sizeof word - 1);
  const ascii_command* c = find_command(word);
  if (!c) return cr_syntax;
  if (c->action == ca_handover) return cr_handover;
  if (c->action == ca_prompt) return ++prompts_ > stray_prompts_max ? cr_syntax : cr_next;
  s->job = job_fwdrecv_mail;
  s->mail.flags[fl_type] = c->type;
  if (!mbsend(rest, 0) && special_mail()) {
    // the sender sends the text of an erase or home-box line without waiting
    // for the answer: a refused one is read to its Ctrl-Z all the same
    char text[fwd_protoline_max + 1];
    do {
      getfwdline(text, fwd_protoline_max);
    } while (!std::strchr(text, ctrl_z) && !link_lost());
  }
  s->job = job_fwdrecv;
  prompts_ = 0;
  return cr_next;
}

// ---- the machine ------------------------------------------------------------

void ascii_machine::run() {
  t_setfunc("ascii_fwdmachine");
  session_t* s = current_session;
  ascii_state state = outgoing_ ? ascii_state::send : ascii_state::pro;
  while (state != ascii_state::end) {
    t_setcmd(state_names[static_cast<int>(state)]);
    switch (state) {
      case ascii_state::send: {
        int r = fwdputfiles();
        if (r == pr_done) {
          rounds_ = 0;
          state = ascii_state::delay;
        } else if (r == pr_sent || r == pr_interrupted) {
          sent_ = true;
        } else {
          putfwdline(r == pr_busy ? "***send_2connects" : "***send_error");
          state = ascii_state::end;
        }
        break;
      }
      case ascii_state::delay:
        s->job = job_fwdsend;
        if (done_ || link_lost()) {
          state = done_ ? ascii_state::done : ascii_state::end;
          break;
        }
        if (s->sendmode == 2) done_ = true;
        if (due()) {
          state = ascii_state::send;
          break;
        }
        if (sent_ && s->sendmode == 1) {
          t_timeout(m.fwdtimeout);   // our own wait: the partner is not silent
          t_delay(linger_ms);
          if (++rounds_ < linger_rounds) break;
        }
        if (!outgoing_ || t_callactive(s->call, job_fwdrecv, 0) || t_callactive(s->call, job_fwdrecv_mail, 0)) {
          state = ascii_state::done;
        } else {
          putfwdline("F>");
          putflush();
          state = ascii_state::rec;
        }
        break;
      case ascii_state::rec: {
        int r = fwdcmd();
        if (r == cr_next) {
          state = ascii_state::pro;
        } else if (r == cr_handover) {
          rounds_ = 0;
          state = ascii_state::delay;
        } else {
          if (r == cr_syntax) putfwdline("***syntax_error");
          state = ascii_state::end;
        }
        break;
      }
      case ascii_state::pro:
        putfwdline(">");
        putflush();
        state = ascii_state::rec;
        break;
      case ascii_state::done:
        putfwdline("***done");
        state = ascii_state::end;
        break;
      case ascii_state::end: break;
    }
    t_delay(step_ms);
  }
  putflush();
  t_delay(end_ms);
}

}  // namespace

void ascii_fwdmachine(bool outgoing) {
  ascii_machine machine(outgoing);
  machine.run();
}
