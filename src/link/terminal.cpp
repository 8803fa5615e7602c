// Terminal input and output of the current task over its device (kinds 0
// none, 1 console window, 3 link channel, 5 file): formatted output, paging,
// stop and quit requests, HTML entities, line ends, packet-length framing,
// byte counters, the monitor copy, redirection, and what the kernel reaches
// of the terminal (captured output, byte input, task end, the monitor's test).
#include "link/terminal.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include "kernel/clock.h"
#include "kernel/files.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/terminal_out.h"
#include "kernel/trace.h"
#include "link/hooks.h"
#include "link/link.h"
#include "util/strings.h"

namespace {

constexpr int page_answer_max = 3, yesno_answer_max = 4;
constexpr int rest_piece_max = 256;   // characters of one read of a dropped rest
constexpr unsigned no_device_wait_ms = 341;

const char* text(msg_text number) {
  const char* t = link_hooks.text ? link_hooks.text(number) : nullptr;
  return t ? t : "";
}

tcb_t* task() { return current_id >= 0 ? current_tcb : nullptr; }

void put_text(const char* s) {
  while (*s) putch(static_cast<unsigned char>(*s++));
}

const char* html_entity(int c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case 129: return "&uuml;";
    case 132: return "&auml;";
    case 142: return "&Auml;";
    case 148: return "&ouml;";
    case 153: return "&Ouml;";
    case 154: return "&Uuml;";
    case 225: return "&szlig;";
    default: return nullptr;
  }
}

// A line end with a session: count the line, prompt when the page is full,
// and take a CR typed meanwhile as the request to stop the output.
void line_end(tcb_t* t, session_t* s) {
  int lines = link_hooks.pagelength ? link_hooks.pagelength(s) : 0;
  // a page prompt only on a terminal: never into a redirection file
  bool terminal = t->output_kind == io_window || t->output_kind == io_link;
  if (lines <= 0 || s->nopage || !terminal || s->pagelines + 1 < lines) {
    if (lines > 0 && !s->nopage && terminal) s->pagelines++;
    if (!s->stop && inputready() == 13) s->stop = 1;
    return;
  }
  put_text("+?>");
  char answer[page_answer_max + 1];
  readline_whole(answer, page_answer_max);
  s->pagelines = 0;
  switch (std::toupper(static_cast<unsigned char>(answer[0]))) {
    case 0:
    case ' ': break;
    case 'B':
    case 'Q': s->stop++; s->quit = 1; break;
    case 'C': s->nopage = 1; break;
    default: s->stop++; break;
  }
}

void frame_count(session_t* s, int ch) {
  if (!s) return;
  int p = link_hooks.paclen ? link_hooks.paclen(s) : 0;
  if (p <= 0) p = m.paclen;
  if (p > 0 && ++s->framecount >= p) link_flush(ch);
}

// Step 5 of putch (with the line end of a link channel when text is true).
void device_put(tcb_t* t, session_t* s, int c, bool text) {
  if (t->monitor) monitor_put(t, 'O', static_cast<unsigned char>(c));
  switch (t->output_kind) {
    case io_window:
      if (link_hooks.window && t->window) link_hooks.window->put(t->window, c);
      break;
    case io_link:
      if (text && c == '\n') {
        link_putc(t->port, '\r');
        if (link_crlf_line_ends(t->port)) {
          frame_count(s, t->port);
          link_putc(t->port, '\n');
        }
      } else {
        link_putc(t->port, c);
      }
      frame_count(s, t->port);
      break;
    case io_file:
      if (s && s->outfile) std::fputc(c, s->outfile);
      break;
    default: break;
  }
  if (s) s->txbytes++;
}

// putch for the current task t with its session s (c in 0 to 255).
inline void put_char(tcb_t* t, session_t* s, int c) {
  if (c == '\r') return;
  if (s) {
    if (c == '\n') line_end(t, s);
    if (s->htmlmode == 2) {
      const char* entity = html_entity(c);
      if (entity) {
        put_text(entity);
        return;
      }
    }
  }
  device_put(t, s, c, true);
}

