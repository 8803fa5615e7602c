// The window table of the desktop: window records with their circular text
// buffers, the stacking levels and the ownership map built from them, window
// output, the redraw of a window from its text, zoom and move, and the main
// loop's refresh step (full and incremental redraws).
#include <algorithm>
#include <cstring>
#include "console/console_int.h"
#include "kernel/memory.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "kernel/trace.h"

// Slots may be null: window_destroy leaves a hole that window_create fills first, so loops over
// the table skip nulls. A window's number is its slot index, and that number is what owner_map
// stores for its cells.
window_t* window_table[window_slots];
// One past the highest used slot, not the number of windows: with slots 0 and 2 in use it is 3.
int window_count = 0;
window_t* top_window = nullptr;
// While this is non-zero, focus_window answers with a box and console_refresh holds back full
// redraws.
int popups_open = 0;
// Requests add up until console_refresh sets the counter to 0, so several changes between two
// passes cost one full redraw.
int full_redraw_requests = 0;

namespace {

constexpr int full_redraw_pause = 5;    // ticks before the next incremental pass
uint32_t next_incremental = 0;

// Windows in stacking order, bottom first.
int stacked(window_t** out) {
  int n = 0;
  for (int i = 0; i < window_count; i++)
    if (window_table[i]) out[n++] = window_table[i];
  // The functions here that change levels keep them a gapless 0..n-1 without duplicates, so the
  // unstable sort still gives a definite order.
  std::sort(out, out + n, [](window_t* a, window_t* b) { return a->level < b->level; });
  return n;
}

// x and y count from the first cell inside the frame. Nothing is clipped to the content area here,
// so callers must stay below width and height or they overwrite the frame.
void content_cell(window_t* w, int x, int y, uint8_t ch, uint8_t c) {
  int f = w->frame ? 1 : 0;
  put_cell(w, w->rect.left + f + x, w->rect.top + f + y, ch, c);
}

void put_text(window_t* w, int x, int y, const char* text, uint8_t c) {
  for (; *text; text++, x++) put_cell(w, x, y, static_cast<uint8_t>(*text), c);
}

uint8_t frame_colour(const window_t* w) {
  if (w->popup) return colour(c_boxframe);
  if (w->moving) return colour_moving;
  return colour(w == top_window ? c_topframe : c_frame);
}

void draw_clock(window_t* w) {
  if (!w->clock[0] || !w->frame) return;
  // The last character lands on column right - 8, clear of the window number: with right = 79 and
  // a clock of 5 characters, x is 67 and the text ends at 71.
  int x = w->rect.right - 8 - static_cast<int>(std::strlen(w->clock)) + 1;
  if (x <= w->rect.left) return;
  put_text(w, x, w->rect.top, w->clock, colour(w == top_window ? c_topframe : c_frame));
}

// Closes the gap the window leaves, then puts it above the others: for levels A0 B1 C2, raising A
// gives B0 C1 A2. Neither the owner map nor the screen is touched, so the caller must rebuild the
// map.
void raise_to_top(window_t* w) {
  for (int i = 0; i < window_count; i++)
    if (window_table[i] && window_table[i]->level > w->level) window_table[i]->level--;
  int n = 0;
  for (int i = 0; i < window_count; i++)
    if (window_table[i] && window_table[i] != w) n++;
  w->level = n;
}

// Open boxes stay above every window.
void keep_boxes_on_top() {
  // The order is taken once, before levels change. Raising the boxes from the lowest up keeps
  // their order among themselves: box 0, window 1, box 2 becomes window 0, first box 1, second box
  // 2.
  window_t* order[window_slots];
  int n = stacked(order);
  for (int k = 0; k < n; k++)
    if (order[k]->popup) raise_to_top(order[k]);
}

// Corners are inclusive, yet a rectangle of one column or one row counts as empty too; a zeroed
// one, as relayout_windows leaves in other, is the case window_zoom looks for.
bool rect_empty(const rect_t& r) { return r.right <= r.left || r.bottom <= r.top; }

// One text line of the window from logical position s to e (exclusive) in
// row y; returns the column after its last character.
int draw_line(window_t* w, int y, int s, int e, int logical_start) {
  int col = 0;
  for (int i = s; i < e && col < w->width; i++) {
    // Positions are logical, counted from the oldest character; the modulo maps them into the
    // circular buffer, so a line may run across its physical end.
    uint8_t ch = static_cast<uint8_t>(w->text[(logical_start + i) % w->buffer_size]);
    if (ch == '\t') {
      // The next multiple of 8: column 3 goes to 8, column 8 to 16. window_putc uses the same
      // formula, so a later redraw keeps the columns.
      int next = (col / 8 + 1) * 8;
      for (; col < next && col < w->width; col++) content_cell(w, col, y, ' ', w->fill_colour);
      continue;
    }
    content_cell(w, col, y, ch, ch < 32 ? colour(c_control) : w->text_colour);
    col++;
  }
  // Taken before the rest of the row is blanked, because window_redraw places the cursor directly
  // behind the text.
  int end = col;
  for (; col < w->width; col++) content_cell(w, col, y, ' ', w->fill_colour);
  return end;
}

void draw_edit_line(window_t* w, int y) {
  line_edit_t* e = w->edit;
  int column = e->column;
  // With fewer than 8 columns left behind the prompt, the input takes the whole row and covers the
  // prompt.
  if (w->width - column < 8) column = 0;
  int avail = w->width - column;
  // Scrolls the input just far enough to keep the cursor visible: with width 78 and column 20, 58
  // cells are available; position 57 needs no offset, position 60 gives 3 and puts the cursor in
  // column 77, the last one.
  int offset = e->position >= avail ? e->position - avail + 1 : 0;
  int col = column;
  for (int i = offset; i < e->length && col < w->width; i++, col++) {
    uint8_t ch = static_cast<uint8_t>(e->buffer[i]);
    content_cell(w, col, y, ch, ch < 32 ? colour(c_control) : w->text_colour);
  }
  for (; col < w->width; col++) content_cell(w, col, y, ' ', w->fill_colour);
  w->cursor_x = column + e->position - offset;
}

// Screen work counts as "Screen" in the CPU-load report: 'M' for a refresh
// of the windows, 'U' for a task's output into its window; afterwards the
// letter of the task or the main loop is back.
struct screen_work {
  explicit screen_work(char letter) { t_mark(current_id, letter); }
  ~screen_work() { t_mark(current_id, current_id >= 0 ? 'R' : 'D'); }
};

}  // namespace

