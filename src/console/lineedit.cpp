// The line editor of windows and input windows: cursor keys, delete, clear,
// the history of the last 10 lines (60 characters, shared by all windows),
// and line input in a window, waiting for keys in the task's key ring.
#include <cstring>
#include "console/console_int.h"
#include "kernel/task.h"

namespace {

char history[history_entries][history_width];
int history_write = 0;      // next entry to write
int history_count = 0;

const char* history_entry(int index) {   // 1 = newest
  return history[(history_write - index + history_entries) % history_entries];
}

void load(line_edit_t& e, const char* text) {
  int n = static_cast<int>(std::strlen(text));
  if (n > e.max) n = e.max;
  std::memcpy(e.buffer, text, static_cast<std::size_t>(n));
  e.length = e.position = n;
}

int text_end(const line_edit_t& e) {     // after the last non-blank
  int n = e.length;
  while (n > 0 && e.buffer[n - 1] == ' ') n--;
  return n;
}

// Restores the window's edit pointer when line input ends, also when the
// task is ended while it waits for a key.
struct edit_guard {
  window_t* w;
  ~edit_guard() {
    w->edit = nullptr;
    w->changed++;
  }
};

}  // namespace

void history_clear() {
  std::memset(history, 0, sizeof history);
  history_write = history_count = 0;
}

void editor_begin(line_edit_t& e, char* buffer, int max, bool prefilled, int column) {
  e.buffer = buffer;
  e.max = max;
  e.length = prefilled ? static_cast<int>(strnlen(buffer, static_cast<std::size_t>(max))) : 0;
  e.fresh = prefilled && e.length > 0;
  e.position = prefilled ? text_end(e) : 0;
  e.history_index = 0;
  e.column = column;
}

int editor_key(line_edit_t& e, int k) {
  int c = k & 0xFF;
  if (k == key::enter || k == key::tab || k == key::esc) return c;
  if (c >= 32) {
    if (e.fresh) e.length = e.position = 0;
    e.fresh = false;
    if (e.length >= e.max) return 0;
    std::memmove(e.buffer + e.position + 1, e.buffer + e.position,
                 static_cast<std::size_t>(e.length - e.position));
    e.buffer[e.position++] = static_cast<char>(c);
    e.length++;
    return 0;
  }
  e.fresh = false;
  switch (k) {
    case key::left: if (e.position > 0) e.position--; break;
    case key::right: if (e.position < e.length) e.position++; break;
    case key::home: e.position = 0; break;
    case key::end: e.position = text_end(e); break;
    case key::del:
      if (e.position < e.length) {
        std::memmove(e.buffer + e.position, e.buffer + e.position + 1,
                     static_cast<std::size_t>(e.length - e.position - 1));
        e.length--;
      }
      break;
    case key::backspace:
      if (e.position > 0) {
        std::memmove(e.buffer + e.position - 1, e.buffer + e.position,
                     static_cast<std::size_t>(e.length - e.position));
        e.position--;
        e.length--;
      }
      break;
    case key::ctrl_y: e.length = e.position = 0; break;
    case key::up:
      if (e.history_index < history_count) load(e, history_entry(++e.history_index));
      break;
    case key::down:
      if (e.history_index > 1) load(e, history_entry(--e.history_index));
      else if (e.history_index == 1) e.history_index = 0, e.length = e.position = 0;
      break;
    default: break;
  }
  return 0;
}

void editor_end(line_edit_t& e) {
  e.length = text_end(e);
  e.buffer[e.length] = 0;
  if (!e.length) return;
  if (history_count && std::strncmp(history_entry(1), e.buffer, history_width - 1) == 0) return;
  std::snprintf(history[history_write], history_width, "%s", e.buffer);
  history_write = (history_write + 1) % history_entries;
  if (history_count < history_entries) history_count++;
}

int wait_key() {
  tcb_t* t = current_tcb;
  for (;;) {
    int k = t_getkey(t);
    if (k >= 0) return k;
    // t_yield refuses only when the task may not wait (locked): give up
    if (!t_yield(y_key) && (k = t_getkey(t)) < 0) return key::esc;
    if (k >= 0) return k;
  }
}

int line_input(window_t* w, char* buffer, int max, bool prefilled) {
  t_setfunc("line_input");
  line_edit_t e;
  editor_begin(e, buffer, max, prefilled, w->cursor_column);
  edit_guard guard{w};
  w->edit = &e;
  w->changed++;
  for (;;) {
    int end = editor_key(e, wait_key());
    w->changed++;
    if (end) {
      editor_end(e);
      return end;
    }
  }
}
