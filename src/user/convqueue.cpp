// The conversation message queue of every session: mbtalk splits a text into
// pieces and hands them to the receiving sessions, convin appends one block
// (owned by the receiving task), convshow delivers the blocks of the current
// session, convreport tells the sender; a line for a session from the kernel
// (time-out notices) and the shutdown notice.
#include "user/convqueue.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "config/messages.h"
#include "util/strings.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "kernel/trace.h"
#include "link/terminal.h"

namespace {

constexpr int header_limit = 69;     // shorter texts share the line with the header
constexpr int cut_search = 79;       // a long text is cut at the last blank up to here

// A copy of the text, upper case.
void upper_copy(char* out, std::size_t size, const char* in) {
  std::snprintf(out, size, "%s", in);
  upper_case(out);
}

conv_block* queue_of(const session_t* s) { return static_cast<conv_block*>(s->convqueue); }

// Appends a ready block text.
int append(int task, session_t* s, const char* text) {
  int waiting = convcount(s);
  if (waiting >= conv_queue_max) return waiting + 1;
  auto* b = static_cast<conv_block*>(t_malloc(sizeof(conv_block), "conv"));
  if (!b) return waiting + 1;
  if (task != current_id) t_settaskid(b, task);
  b->next = nullptr;
  std::snprintf(b->text, sizeof b->text, "%s", text);
  conv_block** tail = reinterpret_cast<conv_block**>(&s->convqueue);
  while (*tail) tail = &(*tail)->next;
  *tail = b;
  t_input_arrived(task);   // an idle command loop shows it at once
  return waiting + 1;
}

int task_of_session(const session_t* s) {
  for (int i = 0; i < task_slots; i++)
    if (task_table[i] && task_table[i]->session == s) return i;
  return -1;
}

}  // namespace

void conv_message(session_t* s, const char* from, const char* text) {
  int id = task_of_session(s);
  if (id >= 0) convin(id, s, from, text, 1);
}

void conv_shutdown() { mbtalk("SYSTEM", "ALL", "Mailbox shutdown."); }

int convcount(const session_t* s) {
  int n = 0;
  for (const conv_block* b = queue_of(s); b; b = b->next) n++;
  return n;
}

int convin(int task, session_t* s, const char* from, const char* text, int withheader) {
  t_setfunc("convin");
  if (!s || task < 0) return 0;
  char body[conv_block_max + 1];
  std::snprintf(body, sizeof body, "%s", text);
  std::size_t n = std::strlen(body);
  while (n && (body[n - 1] == '\n' || body[n - 1] == '\r')) body[--n] = 0;
  char block[conv_block_max + 1];
  if (!withheader)
    std::snprintf(block, sizeof block, "%s", body);
  else if (static_cast<int>(n) < header_limit)
    std::snprintf(block, sizeof block, "*%s*: %s", from, body);
  else
    std::snprintf(block, sizeof block, "*%s*:\n%s", from, body);
  return append(task, s, block);
}

int convmail(int task, session_t* s, const char* board, unsigned number) {
  char block[conv_block_max + 1];
  std::snprintf(block, sizeof block, "*%c   %.60s %u", conv_mail_mark, board, number);
  return append(task, s, block);
}

int mbtalk(const char* from, const char* to, const char* text) {
  char sender[call_size], target[call_size];
  upper_copy(sender, sizeof sender, from);
  upper_copy(target, sizeof target, to);
  bool all = !std::strcmp(target, "ALL");
  int result = 0;
  bool first = true;
  const char* rest = text;
  do {
    std::size_t len = std::strlen(rest);
    std::size_t cut = len;
    std::size_t skip = 0;
    if (len > conv_piece_max) {
      cut = cut_search;
      for (std::size_t i = cut_search; i > 0; i--)
        if (rest[i - 1] == ' ') {
          cut = i - 1;
          skip = 1;
          break;
        }
    }
    char piece[conv_piece_max + 1];
    std::snprintf(piece, sizeof piece, "%.*s", static_cast<int>(cut), rest);
    for (int i = 0; i < task_slots; i++) {
      tcb_t* t = task_table[i];
      if (!t || !t->session || i == current_id) continue;
      if (all || !std::strcmp(t->session->call, target))
        result = convin(i, t->session, sender, piece, first);
    }
    first = false;
    rest += cut + skip;
  } while (*rest);
  return result;
}

int convshow(int linefirst) {
  session_t* s = own_session();
  if (!s || !s->convqueue) return 0;
  bool first = true;
  while (conv_block* b = queue_of(s)) {
    s->convqueue = b->next;
    if (first && linefirst) putf("\n");
    first = false;
    if (b->text[1] == conv_mail_mark && std::strlen(b->text) > 5) {
      char board[64] = "";
      unsigned number = 0;
      std::sscanf(b->text + 5, "%63s %u", board, &number);
      putf("*SYSTEM*: ");
      putf(ms(text_mail_notice), board, number);
      putf("\n");
      std::snprintf(s->curboard, sizeof s->curboard, "%s", board);
    } else {
      putf("%s\n", b->text);
    }
    t_free(b);
  }
  return 1;
}

void convreport(int result, const char* name) {
  char who[call_size];
  upper_copy(who, sizeof who, name);
  if (result == 0)
    putf("*** %s: user not logged on.\n", who);
  else if (result == 10 || result == 15)
    putf("*** %s: %d lines pending.\n", who, result);
  else if (result > conv_queue_max)
    putf("*** %s: too many lines pending.\n", who);
}
