// TELL and PING requests, and the tasks that answer them. A request's
// sender is only what the mail claims, so an answer runs with a normal
// user's rights in the restricted command set of remote requests (no sysop
// rights, nothing that sends, erases or changes settings), and it goes to the
// sender's home mailbox where that is known here: a forged request cannot
// have someone's mails read out to another mailbox.
#include "user/tell.h"
#include <strings.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include "config/messages.h"
#include "forward/hadr.h"
#include "forward/routing.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"
#include "store/boards.h"
#include "store/erase.h"
#include "store/header.h"
#include "user/cmdmode.h"
#include "user/login.h"
#include "user/userdb.h"
#include "util/callsign.h"
#include "util/mailname.h"
#include "util/strings.h"
#include "util/time.h"

namespace {

constexpr int box_max = 39;           // characters of a mailbox address
constexpr int line_max = 255;

// The mailbox where answers to the session's user go: his own home mailbox
// when he set it, else this mailbox.
std::string answer_box() {
  user_t* u = session_user(current_session);
  return u->mybbsok && u->mybbs[0] ? std::string(u->mybbs) : std::string(m.boxcall);
}

// Known in the address database, and a mail to `to` there can be routed.
bool reachable(const char* box, const char* to) {
  hadr_t rec;
  if (!find_hadr(box, rec, 0)) return false;
  session_t* s = current_session;
  mailheader_t saved = s->mail;
  copy_cut(s->mail.at, sizeof s->mail.at, box);
  s->mail.fwdlist[0] = 0;
  int route = weiterleiten(0, to);
  s->mail = saved;
  return route == route_forward;
}

void request_stored(const char* box) {
  putf(ms(text_lines_to), 2, box);
  putf(" ");
  putf("%s", ms(text_stored));
}

// The stored request: sender, addresses and subject from the session's mail.
struct request {
  char from[call_size] = "";
  char to[call_size] = "";
  char at[box_max + 1] = "";
  char type = 'P';
  std::string subject;
  std::FILE* f = nullptr;
};

bool open_request(request& r) {
  session_t* s = current_session;
  r.f = s_fopen(s->mailpath, "sr");
  if (!r.f) return false;
  char line[line_max + 1];
  if (mailfile_line(r.f, line, sizeof line) < 0) return false;
  mbsend_parse(line, parse_stored);
  copy_cut(r.from, sizeof r.from, s->mail.from);
  copy_cut(r.to, sizeof r.to, s->mail.to);
  copy_cut(r.at, sizeof r.at, s->mail.at);
  r.type = s->mail.flags[fl_type] ? s->mail.flags[fl_type] : 'P';
  for (int i = 0; i < 3; i++)
    if (mailfile_line(r.f, line, sizeof line) < 0) return false;
  r.subject = line;
  return callvalid(r.from) != 0;
}

std::string answer_name() { return temp_mailname(".imp"); }

// A command without control bytes: it becomes a subject line (of the
// request, and of the answer that shows it), where they would reach every
// reader's terminal.
std::string without_control(std::string text) {
  std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < ' ' || c == 0x7f; });
  return text;
}

// Where an answer goes: the sender's home mailbox known here wins over the
// one the request names (which anybody may write into a forged request).
std::string answer_address(const char* from, const std::string& named) {
  user_t u;
  if (loaduser(from, &u, 0) && u.mybbs[0]) return u.mybbs;
  return named;
}

void finish_answer(std::FILE* answer, const std::string& name) {
  std::fputs("\nnnnn\nimpdel\n", answer);
  s_fclose(answer);
  start_import(name.c_str());
}