rect_t layout_rect(window_layout layout) {
  // On a screen of 25 rows a third is 8: monitor and console take rows 1 to 8, the session 9 to
  // 24. Row 0 stays free in these three, while the default covers the whole screen.
  int third = screen_height / 3;
  switch (layout) {
    case wl_monitor: return rect_t{0, 1, 30, third};
    case wl_console: return rect_t{30, 1, screen_width - 1, third};
    case wl_session: return rect_t{0, third + 1, screen_width - 1, screen_height - 1};
    default: return rect_t{0, 0, screen_width - 1, screen_height - 1};
  }
}

rect_t clamp_rect(rect_t r) {
  // w and h are differences of inclusive corners, one less than the size. The size is cut first,
  // then the rectangle is shifted: on 80 columns, 70..89 becomes 60..79 with its width kept.
  int w = std::min(r.right - r.left, screen_width - 1);
  int h = std::min(r.bottom - r.top, screen_height - 1);
  r.left = std::max(0, std::min(r.left, screen_width - 1 - w));
  r.top = std::max(0, std::min(r.top, screen_height - 1 - h));
  r.right = r.left + w;
  r.bottom = r.top + h;
  return r;
}

void window_set_rect(window_t* w, rect_t r) {
  w->rect = r;
  int f = w->frame ? 2 : 0;
  // The inclusive corners need the + 1, and a frame takes two cells. The minimum of 1 guarantees
  // window_redraw a last row; height must also not exceed screen_max_height, the size of its array
  // of line starts. Callers rebuild the owner map after a change.
  w->width = std::max(1, r.right - r.left + 1 - f);
  w->height = std::max(1, r.bottom - r.top + 1 - f);
}

