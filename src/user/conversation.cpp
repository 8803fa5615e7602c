// Conversation mode and the one-line conversation commands (TALK, WRITE,
// MSG, CONVERS, CHAT): the target's check, one line sent through the
// session queues (user/convqueue), and the loop of conversation mode that
// shows what arrives, sends what is typed and takes the slash commands and
// the "!" escape. The loop waits visibly: 152 ms between its passes, woken
// early by input.
#include "user/conversation.h"
#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "link/terminal.h"
#include "user/cmdmode.h"
#include "user/convqueue.h"
#include "util/callsign.h"
#include "util/strings.h"

namespace {

constexpr unsigned pass_ms = 152;
constexpr const char* slash_help = "/Quit /Bye /User /Who /Talk /Msg /Chat /Send !<cmd>\n";

// A session runs for the callsign (other than this one), or it is ALL.
bool reachable(const char* target) { return !std::strcmp(target, "ALL") || t_callactive(target, 0, 0); }

void not_logged_on(const char* target) { putf("*** %s: user not logged on.\n", target); }

// Upper-cases the first word of text into target (at most a callsign) and
// returns the rest after the blanks.
char* take_target(char* text, char* target) {
  char word[conv_line_max + 1];
  char* rest = getword(text, word, conv_line_max);
  copy_cut(target, call_size, word);
  upper_case(target);
  return rest;
}

void enter(const char* word, const char* target) {
  putf(ms(text_convers_mode), word, target);
  char command[64];
  std::snprintf(command, sizeof command, "%s %s", word, target);
  t_setcmd(command);
  current_session->job = job_convers;
}

// A slash line of conversation mode; false when the user leaves.
bool slash_command(char* line, const char* word, char* target) {
  char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[1])));
  switch (letter) {
    case 'B':
    case 'Q':
      putf(ms(text_convers_ended), word);
      return false;
    case 'C':
    case 'M':
    case 'S':
    case 'T': {
      char other[call_size];
      char* text = take_target(line + 2, other);
      if (!*other) {
        putf(ms(text_convers_mode), word, target);
      } else if (*text) {
        convreport(mbtalk(current_session->call, other, text), other);
      } else if (reachable(other)) {
        copy_cut(target, call_size, other);
        enter(word, target);
      } else {
        not_logged_on(other);
      }
      return true;
    }
    case 'U':
    case 'W': showusers(1); return true;
    default: putf("%s", slash_help); return true;
  }
}

}  // namespace

void convers(char* argument, const char* word) {
  t_setfunc("convers");
  session_t* s = current_session;
  char target[call_size];
  char* text = take_target(argument, target);
  s->job = job_convers;
  if (!reachable(target)) {
    if (callvalid(target)) not_logged_on(target);
    else putf(ms(text_convers_no_target), word);
    return;
  }
  if (*text) {
    convreport(mbtalk(s->call, target, text), word);
    return;
  }
  enter(word, target);
  char line[conv_line_max + 1];
  bool continued = false;   // the piece before ended inside its line
  while (!s->quit && s->call[0]) {
    convshow(0);
    if (inputready()) {
      // a longer line arrives in pieces: the rest of a line is text for the
      // target, never a command or a slash line
      readline(line, conv_line_max, 0);
      std::size_t n = std::strlen(line);
      bool cut = n && line[n - 1] != '\n';
      rtrim(line);
      if (!continued && line[0] == '!') {
        cmdmode(line + 1, 0);
        enter(word, target);
      } else if (!continued && line[0] == '/') {
        if (!slash_command(line, word, target)) break;
      } else if (*line) {
        convreport(mbtalk(s->call, target, line), word);
      }
      continued = cut;
    }
    putflush();
    t_timeout(m.usrtimeout);
    t_delay_input(pass_ms);
  }
}
