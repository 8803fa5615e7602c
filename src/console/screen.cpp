// The screen of the desktop: the cell grid and ownership map, the colour sets,
// code page 437 shown as Unicode, and the terminal below it (ncursesw): the
// grid is flushed once per refresh, keys come back as BIOS key codes, the
// terminal state is given away and taken back around other programs.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <clocale>
#include <csignal>
#include <cstring>
#include "console/console_int.h"
#include "kernel/mainloop.h"

// Turns the in-memory cell grid into terminal output and terminal input into key codes. Drawing
// code changes grid; screen_flush compares it with shown, the copy of what was last sent, and
// passes only the differences to curses. terminal_open has to come first, since the other terminal
// calls return at once without a terminal. screen_on gates output while the screen is blanked or
// suspended, and clearing shown_valid makes the next flush send each cell again. In the other
// direction, terminal_read_key drains curses input until it finds a key the desktop knows.
int screen_width = 80, screen_height = 25;
cell_t grid[screen_max_height][screen_max_width];
uint8_t owner_map[screen_max_height][screen_max_width];
bool screen_on = false;
// Kept apart from screen_on, which is also false while the terminal is suspended or closed;
// terminal_resume needs the difference to leave a blanked screen dark.
bool screen_blanked = false;
bool grid_dirty = false;
unsigned terminal_refreshes = 0;