// The answering tasks: the request mail is the inherited session's.
void tell_answer(char*) {
  t_setfunc("tellresp");
  session_t* s = current_session;
  request r;
  bool ok = open_request(r);
  if (r.f) s_fclose(r.f);
  std::size_t at = r.subject.find('@');
  if (!ok || at == std::string::npos) return;
  std::string box = r.subject.substr(at + 1, box_max - 1), command = without_control(r.subject.substr(0, at));
  box = without_control(box.substr(0, box.find_first_of("\r\n")));
  std::size_t first = box.find_first_not_of(' ');
  box = first == std::string::npos ? "" : box.substr(first, box.find(' ', first) - first);
  box = answer_address(r.from, box);
  std::string name = answer_name(), output = name + ".out";
  std::FILE* answer = s_fopen(name.c_str(), "swt");
  if (!answer) {
    trace(trace_serious, "tellresp", "can't open %s\n", name.c_str());
    return;
  }
  std::fprintf(answer, "SP %s ", r.from);
  if (!box.empty()) std::fprintf(answer, "@%s", box.c_str());
  std::fprintf(answer, "\nTELL-Response de %s: %s\n%s\n", m.boxcall, command.c_str(), std::string(54, '-').c_str());
  markerased(erase_processed, 0);
  std::size_t end = command.find_last_not_of(' ');
  if (end != std::string::npos) {
    mblogin(r.from, lt_relogin, "TELL");
    if (redirect_output(output.c_str(), "sw")) {
      s->nopage = 1;
      s->sysop = 0;
      s->job = job_tell;
      cmdmode(command.c_str(), 0);
      putflush();
      s_fclose(s->outfile);
      s->outfile = nullptr;
    }
  }
  if (std::FILE* out = s_fopen(output.c_str(), "sr")) {
    char line[line_max + 1];
    int lines = 0;
    while (std::fgets(line, sizeof line, out)) {
      if (++lines > tell_answer_lines) {
        std::fprintf(answer, "\n %s\n", ms(text_output_stopped));
        break;
      }
      std::fputs(line, answer);
    }
    s_fclose(out);
  }
  s_unlink(output.c_str());
  finish_answer(answer, name);
}

void ping_answer(char*) {
  t_setfunc("pingresp");
  request r;
  bool ok = open_request(r);
  if (!ok) {
    if (r.f) s_fclose(r.f);
    return;
  }
  std::string box = answer_address(r.from, "");
  std::string name = answer_name();
  std::FILE* answer = s_fopen(name.c_str(), "swt");
  if (!answer) {
    trace(trace_serious, "pingresp", "can't open %s\n", name.c_str());
    s_fclose(r.f);
    return;
  }
  char when[time_text_size];
  formattime(std::time(nullptr) - localoffset(), style_long_date_time, when);   // the time in UTC
  std::fprintf(answer, "SP %s %s%s\nRe: * Ping server *\nPING for Varnuma\nPinged at %-19.19sz\n\n", r.from,
               box.empty() ? "" : "@", box.c_str(), when);
  std::fprintf(answer, "PING> S%c %s @ %s\n", r.type, r.to, r.at);
  char line[line_max + 1];
  mailfile_line(r.f, line, sizeof line);   // the empty line after the subject
  while (mailfile_line(r.f, line, sizeof line) >= 0) std::fprintf(answer, "PING> %s\n", line);
  s_fclose(r.f);
  markerased(erase_processed, 0);
  std::fputs("\nEnd of ping - I'm alive.\n", answer);
  finish_answer(answer, name);
}

// The remote mailbox word of a request: at most 39 characters, upper case.
const char* take_box(char* argument, char* box) {
  const char* rest = getword(argument, box, box_max);
  upper_case(box);
  return rest;
}

}  // namespace

void send_tell(char* argument) {
  t_setfunc("send_tell");
  if (!*argument) {
    putf("Syntax: TELL <bbs> <remote-command>\n");
    return;
  }
  char box[box_max + 1];
  std::string command = without_control(take_box(argument, box));
  if (command.empty()) {
    putf(ms(text_not_stored));
    return;
  }
  if (command.size() >= tell_command_max + 1) {
    putf(ms(text_command_long));
    return;
  }
  if (!reachable(box, "T")) {
    putf(ms(text_no_route_to), box);
    return;
  }
  upper_case(command.data());
  command = command.substr(0, command.find('@'));
  mkboard("/", "T", 1);
  char header[200];
  std::snprintf(header, sizeof header, "SP T @%s <%s\n%s  @ %s", box, current_session->call, command.c_str(),
                answer_box().c_str());
  genmail(header, "");
  request_stored(box);
}

void send_ping(char* argument) {
  t_setfunc("send_ping");
  if (!*argument) {
    putf("Syntax: PING <bbs>\n");
    return;
  }
  char box[box_max + 1];
  take_box(argument, box);
  if (!reachable(box, "PING")) {
    putf(ms(text_no_route_to), box);
    return;
  }
  mkboard("/", "PING", 1);
  char header[200];
  std::snprintf(header, sizeof header, "SP PING @%s <%s\n@ %s", box, current_session->call, answer_box().c_str());
  genmail(header, "");
  request_stored(box);
}

void tellresp() { t_start(tf_session | tf_inherit, 0, tell_answer, "tellresp"); }
void pingresp() { t_start(tf_session | tf_inherit, 0, ping_answer, "pingresp"); }