void count_input(tcb_t* t, int c) {
  if (t->monitor) monitor_put(t, 'I', static_cast<unsigned char>(c));
  if (t->session) t->session->rxbytes++;
}

int wait_key(tcb_t* t) {
  for (;;) {
    int k = t_getkey(t);
    if (k >= 0) return k & 0xFF;
    if (!t_yield(y_key) && t->key_head == t->key_tail) return 0;
  }
}

void end_output_redirection(tcb_t* t, session_t* s) {
  if (s->outfile) s_fclose(s->outfile);
  s->outfile = nullptr;
  t->input_kind = s->savedin;
  t->output_kind = s->savedout;
}

void window_line(tcb_t* t, char* buffer, int n, bool no_line_end) {
  int limit = no_line_end ? n : n - 1;
  buffer[0] = 0;
  if (!link_hooks.window || !t->window || limit < 0) {
    t_delay(no_device_wait_ms);   // no keyboard: do not spin
    return;
  }
  int len = link_hooks.window->edit_line(t->window, buffer, limit);
  if (len < 0) len = 0;
  if (len > limit) len = limit;
  buffer[len] = 0;
  put_text(buffer);
  putch('\n');
  if (!no_line_end) {
    buffer[len++] = '\n';
    buffer[len] = 0;
  }
}

// Link line input: LF and NUL are skipped (on TCP channels an LF that does
// not follow a CR ends the line); CR ends the line; after n characters the
// line ends and the rest follows as the next line.
void link_line(tcb_t* t, char* buffer, int n, bool semicolon_ends, bool no_line_end) {
  int ch = t->port;
  const channel_t* c = ch >= 1 && ch <= last_channel ? &channels[ch] : nullptr;
  if (c && c->pending && !link_inputready(ch)) link_flush(ch);
  bool lf_ends = link_lf_ends_lines(ch);
  int len = 0;
  while (len < n) {
    ch = t->port;   // a detached task reads no channel any more
    bool after_cr = ch >= 1 && ch <= last_channel && channels[ch].after_cr;
    int b = link_getc(ch);
    if (b == '\n' && (!lf_ends || after_cr)) continue;
    if (b == 0) continue;
    if (b == ';' && semicolon_ends) break;
    if (b == '\r' || b == '\n') {
      if (!no_line_end) buffer[len++] = '\n';
      if (b == '\r' && ch >= 1 && ch <= last_channel) channels[ch].line_cr = true;
      break;
    }
    buffer[len++] = static_cast<char>(b);
  }
  buffer[len] = 0;
}

void file_line(tcb_t* t, session_t* s, char* buffer, int n, bool no_line_end) {
  buffer[0] = 0;
  if (!s || !s->infile || n < 1) return;
  for (;;) {
    if (!std::fgets(buffer, n + 1, s->infile)) {
      s_fclose(s->infile);
      s->infile = nullptr;
      t->input_kind = s->savedin;
      buffer[0] = 0;
      return;
    }
    t_yield(y_slice);
    if (buffer[0]) break;
  }
  std::size_t len = std::strlen(buffer);
  if (len >= 2 && buffer[len - 2] == '\r' && buffer[len - 1] == '\n') {
    buffer[len - 2] = '\n';
    buffer[--len] = 0;
  }
  if (no_line_end && len && buffer[len - 1] == '\n') buffer[--len] = 0;
}

}  // namespace

void terminal_send_file(const char* path) {
  FILE* f = s_fopen(path, "sr");
  if (!f) return;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    putch(c);
    if (c == '\n') {
      if (current_session && current_session->stop) break;
      t_yield(y_slice);
    }
  }
  s_fclose(f);
}