window_t* window_create(int owner, const char* title, rect_t r, bool frame, int buffer_size,
                        const char* label, const char* fail_name) {
  int slot = 0;
  while (slot < window_slots && window_table[slot]) slot++;
  if (slot == window_slots) {
    trace(trace_abort, fail_name, "windows full");
    return nullptr;
  }
  auto* w = static_cast<window_t*>(t_malloc(sizeof(window_t), label));
  if (!w) return nullptr;
  // Without a buffer the window has no text: window_redraw stops after the frame, and window_putc
  // drops everything but the beep.
  if (buffer_size > 0) {
    w->text = static_cast<char*>(t_malloc(static_cast<std::size_t>(buffer_size), "winb"));
    if (!w->text) {
      t_free(w);
      return nullptr;
    }
    w->buffer_size = buffer_size;
  }
  std::snprintf(w->title, sizeof w->title, "%s", title);
  w->refresh = window_redraw;
  w->number = slot;
  w->owner = owner;
  w->frame = frame;
  w->lines_shown = 1;
  w->cursor_y = 255;
  w->fill_colour = w->text_colour = colour(c_text);
  window_set_rect(w, r);
  // Counted before the window enters the table, so it gets the top level: three windows hold 0 to
  // 2, the new one becomes 3. It owns no cells until the map is rebuilt, which window_show does.
  int n = 0;
  for (int i = 0; i < window_count; i++)
    if (window_table[i]) n++;
  w->level = n;
  window_table[slot] = w;
  if (slot >= window_count) window_count = slot + 1;
  return w;
}

// The order matters: levels first, then the map built from them, then the drawing, because
// put_cell drops cells the map gives to another window. An existing top_window keeps its role.
void window_show(window_t* w) {
  if (!w->popup) keep_boxes_on_top();
  if (!w->popup && !top_window) top_window = w;
  build_owner_map();
  w->refresh(w, 1);
}

void window_destroy(window_t* w) {
  window_table[w->number] = nullptr;
  while (window_count > 0 && !window_table[window_count - 1]) window_count--;
  for (int i = 0; i < window_count; i++)
    if (window_table[i] && window_table[i]->level > w->level) window_table[i]->level--;
  // The highest remaining window that is not a box takes over; with none left, top_window stays
  // null.
  if (top_window == w) {
    top_window = nullptr;
    for (int i = 0; i < window_count; i++) {
      window_t* o = window_table[i];
      if (o && !o->popup && (!top_window || o->level > top_window->level)) top_window = o;
    }
  }
  if (w->conn) conn_close(w->conn);
  if (w->text) t_free(w->text);
  if (w->saved) t_free(w->saved);
  t_free(w);
  build_owner_map();
}

// Paints the rectangles from the bottom up, so the topmost window at a cell is written last and
// wins. After a change of a level or rectangle this must run before drawing, or put_cell judges by
// the old layout.
void build_owner_map() {
  std::memset(owner_map, no_window, sizeof owner_map);
  window_t* order[window_slots];
  int n = stacked(order);
  for (int k = 0; k < n; k++) {
    const rect_t& r = order[k]->rect;
    for (int y = std::max(0, r.top); y <= r.bottom && y < screen_height; y++)
      for (int x = std::max(0, r.left); x <= r.right && x < screen_width; x++)
        owner_map[y][x] = static_cast<uint8_t>(order[k]->number);
  }
}

void switch_to_window(int number) {
  if (number < 0 || number >= window_count) return;
  window_t* w = window_table[number];
  if (!w || w->popup) return;
  // Raising the window may lift it over open boxes, so they are put back on top before the map is
  // built. Nothing is drawn here; the redraw waits for console_refresh.
  raise_to_top(w);
  keep_boxes_on_top();
  top_window = w;
  build_owner_map();
  full_redraw_requests++;
}

window_t* focus_window() {
  if (!popups_open) return top_window;
  window_t* best = nullptr;
  for (int i = 0; i < window_count; i++) {
    window_t* w = window_table[i];
    if (w && w->popup && (!best || w->level > best->level)) best = w;
  }
  return best;
}

void put_cell(window_t* w, int x, int y, uint8_t ch, uint8_t c) {
  if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) return;
  // Clipping of covered windows happens here, cell by cell, so the drawing functions can draw a
  // window as if it were fully visible. The cell only reaches the grid; screen_flush follows in
  // console_refresh.
  if (owner_map[y][x] != w->number) return;
  grid[y][x] = cell_t{ch, c};
  grid_dirty = true;
}