namespace {

// entries 0 .. 13 of the colour sets (normal / monochrome); 3, 4 and 9 to 12
// are not used by the desktop
constexpr uint8_t colours_normal[colour_entries] = {7, 112, 116, 0, 0, 47, 111, 23, 31, 0, 0, 0, 0, 47};
// cell_attributes reads only reverse (0x70) and bold (0x08) from these bytes: 7 is plain, 15 bold,
// 112 reverse.
constexpr uint8_t colours_mono[colour_entries] = {7, 7, 112, 0, 0, 15, 7, 112, 112, 0, 0, 0, 0, 15};
bool mono_colours = false;

// code page 437: the control characters as their graphic forms, 0 as blank
constexpr char16_t cp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// ---- the terminal (ncursesw) ----

SCREEN* terminal = nullptr;
std::FILE* terminal_out = nullptr;
cell_t shown[screen_max_height][screen_max_width];   // what the terminal shows
bool shown_valid = false;
bool cursor_visible = false;
short colour_pairs[256];          // colour byte -> pair, 0 = not made yet
// Starts at 1 because curses reserves pair 0 for the default colours, and 0 in colour_pairs marks
// a missing pair.
short next_pair = 1;
volatile sig_atomic_t size_changed = 0;

// Only sets a flag, since curses calls are not allowed in a signal handler; terminal_resized does
// the work later.
void on_winch(int) { size_changed = 1; }

// DOS colour numbers to curses colours
constexpr short dos_colour[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Splits a DOS colour byte: bits 0-2 foreground, bit 3 bright, bits 4-6 background; bit 7 is
// ignored. For example 116 (0x74) gives red on white, and 31 (0x1F) bright white on blue.
void cell_attributes(uint8_t c, attr_t& attrs, short& pair) {
  attrs = A_NORMAL;
  pair = 0;
  if (mono_colours) {
    if (c & 0x70) attrs |= A_REVERSE;
    if (c & 0x08) attrs |= A_BOLD;
    return;
  }
  short fg = dos_colour[c & 7], bg = dos_colour[(c >> 4) & 7];
  if (c & 0x08) {
    if (COLORS >= 16) fg = static_cast<short>(fg + 8);
    else attrs |= A_BOLD;
  }
  // Pairs are made on first use, as a terminal may offer fewer than 256. When they run out, pair
  // stays 0 and the cell appears in the default colours.
  if (!colour_pairs[c] && next_pair < COLOR_PAIRS) {
    init_pair(next_pair, fg, bg);
    colour_pairs[c] = next_pair++;
  }
  pair = colour_pairs[c];
}

// Sequences of modified keys as xterm-like terminals (tmux too) send them,
// defined whatever the terminfo entry knows: F1..F12 and the cursor keys with
// modifier m (2 Shift, 3 Alt, 5 Ctrl, ... xterm's 1 + bits).
constexpr int fkey_code_base = KEY_MAX + 1;          // + (n - 1) * 8 + m
constexpr int cursor_code_base = KEY_MAX + 1 + 12 * 8;   // + kind * 8 + m
constexpr char cursor_letters[] = "ABCDHF";          // up down right left home end

void define_modified_keys() {
  static const char* fkey_format[12] = {
      "\033[1;%dP", "\033[1;%dQ", "\033[1;%dR", "\033[1;%dS", "\033[15;%d~", "\033[17;%d~",
      "\033[18;%d~", "\033[19;%d~", "\033[20;%d~", "\033[21;%d~", "\033[23;%d~", "\033[24;%d~"};
  char seq[16];
  for (int m = 2; m <= 8; m++) {
    for (int n = 1; n <= 12; n++) {
      std::snprintf(seq, sizeof seq, fkey_format[n - 1], m);
      define_key(seq, fkey_code_base + (n - 1) * 8 + m);
    }
    for (int k = 0; k < 6; k++) {
      std::snprintf(seq, sizeof seq, "\033[1;%d%c", m, cursor_letters[k]);
      define_key(seq, cursor_code_base + k * 8 + m);
    }
  }
}

// A function key n with xterm modifier bits (1 Shift, 2 Alt, 4 Ctrl).
int function_key(int n, int bits) {
  // The order decides combinations: Ctrl wins over Alt, and Alt over Shift, so Ctrl-Shift-F3
  // counts as Ctrl-F3.
  if (bits & 4) return key::ctrl_f(n);
  if (bits & 2) return key::alt_f(n);
  if (bits & 1) return key::shift_f(n);
  return key::f(n);
}

// kind follows the order of cursor_letters, so both tables must change with it. Home and End give
// the same key with or without Shift.
int cursor_key(int kind, bool shift) {
  static const int plain[6] = {key::up, key::down, key::right, key::left, key::home, key::end};
  static const int shifted[6] = {key::shift_up, key::shift_down, key::shift_right,
                                 key::shift_left, key::home, key::end};
  return shift ? shifted[kind] : plain[kind];
}

int code_key(int code) {
  if (code >= cursor_code_base && code < cursor_code_base + 6 * 8)
    return cursor_key((code - cursor_code_base) / 8, ((code - cursor_code_base) % 8 - 1) & 1);
  // Ctrl-F3 arrives with modifier 5 as offset 2 * 8 + 5 = 21: 21 / 8 + 1 is key 3, and 21 % 8 - 1
  // = 4 is the Ctrl bit.
  if (code >= fkey_code_base && code < fkey_code_base + 12 * 8)
    return function_key((code - fkey_code_base) / 8 + 1, (code - fkey_code_base) % 8 - 1);
  if (code >= KEY_F(1) && code <= KEY_F(63)) {
    // terminfo's numbering: 12 keys each plain, Shift, Ctrl, Ctrl-Shift, Alt, Alt-Shift
    static const int group_bits[6] = {0, 1, 4, 5, 2, 3};
    // KEY_F(27) gives n = 26: key 26 % 12 + 1 = 3 in group 26 / 12 = 2, which is Ctrl-F3. The
    // largest n, 62, still falls in group 5.
    int n = code - KEY_F(1);
    return function_key(n % 12 + 1, group_bits[n / 12]);
  }
  switch (code) {
    case KEY_UP: return key::up;
    case KEY_DOWN: return key::down;
    case KEY_LEFT: return key::left;
    case KEY_RIGHT: return key::right;
    case KEY_SR: return key::shift_up;
    case KEY_SF: return key::shift_down;
    case KEY_SLEFT: return key::shift_left;
    case KEY_SRIGHT: return key::shift_right;
    case KEY_HOME: return key::home;
    case KEY_END: return key::end;
    case KEY_DC: return key::del;
    case KEY_IC: return key::insert;
    case KEY_PPAGE: return key::page_up;
    case KEY_NPAGE: return key::page_down;
    case KEY_BACKSPACE: return key::backspace;
    case KEY_ENTER: return key::enter;
    default: return 0;
  }
}

// A typed character (not a key code) as a BIOS key.
int character_key(wint_t c) {
  switch (c) {
    case 13: case 10: return key::enter;
    case 9: return key::tab;
    case 8: case 127: return key::backspace;
    case 27: return key::esc;
    default: break;
  }
  int b = unicode_cp437(static_cast<char32_t>(c));
  // Both 0 and -1 (no such character in the code page) become 0, which terminal_read_key skips.
  return b > 0 ? b : 0;
}

}  // namespace

uint8_t colour(colour_index i) { return (mono_colours ? colours_mono : colours_normal)[i]; }

char32_t cp437_unicode(uint8_t c) { return cp437[c]; }

// Codes below 128 pass unchanged, control codes included, so the graphic forms in the first half
// of the table are not found and give -1. U+00E4 is found at 132.
int unicode_cp437(char32_t u) {
  if (u < 128) return static_cast<int>(u);
  for (int i = 128; i < 256; i++)
    if (cp437[i] == u) return i;
  return -1;
}

// A size out of range is replaced, not clamped: 30 columns become 80, and screen_flush then sends
// only the part that fits. The grid and the ownership map are wiped, so windows have to be drawn
// again afterwards.
void screen_setup(int columns, int lines) {
  screen_width = columns < 40 || columns > screen_max_width ? 80 : columns;
  screen_height = lines < 10 || lines > screen_max_height ? 25 : lines;
  if (display_25_lines && screen_height > 25) screen_height = 25;
  // Must be settled before the grid is filled, because colour() picks its set by it. has_colors
  // needs an open terminal, hence the test.
  mono_colours = display_mono || (terminal && !has_colors());
  for (auto& row : grid)
    for (auto& c : row) c = cell_t{' ', colour(c_desktop)};
  std::memset(owner_map, no_window, sizeof owner_map);
  shown_valid = false;
  grid_dirty = true;
}

bool terminal_open(std::FILE* out, std::FILE* in) {
  // the frame and text characters go out as UTF-8, also when the
  // environment names no locale
  if (!std::setlocale(LC_CTYPE, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
    std::setlocale(LC_CTYPE, "C.UTF-8");
  terminal = newterm(nullptr, out, in);
  if (!terminal) return false;
  terminal_out = out;
  set_term(terminal);
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // Without this get_wch would block, and terminal_read_key could not report that no key is
  // waiting.
  nodelay(stdscr, TRUE);
  // Milliseconds curses waits after ESC for the rest of a sequence; a longer wait would delay the
  // plain Esc key.
  set_escdelay(25);
  if (has_colors()) start_color();
  define_modified_keys();
  curs_set(0);
  cursor_visible = false;
  // Pairs belong to one curses terminal, so numbers left from an earlier open would be wrong here.
  std::memset(colour_pairs, 0, sizeof colour_pairs);
  next_pair = 1;
  struct sigaction sa {};
  sa.sa_handler = on_winch;
  // Comes after newterm so that it replaces the SIGWINCH handler ncurses installs itself.
  sigaction(SIGWINCH, &sa, nullptr);
  screen_setup(COLS, LINES);
  screen_on = true;
  return true;
}

void terminal_close() {
  if (!terminal) return;
  endwin();
  delscreen(terminal);
  terminal = nullptr;
  screen_on = false;
}

void terminal_suspend() {
  if (!terminal) return;
  // Saves the curses modes before endwin gives the terminal back; terminal_resume restores them.
  def_prog_mode();
  endwin();
  // Keeps screen_flush away: a refresh after endwin would switch the terminal back to curses mode
  // under the other program.
  screen_on = false;
}

void terminal_resume() {
  if (!terminal) return;
  reset_prog_mode();
  // Two copies are out of date after another program has drawn: curscr, the one curses keeps, and
  // shown. Both must be dropped for a complete repaint.
  clearok(curscr, TRUE);
  shown_valid = false;
  screen_on = !screen_blanked;
  full_redraw_requests++;
}

void terminal_blank() {
  screen_blanked = true;
  if (!terminal || !screen_on) return;
  erase();
  curs_set(0);
  cursor_visible = false;
  refresh();
  // Only after refresh, so that the empty screen has gone out. Later flushes then return early and
  // leave grid_dirty as it is.
  screen_on = false;
  shown_valid = false;
}

void terminal_unblank() {
  screen_blanked = false;
  if (!terminal) return;
  screen_on = true;
  clearok(curscr, TRUE);
  shown_valid = false;
  full_redraw_requests++;
}

void terminal_beep() {
  if (terminal && screen_on) beep();
}

bool terminal_resized() {
  if (!size_changed || !terminal) return false;
  // Cleared before the size is read, so a signal arriving meanwhile is handled by the next call.
  // If the query fails, the old size stays.
  size_changed = 0;
  winsize ws{};
  if (ioctl(fileno(terminal_out), TIOCGWINSZ, &ws) != 0 || !ws.ws_row || !ws.ws_col) return false;
  resize_term(ws.ws_row, ws.ws_col);
  clearok(curscr, TRUE);
  screen_setup(ws.ws_col, ws.ws_row);
  return true;
}

void screen_flush() {
  if (!terminal || !screen_on) return;
  int rows = screen_height < LINES ? screen_height : LINES;
  int cols = screen_width < COLS ? screen_width : COLS;
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < cols; x++) {
      cell_t c = grid[y][x];
      if (shown_valid && c.ch == shown[y][x].ch && c.colour == shown[y][x].colour) continue;
      shown[y][x] = c;
      // Entry 0 of the table is a blank, so character 0 does not end the string early and leave
      // the cell without text.
      wchar_t text[2] = {static_cast<wchar_t>(cp437[c.ch]), 0};
      attr_t attrs;
      short pair;
      cell_attributes(c.colour, attrs, pair);
      cchar_t cc;
      setcchar(&cc, text, attrs, pair, nullptr);
      mvadd_wch(y, x, &cc);
    }
  shown_valid = true;
  grid_dirty = false;
  window_t* w = focus_window();
  bool want_cursor = w && w->cursor_y != 255;
  if (want_cursor) {
    int f = w->frame ? 1 : 0;
    // cursor_x may stand past the last column; it is then held on it. With left 20, a frame and
    // width 40, a cursor_x of 40 gives 20 + 1 + 39 = 60.
    int x = w->rect.left + f + (w->cursor_x < w->width ? w->cursor_x : w->width - 1);
    int y = w->rect.top + f + w->cursor_y;
    // Done after the cell loop, because mvadd_wch moves the cursor too.
    if (x < cols && y < rows) move(y, x);
    else want_cursor = false;
  }
  if (want_cursor != cursor_visible) {
    curs_set(want_cursor ? 1 : 0);
    cursor_visible = want_cursor;
  }
  refresh();
  terminal_refreshes++;
}

int terminal_read_key() {
  if (!terminal) return -1;
  for (;;) {
    wint_t c;
    int r = get_wch(&c);
    if (r == ERR) return -1;
    if (r == KEY_CODE_YES) {
      // Size changes are handled through size_changed, so this code is not a key.
      if (c == KEY_RESIZE) continue;
      int k = code_key(static_cast<int>(c));
      if (k) return k;
      continue;
    }
    if (c == 27) {
      // Alt-letter: ESC and the letter arrive together
      wint_t next;
      int r2 = get_wch(&next);
      // Nothing followed the ESC, so it was the Esc key itself. With a k behind it, key::alt would
      // give 0x2500.
      if (r2 == ERR) return key::esc;
      if (r2 == KEY_CODE_YES) {
        int k = code_key(static_cast<int>(next));
        if (k) return k;
        continue;
      }
      int k = key::alt(static_cast<int>(next));
      if (k) return k;
      continue;   // an unknown sequence
    }
    int k = character_key(c);
    if (k) return k;
  }
}
