// Pop-up boxes on top of all windows: the box itself with the screen cells it
// covers, the input window, the question box and the message box (also the
// About box). A box belongs to the task that opened it and gets that task's
// keys while it is open.
#include <algorithm>
#include <cctype>
#include <cstring>
#include "console/console_int.h"
#include "kernel/memory.h"
#include "kernel/task.h"
#include "kernel/trace.h"

namespace {

constexpr int message_width_max = 77, message_lines_max = 21, input_max = 40;
constexpr unsigned message_wait_ms = 127;
constexpr int question_text_max = 60;

// Closes the box when the function that opened it returns, also when its
// task is ended while it waits for a key.
struct box_guard {
  window_t* box;
  ~box_guard() {
    if (box) boxwclose(box);
  }
};

void box_text(window_t* box, const char* text) {
  for (; *text; text++) window_putc(box, static_cast<unsigned char>(*text));
  box->refresh(box, 0);
}

// The message box without a time shows "<ESC>" in its last text row.
void message_redraw(window_t* w, int full) {
  window_redraw(w, full);
  const char* hint = "<ESC>";
  int x = w->rect.left + (w->rect.right - w->rect.left + 1 - 5) / 2;
  for (int i = 0; hint[i]; i++) put_cell(w, x + i, w->rect.bottom - 2, hint[i], colour(c_esc));
}

}  // namespace

window_t* boxwopen(int left, int top, int width, int height) {
  t_setfunc("boxwopen");
  rect_t r = clamp_rect(rect_t{left, top, left + width - 1, top + height - 1});
  window_t* box = window_create(current_id, "", r, true, (width + 1) * height, "wins", "boxwopen");
  if (!box) return nullptr;
  box->popup = true;
  box->placed = true;
  box->layout = wl_box;
  box->fill_colour = colour(c_boxframe);
  box->text_colour = colour(c_boxtext);
  int cells = (r.right - r.left + 1) * (r.bottom - r.top + 1);
  box->saved = static_cast<cell_t*>(t_malloc(sizeof(cell_t) * static_cast<std::size_t>(cells), "popu"));
  if (box->saved) {
    cell_t* p = box->saved;
    for (int y = r.top; y <= r.bottom; y++)
      for (int x = r.left; x <= r.right; x++) *p++ = grid[y][x];
  }
  popups_open++;
  window_show(box);
  return box;
}

void boxwclose(window_t* box) {
  t_setfunc("boxwclose");
  if (!box || !box->popup || popups_open == 0) {
    trace(trace_fatal, "boxwclose", "no box open");
    return;
  }
  rect_t r = box->rect;
  if (box->saved) {
    const cell_t* p = box->saved;
    for (int y = r.top; y <= r.bottom; y++)
      for (int x = r.left; x <= r.right; x++) grid[y][x] = *p++;
    grid_dirty = true;
  }
  popups_open--;
  window_destroy(box);
  // windows below may have changed or opened meanwhile: a full redraw follows
  full_redraw_requests++;
}

int inputwin(const char* title, const char* prompt, char* buffer, int max) {
  t_setfunc("inputwin");
  if (max > input_max) {
    trace(trace_abort, "inputwin", "maxlen %d", max);
    return 27;
  }
  int width = std::max(max, static_cast<int>(std::strlen(prompt))) + 4;
  box_guard guard{boxwopen(20, 10, width, 7)};
  if (!guard.box) return 27;
  std::snprintf(guard.box->title, sizeof guard.box->title, "%s", title);
  draw_frame(guard.box);
  box_text(guard.box, "\n ");
  box_text(guard.box, prompt);
  box_text(guard.box, "\n\n ");
  return line_input(guard.box, buffer, max, true);
}

int questionbox(const char* text, int default_answer) {
  t_setfunc("questionbox");
  char line[question_text_max + 16];
  std::snprintf(line, sizeof line, "%.*s  (Y/N) %c", question_text_max, text,
                default_answer ? 'Y' : 'N');
  int w = static_cast<int>(std::strlen(line));
  box_guard guard{boxwopen(38 - w / 2, 10, w + 4, 5)};
  if (!guard.box) return 27;
  std::snprintf(guard.box->title, sizeof guard.box->title, "Message");
  draw_frame(guard.box);
  box_text(guard.box, "\n ");
  box_text(guard.box, line);
  for (;;) {
    int k = wait_key();
    if (k == key::enter) return default_answer ? 1 : 0;
    if (k == key::esc) return 27;
    int c = std::toupper(k & 0xFF);
    if (c == 'Y' || c == 'J' || c == 'O') return 1;
    if (c == 'N') return 0;
  }
}

void messagebox(const char* title, const char* const* lines, int count, int time) {
  t_setfunc("message");
  int w = 0;
  for (int i = 0; i < count; i++) w = std::max(w, static_cast<int>(std::strlen(lines[i])));
  if (w > message_width_max || count > message_lines_max) {
    trace(trace_abort, "message", "size x=%d y=%d", w, count);
    return;
  }
  box_guard guard{boxwopen(38 - w / 2, 10 - count / 2, w + 4, count + 6)};
  if (!guard.box) return;
  window_t* box = guard.box;
  std::snprintf(box->title, sizeof box->title, "%s", title);
  if (!time) box->refresh = message_redraw;
  box->hide_cursor = true;
  box_text(box, "\n");
  for (int i = 0; i < count; i++) {
    box_text(box, " ");
    box_text(box, lines[i]);
    box_text(box, "\n");
  }
  box->refresh(box, 1);
  if (!time) {
    wait_key();
    return;
  }
  for (int i = 0; i < time * 8; i++) {
    if (t_getkey(current_tcb) >= 0) return;
    if (!t_delay(message_wait_ms)) return;
  }
}