void draw_frame(window_t* w) {
  if (!w->frame) return;
  uint8_t c = frame_colour(w);
  const rect_t& r = w->rect;
  for (int x = r.left + 1; x < r.right; x++) {
    put_cell(w, x, r.top, frame_horizontal, c);
    put_cell(w, x, r.bottom, frame_horizontal, c);
  }
  for (int y = r.top + 1; y < r.bottom; y++) {
    put_cell(w, r.left, y, frame_vertical, c);
    put_cell(w, r.right, y, frame_vertical, c);
  }
  put_cell(w, r.left, r.top, frame_upper_left, c);
  put_cell(w, r.right, r.top, frame_upper_right, c);
  put_cell(w, r.left, r.bottom, frame_lower_left, c);
  put_cell(w, r.right, r.bottom, frame_lower_right, c);
  if (w->title[0]) {
    char text[title_max + 3];
    std::snprintf(text, sizeof text, " %s ", w->title);
    int len = static_cast<int>(std::strlen(text));
    // Centred over the top line: in a frame 30 wide, a text of 8 starts 11 cells from the left.
    // Title, number and clock are written in this order over the finished line, later ones winning
    // where they meet.
    put_text(w, r.left + (r.right - r.left + 1 - len) / 2, r.top, text, c);
  }
  if (!w->popup) {
    char number[4];
    std::snprintf(number, sizeof number, "%d", w->number);
    put_text(w, r.right - 1 - static_cast<int>(std::strlen(number)), r.top, number, c);
  }
  draw_clock(w);
}

void window_redraw(window_t* w, int full) {
  if (full) draw_frame(w);
  if (!w->buffer_size) return;
  // After a wrap the whole buffer is valid and the oldest character sits at write_index: with size
  // 8 and write_index 3, logical position j is byte (3 + j) % 8.
  int count = w->wrap_count ? w->buffer_size : w->write_index;
  int logical_start = w->wrap_count ? w->write_index : 0;
  // starts of the last lines, newest first
  int starts[screen_max_height];
  int n = 0;
  // Searches backwards, so only as much text is read as fits the window. For "ab", newline, "cd"
  // the newline at 2 gives starts 3 and then 0, and the rows show 0..2 and 3..5, ends exclusive.
  for (int j = count - 1; j >= 0 && n < w->height; j--)
    if (w->text[(logical_start + j) % w->buffer_size] == '\n') starts[n++] = j + 1;
  if (n < w->height) starts[n++] = 0;
  int end_col = 0;
  for (int row = 0; row < n; row++) {
    int k = n - 1 - row;
    int e = k == 0 ? count : starts[k - 1] - 1;
    end_col = draw_line(w, row, starts[k], e, logical_start);
  }
  for (int row = n; row < w->height; row++)
    for (int col = 0; col < w->width; col++) content_cell(w, col, row, ' ', w->fill_colour);
  w->lines_shown = n;
  w->cursor_y = w->hide_cursor ? 255 : n - 1;
  w->cursor_x = end_col;
  // Comes last on purpose: it overwrites the bottom text row and replaces the cursor column just
  // set.
  if (w->edit) draw_edit_line(w, n - 1);
}

void window_putc(window_t* w, int c) {
  screen_work marked('U');
  if (c == 7) {
    terminal_beep();
    return;
  }
  if (!w->buffer_size) return;
  w->text[w->write_index++] = static_cast<char>(c);
  // Wrapping at once keeps write_index a valid position for the next character; wrap_count tells
  // window_redraw that the old text behind it counts.
  if (w->write_index == w->buffer_size) {
    w->write_index = 0;
    w->wrap_count++;
  }
  // With a scroll delay, output only marks the window as changed and the next incremental pass of
  // console_refresh redraws it; otherwise each character is drawn right away.
  bool delayed = m.scrolldelay != 0;
  if (c == '\n') {
    if (w->lines_shown < w->height) {
      w->lines_shown++;
      w->cursor_y = w->lines_shown - 1;
      if (delayed) w->changed++;
    } else if (delayed) {
      w->changed++;
    } else {
      // The window is full, so all lines move up by one, which takes a redraw from the text.
      w->refresh(w, 0);
    }
    w->cursor_column = 0;
    w->cursor_x = 0;
    // Yields once per line, after text, counters and cursor are consistent, since other tasks may
    // run now.
    t_yield(y_slice);
    return;
  }
  if (c == '\t') {
    int next = (w->cursor_column / 8 + 1) * 8;
    if (delayed) w->changed++;
    else
      for (int x = w->cursor_column; x < next && x < w->width; x++)
        content_cell(w, x, w->lines_shown - 1, ' ', w->fill_colour);
    w->cursor_column = next;
  } else {
    if (w->cursor_column < w->width) {
      uint8_t ch = static_cast<uint8_t>(c);
      if (delayed) w->changed++;
      else
        content_cell(w, w->cursor_column, w->lines_shown - 1, ch,
                     ch < 32 ? colour(c_control) : w->text_colour);
    }
    // Counts on past the right edge, where characters are stored but not drawn, so that tab stops
    // stay those of the whole line.
    w->cursor_column++;
  }
  w->cursor_x = w->cursor_column;
}