int terminal_getc_nowait() {
  tcb_t* t = task();
  if (!t) return -1;
  int c = -1;
  switch (t->input_kind) {
    case io_link: c = link_getc_nowait(t->port); break;
    case io_window: {
      int k = t_getkey(t);
      c = k < 0 ? -1 : k & 0xFF;
      break;
    }
    case io_file:
      if (t->session && t->session->infile) c = std::fgetc(t->session->infile);
      if (c == EOF) c = -1;
      break;
    default: break;
  }
  if (c >= 0) count_input(t, c);
  return c;
}

void terminal_io_end(tcb_t* t) {
  if (!t->session) return;
  t->session->infile = nullptr;   // the file layer closes the task's files
  t->session->outfile = nullptr;
}

int terminal_input_waiting() { return inputready() != 0; }

void vputf(const char* format, va_list args) {
  if (!task()) {   // outside the tasks (start-up, main loop): standard output
    std::vprintf(format, args);
    return;
  }
  char buffer[putf_max + 1];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // A longer output is still written whole (from a buffer of its size) and
  // reported: one output too long for the buffer must not end the mailbox.
  std::string longer;
  const char* text = buffer;
  if (n > putf_max) {
    trace(trace_serious, "putf", "long %.80s", buffer);
    longer.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(longer.data(), longer.size(), format, again);
    text = longer.c_str();
  }
  va_end(again);
  tcb_t* t = task();
  for (int i = 0; i < n; i++) put_char(t, t->session, static_cast<unsigned char>(text[i]));
}

void putf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vputf(format, args);
  va_end(args);
}

void putch(int c) {
  if (tcb_t* t = task()) put_char(t, t->session, c & 0xFF);
}

void putbyte(int c) {
  tcb_t* t = task();
  if (t) device_put(t, t->session, c & 0xFF, false);
}

int getch() {
  tcb_t* t = task();
  if (!t) return 0;
  int c;
  switch (t->input_kind) {
    case io_window: c = wait_key(t); break;
    case io_link: c = link_getc(t->port); break;
    case io_file:
      c = t->session && t->session->infile ? std::fgetc(t->session->infile) : EOF;
      if (c == EOF) return -1;
      break;
    default: return 0;
  }
  count_input(t, c);
  return c;
}

int readline(char* buffer, int max, int flags) {
  buffer[0] = 0;
  tcb_t* t = task();
  if (!t) return 1;
  session_t* s = t->session;
  int n = max < 0 ? -max : max;
  bool no_line_end = flags & 1;
  if (s) {
    s->pagelines = 0;
    s->stop = 0;
  }
  t_unlock(1);
  switch (t->input_kind) {
    case io_none:
      if (s && t->output_kind == io_file) end_output_redirection(t, s);
      t_yield(y_slice);   // a loop reading nothing must not hold the processor
      break;
    case io_window: window_line(t, buffer, n, no_line_end); break;
    case io_link: link_line(t, buffer, n, max < 0 && no_line_end, no_line_end); break;
    case io_file: file_line(t, s, buffer, n, no_line_end); break;
    default: break;
  }
  std::size_t len = std::strlen(buffer);
  if (s) s->rxbytes += len + 1;
  t->last_input = wallclock();
  if (t->monitor) {
    for (std::size_t i = 0; i < len; i++) monitor_put(t, 'I', static_cast<unsigned char>(buffer[i]));
    monitor_put(t, 'I', '\n');
  }
  return 1;
}

int readline_whole(char* buffer, int max) {
  // read with the line end, so that a line cut at the limit shows
  std::string line(static_cast<std::size_t>(max) + 2, '\0');
  readline(line.data(), max + 1, 0);
  std::size_t n = std::strlen(line.c_str());
  bool ended = n && line[n - 1] == '\n';
  if (ended) n--;
  char rest[rest_piece_max + 1];
  while (n && !ended) {
    readline(rest, rest_piece_max, 0);
    std::size_t r = std::strlen(rest);
    ended = !r || rest[r - 1] == '\n';   // an ended input ends the line too
  }
  if (n > static_cast<std::size_t>(max)) n = static_cast<std::size_t>(max);
  std::memcpy(buffer, line.data(), n);
  buffer[n] = 0;
  // the line may be a password
  secret_wipe(line.data(), line.size());
  secret_wipe(rest, sizeof rest);
  return ended || n ? 1 : 0;
}

