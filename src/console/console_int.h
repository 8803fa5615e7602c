// Internals of the console desktop shared by its files and its tests: the
// screen grid and ownership map (screen.cpp), the window table and window
// records (window.cpp), the line editor (lineedit.cpp), pop-up boxes
// (popup.cpp), key codes and Desktop commands (keys.cpp), the console socket
// (socket.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include "console/console.h"

// ---- screen grid ------------------------------------------------------------

constexpr int screen_max_width = 200, screen_max_height = 100;
constexpr int no_window = 255;             // ownership map: cell of no window

struct cell_t {
  uint8_t ch;                              // code page 437
  uint8_t colour;                          // colour byte: background << 4 | foreground
};

extern int screen_width, screen_height;
extern cell_t grid[screen_max_height][screen_max_width];
extern uint8_t owner_map[screen_max_height][screen_max_width];
extern bool screen_on;                     // a terminal is drawn (not headless, not blanked)
extern bool screen_blanked;                // the screen saver cleared it
extern bool grid_dirty;                    // cells changed since the last flush
extern unsigned terminal_refreshes;        // flushes of the grid to the terminal

// Colour sets (normal, monochrome): the entries the desktop uses.
enum colour_index {
  c_desktop = 0, c_text = 1, c_control = 2, c_topframe = 5, c_frame = 6,
  c_boxframe = 7, c_boxtext = 8, c_esc = 13, colour_entries
};
constexpr uint8_t colour_moving = 46;      // frame while moving a window
uint8_t colour(colour_index i);

// Frame characters (code page 437).
constexpr uint8_t frame_vertical = 0xB3, frame_horizontal = 0xC4, frame_lower_left = 0xC0,
                  frame_lower_right = 0xD9, frame_upper_left = 0xDA, frame_upper_right = 0xBF;

char32_t cp437_unicode(uint8_t c);         // the character as shown
int unicode_cp437(char32_t u);             // a typed character as a byte, -1 none

// Size of the grid from the terminal's size (out-of-range values become 80
// and 25; /C allows at most 25 lines), then cleared.
void screen_setup(int columns, int lines);
// Draws the grid's changes to the terminal (one refresh) and places the cursor.
void screen_flush();
// ncurses on the given streams; false when the terminal cannot be used.
bool terminal_open(std::FILE* out, std::FILE* in);
void terminal_close();
void terminal_suspend();                   // give the terminal to another program
void terminal_resume();
void terminal_blank();                     // the screen saver's clear screen
void terminal_unblank();                   // a key after the screen saver
void terminal_beep();
bool terminal_resized();                   // the size changed: grid set up again
int terminal_read_key();                   // next typed key as a BIOS code, -1 none

// ---- windows ----------------------------------------------------------------

constexpr int window_slots = 50;
constexpr int title_max = 15;

struct rect_t {
  int left, top, right, bottom;
};

struct line_edit_t;
struct console_conn;

// Where a window lies when the sysop has not moved it; recomputed when the
// terminal size changes.
enum window_layout { wl_desktop, wl_monitor, wl_console, wl_session, wl_box };

struct window_t;
using refresh_routine = void (*)(window_t* w, int full);

struct window_t {
  int lines_shown;           // lines currently filled in the visible area
  int cursor_column;         // column of the next character in the current line
  line_edit_t* edit;         // line being edited by line input, or null
  int buffer_size, write_index, wrap_count;
  int changed;               // changes not yet drawn
  char* text;                // circular text buffer ("winb")
  cell_t* saved;             // pop-up boxes: the cells under the box ("popu")
  char title[title_max + 1];
  refresh_routine refresh;
  int number;                // entry in the window table
  int level;                 // stacking level, 0 = bottom
  int cursor_x, cursor_y;    // cursor inside the window, y 255: none
  rect_t rect;
  rect_t other;              // zoom: the rectangle to switch to (empty: whole screen)
  int width, height;         // inside the frame
  bool popup;
  bool frame;
  // this system's additions
  int owner;                 // id of the task the window belongs to
  window_layout layout;
  bool placed;               // moved, resized or zoomed by the sysop
  bool moving;               // frame drawn in the moving colour
  bool hide_cursor;          // no cursor in this window
  uint8_t fill_colour, text_colour;
  char clock[12];            // Console window: time shown on the top edge
  console_conn* conn;        // a console socket carrying this window's line I/O
};

extern window_t* window_table[window_slots];
extern int window_count;           // highest used entry + 1
extern window_t* top_window;       // the window shown on top (keyboard focus)
extern int popups_open;
extern int full_redraw_requests;