void window_zoom(window_t* w) {
  rect_t other = rect_empty(w->other) ? layout_rect(wl_desktop) : w->other;
  // The two rectangles change places, so a second zoom restores the first size; without a stored
  // one the window goes to the full desktop.
  w->other = w->rect;
  window_set_rect(w, other);
  w->placed = true;
  build_owner_map();
  full_redraw_requests++;
}

void window_move_key(window_t* w, int k) {
  rect_t r = w->rect;
  switch (k) {
    case key::up: if (r.top > 0) r.top--, r.bottom--; break;
    case key::down: if (r.bottom < screen_height - 1) r.top++, r.bottom++; break;
    case key::left: if (r.left > 0) r.left--, r.right--; break;
    case key::right: if (r.right < screen_width - 1) r.left++, r.right++; break;
    // A difference of 2 is three rows, the smallest size reached here: two for the frame and one
    // for content. The same limit holds for columns.
    case key::shift_up: if (r.bottom - r.top > 2) r.bottom--; break;
    case key::shift_left: if (r.right - r.left > 2) r.right--; break;
    case key::shift_down: if (r.bottom < screen_height - 1) r.bottom++; break;
    case key::shift_right: if (r.right < screen_width - 1) r.right++; break;
    default: return;
  }
  window_set_rect(w, r);
  w->placed = true;
  build_owner_map();
  full_redraw_requests++;
}

void relayout_windows() {
  for (int i = 0; i < window_count; i++) {
    window_t* w = window_table[i];
    if (!w) continue;
    // Windows moved or zoomed by hand keep their place as far as the new screen allows; the others
    // are laid out afresh.
    window_set_rect(w, w->placed || w->popup ? clamp_rect(w->rect) : layout_rect(w->layout));
    // The zoom partner belonged to the old screen size; cleared, the next zoom uses the whole
    // desktop.
    w->other = rect_t{};
  }
  build_owner_map();
  full_redraw_requests++;
  // the full redraw waits for open boxes to close: they are drawn now
  window_t* order[window_slots];
  int n = stacked(order);
  for (int k = 0; k < n; k++)
    if (order[k]->popup) order[k]->refresh(order[k], 1);
}

void console_show_window_clock(window_t* w, const char* text) {
  std::snprintf(w->clock, sizeof w->clock, "%s", text);
  draw_clock(w);
}

void console_refresh() {
  // Runs before the test of screen_on, so a resize is handled even while the screen is off.
  if (terminal_resized()) relayout_windows();
  if (!screen_on) return;
  screen_work marked('M');
  uint32_t now = ticks();
  if (full_redraw_requests && !popups_open) {
    full_redraw_requests = 0;
    build_owner_map();
    window_t* order[window_slots];
    int n = stacked(order);
    for (int k = 0; k < n; k++) {
      // Cleared before the refresh, so that a change counted while it runs is kept for the next
      // pass.
      order[k]->changed = 0;
      order[k]->refresh(order[k], 1);
    }
    next_incremental = now + full_redraw_pause;
  } else if (static_cast<int32_t>(now - next_incremental) >= 0) {
    // The signed difference in the condition survives the wrap of the tick counter: now = 2 and a
    // due time of 0xFFFFFFFE give 4, so the pass is due. Without a scroll delay it runs every 2
    // ticks and mainly flushes cells already drawn.
    next_incremental = now + static_cast<uint32_t>(m.scrolldelay > 0 ? m.scrolldelay : 2);
    for (int i = 0; i < window_count; i++) {
      window_t* w = window_table[i];
      if (!w || !w->changed) continue;
      w->changed = 0;
      w->refresh(w, 0);
    }
  } else {
    // grid_dirty stays set, so cells drawn meanwhile are flushed by a later pass.
    return;
  }
  if (grid_dirty) screen_flush();
}