int inputready() {
  tcb_t* t = task();
  if (!t) return 0;
  switch (t->input_kind) {
    case io_none:
    case io_file: return 1;
    case io_window: {
      if (t->key_head == t->key_tail) return 0;
      int k = t->key_ring[t->key_tail];
      return (k & 0xFF) ? (k & 0xFF) : (k >> 8);
    }
    case io_link: return link_inputready(t->port);
    default: return 0;
  }
}

int outputready() {
  tcb_t* t = task();
  if (!t) return 0;
  switch (t->input_kind) {
    case io_window:
    case io_file: return 1;
    case io_link: return link_outputready(t->port);
    default: return 0;
  }
}

void putflush() {
  tcb_t* t = task();
  if (!t) return;
  // the device of the input kind; output redirected elsewhere is flushed too
  if ((t->input_kind == io_window || t->output_kind == io_window) && link_hooks.window &&
      t->window)
    link_hooks.window->flush(t->window);
  if (t->input_kind == io_link || t->output_kind == io_link) link_flush(t->port);
}

int outbreak() {
  t_yield(y_slice);
  session_t* s = task() ? current_session : nullptr;
  if (!s) return 0;
  if (s->stop == 0 && inputready() == 13) s->stop = 1;
  if (s->stop == 1) {
    put_text(text(text_output_stopped));
    s->stop = 2;
  }
  return s->stop;
}

void hide_input(bool hidden) {
  tcb_t* t = task();
  if (t && t->output_kind == io_link) link_hide_input(t->port, hidden);
}

int askyesno(const char* argument) {
  const char* question = text(text_yes_no);
  putf(question, argument);
  // the question's text may be unloaded during the wait for the answer
  const char* paren = std::strchr(question, '(');
  int yes = paren ? std::toupper(static_cast<unsigned char>(paren[1])) : 0;
  char answer[yesno_answer_max + 1];
  readline_whole(answer, yesno_answer_max);
  putch('\n');
  int c = std::toupper(static_cast<unsigned char>(answer[0]));
  if (c == 'Y' || c == 'J' || c == 'O' || (yes && c == yes)) return 1;
  if (c == 'N') return 0;
  return -1;
}

int redirect_output(const char* path, const char* mode) {
  tcb_t* t = task();
  session_t* s = t ? t->session : nullptr;
  if (!s || s->outfile) return 0;
  FILE* f = s_fopen(path, mode);
  if (!f) return 0;
  if (!s->infile) s->savedin = t->input_kind;   // an input redirection keeps its own
  s->savedout = t->output_kind;
  s->outfile = f;
  t->output_kind = io_file;
  return 1;
}

void redirect_output_end() {
  tcb_t* t = task();
  session_t* s = t ? t->session : nullptr;
  if (!s || !s->outfile) return;
  putflush();
  s_fclose(s->outfile);
  s->outfile = nullptr;
  t->output_kind = s->savedout;
}

int redirect_input(const char* path) {
  tcb_t* t = task();
  session_t* s = t ? t->session : nullptr;
  if (!s || s->infile) return 0;
  FILE* f = s_fopen(path, "sr");
  if (!f) return 0;
  s->savedin = t->input_kind;
  if (!s->outfile) s->savedout = t->output_kind;   // an output redirection keeps its own
  s->infile = f;
  t->input_kind = io_file;
  return 1;
}

void end_input_redirection() {
  tcb_t* t = task();
  session_t* s = t ? t->session : nullptr;
  if (!s || !s->infile) return;
  s_fclose(s->infile);
  s->infile = nullptr;
  t->input_kind = s->savedin;
}