// Layout rectangle of a window kind for the current screen size.
rect_t layout_rect(window_layout layout);
rect_t clamp_rect(rect_t r);                  // moved and cut to lie inside the screen
// A window record ("edst" for task windows, "wins" for boxes) with a text
// buffer of buffer_size bytes, entered in the first free table entry and
// stacked on top; "windows full" at level 4 under fail_name. window_show
// claims its cells (below open boxes) and draws it.
window_t* window_create(int owner, const char* title, rect_t r, bool frame, int buffer_size,
                        const char* label, const char* fail_name);
void window_show(window_t* w);
void window_destroy(window_t* w);
void window_set_rect(window_t* w, rect_t r);
void build_owner_map();
void switch_to_window(int number);
void window_putc(window_t* w, int c);
void window_redraw(window_t* w, int full);    // refresh routine of text windows
void draw_frame(window_t* w);
void put_cell(window_t* w, int x, int y, uint8_t ch, uint8_t colour);  // screen coordinates
window_t* focus_window();                     // the box on top, else the window shown on top
void relayout_windows();                      // after a terminal size change
void window_zoom(window_t* w);                // swap with the other rectangle
void window_move_key(window_t* w, int k);     // one arrow key of the move-and-resize mode

// ---- line editor --------------------------------------------------------------

constexpr int history_entries = 10, history_width = 60;

struct line_edit_t {
  char* buffer;
  int max;                   // length limit (the field width)
  int length;
  int position;              // cursor in the line
  bool fresh;                // a pre-filled text not yet edited
  int history_index;         // 0: the new line, 1: newest history entry ...
  int column;                // window column where the line begins
};

void editor_begin(line_edit_t& e, char* buffer, int max, bool prefilled, int column);
int editor_key(line_edit_t& e, int key);      // 0 go on, else the end key 13, 9 or 27
void editor_end(line_edit_t& e);              // trailing blanks off, into the history
void history_clear();
// The line editor in a window for the current task; returns the end key.
int line_input(window_t* w, char* buffer, int max, bool prefilled);
// Waits for the next key in the current task's key ring (Esc when the task
// may not wait).
int wait_key();

// ---- keys -----------------------------------------------------------------------

// Keys as the BIOS gives them: scan code << 8 | character.
namespace key {
constexpr int enter = 0x1C0D, esc = 0x011B, tab = 0x0F09, backspace = 0x0E08, ctrl_y = 0x1519;
constexpr int up = 0x4800, down = 0x5000, left = 0x4B00, right = 0x4D00, home = 0x4700,
              end = 0x4F00, del = 0x5300, page_up = 0x4900, page_down = 0x5100, insert = 0x5200;
// Shift with an arrow gives the digit of its keypad key (scan code kept)
constexpr int shift_up = 0x4838, shift_down = 0x5032, shift_left = 0x4B34, shift_right = 0x4D36;
constexpr int f(int n) { return (n <= 10 ? 0x3A + n : 0x85 + n - 11) << 8; }
constexpr int shift_f(int n) { return (n <= 10 ? 0x53 + n : 0x87 + n - 11) << 8; }
constexpr int ctrl_f(int n) { return (n <= 10 ? 0x5D + n : 0x89 + n - 11) << 8; }
constexpr int alt_f(int n) { return (n <= 10 ? 0x67 + n : 0x8B + n - 11) << 8; }
int alt(int c);              // Alt with a letter or digit, 0 for others
}  // namespace key

// Start-up on the given terminal streams; null: headless (console_init).
void console_start(std::FILE* out, std::FILE* in);

// One typed key through the key table of the desktop (main loop).
void console_key(int k);
void console_keyboard_watch();                 // the keyboard in the idle poll again
extern bool alt_k_pressed;
extern int desktop_command;                    // pending Desktop command key, 0 none
extern std::time_t last_key_time;

// ---- pop-up boxes ---------------------------------------------------------------

window_t* boxwopen(int left, int top, int width, int height);
void boxwclose(window_t* box);

// ---- console socket ---------------------------------------------------------------

constexpr int socket_sessions_max = 4;
extern const char* const console_socket_name;

bool console_socket_open(const char* path);
void console_socket_close();
void console_socket_accept();                  // Desktop pass: new connections
void console_socket_pump();                    // main loop: bytes between sockets and tasks
void conn_putc(console_conn* c, int ch);       // a window character to the socket
void conn_line_done(console_conn* c, int length);   // the terminal's echo stays local
void conn_close(console_conn* c);
bool conn_watch(console_conn* c, uint32_t port_mask);   // the Monitor's ports it watches
uint32_t conns_watched_ports();
void conns_watch_entry(int port, const char* text, std::size_t n);
