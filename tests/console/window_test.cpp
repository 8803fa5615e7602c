// Windows of the desktop: ownership map and stacking (a covered window keeps
// its text), window output and its redraw, zoom and move, the redraw count
// of the scroll delay, and the code page 437 table.
#include <iconv.h>
#include <cstring>
#include "console/console_fixture.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

const std::string long_a(38, 'A');

TEST_F(ConsoleTest, CoveredWindowKeepsItsTextAndShowsItWhenBroughtToTheTop) {
  window_t* a = open_at({0, 0, 39, 9}, "A");
  window_t* b = open_at({20, 5, 59, 14}, "B");
  for (int i = 0; i < 8; i++) write(a, long_a + "\n");
  full_redraw();
  EXPECT_EQ(row(2, 1, 38), long_a);                        // above B: all of A's line
  EXPECT_EQ(row(7, 1, 19), long_a.substr(0, 19));
  EXPECT_EQ(grid[7][20].ch, frame_vertical);               // B's frame covers the rest
  EXPECT_EQ(row(7, 21, 38), std::string(18, ' '));
  EXPECT_EQ(owner_map[7][25], b->number);

  switch_to_window(a->number);
  console_refresh();
  EXPECT_EQ(a->level, 1);
  EXPECT_EQ(b->level, 0);
  EXPECT_EQ(owner_map[7][25], a->number);
  EXPECT_EQ(row(7, 1, 38), long_a);
  EXPECT_EQ(grid[5][39].ch, frame_vertical);               // A's right frame over B's top line
}

TEST_F(ConsoleTest, DirectOutputWritesOnlyTheCellsTheWindowOwns) {
  m.scrolldelay = 0;
  window_t* a = open_at({0, 0, 39, 9}, "A");
  open_at({20, 0, 59, 14}, "B");
  write(a, long_a);                                        // no refresh: drawn at once
  EXPECT_EQ(row(1, 1, 19), long_a.substr(0, 19));
  EXPECT_EQ(row(1, 21, 38), std::string(18, ' '));
  for (int i = 0; i < 12; i++) write(a, "\n" + std::to_string(i));   // scrolls at once
  EXPECT_EQ(row(8, 1, 2), "11");
  EXPECT_EQ(row(1, 1, 2), "4 ");
}

TEST_F(ConsoleTest, StackingLevelsFollowSwitchesAndCloses) {
  window_t* w0 = open_at({0, 0, 20, 5});
  window_t* w1 = open_at({5, 2, 25, 8});
  window_t* w2 = open_at({10, 4, 30, 10});
  EXPECT_EQ(top_window, w0);                               // the first window has the focus
  switch_to_window(w0->number);
  EXPECT_EQ(w0->level, 2);
  EXPECT_EQ(w1->level, 0);
  EXPECT_EQ(w2->level, 1);
  EXPECT_EQ(owner_map[4][10], w0->number);
  window_destroy(w1);
  EXPECT_EQ(w2->level, 0);
  EXPECT_EQ(w0->level, 1);
  window_destroy(w0);                                      // the window on top closes
  EXPECT_EQ(top_window, w2);
  EXPECT_EQ(owner_map[4][10], w2->number);
  EXPECT_EQ(owner_map[0][0], no_window);
}

TEST_F(ConsoleTest, RedrawShowsTabsControlCharactersCutLinesAndTheLastLines) {
  window_t* w = open_at({0, 0, 21, 4});                    // 20 x 3 inside the frame
  write(w, "a\tb\x01\n");
  full_redraw();
  EXPECT_EQ(row(1, 1, 20), "a       b\x01          ");
  EXPECT_EQ(grid[1][10].colour, colour(c_control));
  EXPECT_EQ(grid[1][9].colour, colour(c_text));
  write(w, "0123456789abcdefghijKLMNO\nx\ny\nz");
  console_refresh();
  full_redraw();
  EXPECT_EQ(row(1, 1, 20), "x                   ");
  EXPECT_EQ(row(3, 1, 20), "z                   ");
  EXPECT_EQ(w->cursor_x, 1);
  EXPECT_EQ(w->cursor_y, 2);
  // the frame: title centred, window number near the right corner
  EXPECT_NE(row(0, 0, 21).find(" Test "), std::string::npos);
  EXPECT_EQ(grid[0][19].ch, '0' + w->number);
}

TEST_F(ConsoleTest, TextBufferWrapsAndStillShowsTheNewestLines) {
  window_t* w = window_create(-1, "Small", {0, 0, 21, 4}, true, 64, "edst", "wopen");
  window_show(w);
  for (int i = 0; i < 100; i++) write(w, "line " + std::to_string(i) + "\n");
  write(w, "end");
  full_redraw();
  EXPECT_GT(w->wrap_count, 0);
  EXPECT_EQ(row(1, 1, 7), "line 98");
  EXPECT_EQ(row(2, 1, 7), "line 99");
  EXPECT_EQ(row(3, 1, 4), "end ");
}

TEST_F(ConsoleTest, ZoomSwapsRectanglesAndMovingStaysOnTheScreen) {
  window_t* w = open_at({0, 0, 10, 5});
  window_zoom(w);
  EXPECT_EQ(w->rect.right, screen_width - 1);
  EXPECT_EQ(w->rect.bottom, screen_height - 1);
  window_zoom(w);
  EXPECT_EQ(w->rect.right, 10);
  EXPECT_EQ(w->rect.bottom, 5);

  struct {
    int key;
    rect_t expect;
  } cases[] = {
      {key::up, {0, 0, 10, 5}},           // at the top edge already
      {key::left, {0, 0, 10, 5}},
      {key::down, {0, 1, 10, 6}},
      {key::right, {1, 1, 11, 6}},
      {key::shift_right, {1, 1, 12, 6}},  // grows at the right edge
      {key::shift_down, {1, 1, 12, 7}},
      {key::shift_up, {1, 1, 12, 6}},     // shrinks from the bottom
      {key::shift_left, {1, 1, 11, 6}},
  };
  for (auto& c : cases) {
    window_move_key(w, c.key);
    EXPECT_EQ(w->rect.left, c.expect.left) << c.key;
    EXPECT_EQ(w->rect.top, c.expect.top) << c.key;
    EXPECT_EQ(w->rect.right, c.expect.right) << c.key;
    EXPECT_EQ(w->rect.bottom, c.expect.bottom) << c.key;
  }
  for (int i = 0; i < 20; i++) window_move_key(w, key::shift_up);
  EXPECT_EQ(w->rect.bottom - w->rect.top, 2);              // the far edge stays 2 away
  for (int i = 0; i < 200; i++) window_move_key(w, key::right);
  EXPECT_EQ(w->rect.right, screen_width - 1);
}

TEST_F(ConsoleTest, TerminalSizeChangeLaysTheWindowsOutAgain) {
  window_t* mon = open_at(layout_rect(wl_monitor), "Monitor");
  mon->layout = wl_monitor;
  window_t* moved = open_at({60, 2, 79, 10}, "Moved");
  moved->placed = true;
  screen_setup(60, 30);
  relayout_windows();
  EXPECT_EQ(mon->rect.bottom, 10);                         // a third of 30 lines
  EXPECT_EQ(moved->rect.right, 59);                        // pushed inside, size kept
  EXPECT_EQ(moved->rect.left, 40);
  screen_setup(10, 5);                                     // out of range: 80 x 25
  EXPECT_EQ(screen_width, 80);
  EXPECT_EQ(screen_height, 25);
}

// A window refresh routine that counts its calls.
int redraws;
void counting_redraw(window_t* w, int full) {
  redraws++;
  window_redraw(w, full);
}

TEST_F(ConsoleTest, ScrollDelayRedrawsOncePerTickInsteadOfOncePerLine) {
  struct {
    int scrolldelay;
  } cases[] = {{1}, {0}};
  for (auto& c : cases) {
    m.scrolldelay = c.scrolldelay;
    redraws = 0;
    int lines = 0;
    uint32_t elapsed = 0;
    run_as_task(
        [&] {
          window_t* w = current_tcb->window;
          ASSERT_NE(w, nullptr);
          w->refresh = counting_redraw;
          for (int i = 0; i < w->height; i++) window_putc(w, '\n');
          redraws = 0;
          uint32_t start = ticks();
          while (ticks() - start < 6) {
            for (char ch : std::string("a line of monitor output\n")) window_putc(w, ch);
            lines++;
          }
          elapsed = ticks() - start;
        },
        tf_window);
    if (c.scrolldelay) {
      EXPECT_LE(redraws, static_cast<int>(elapsed) + 2) << lines << " lines";
      EXPECT_LT(redraws * 100, lines);
    } else {
      EXPECT_GE(redraws, lines);                           // every scroll redraws at once
    }
  }
}

TEST(Cp437, TableMatchesTheSystemCodePage) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int b = 0x20; b < 0x100; b++) {
    if (b == 0x7F) continue;                               // DEL: shown as its house glyph
    char in = static_cast<char>(b);
    char32_t out = 0;
    char* ip = &in;
    char* op = reinterpret_cast<char*>(&out);
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(cp437_unicode(static_cast<uint8_t>(b)), out) << std::hex << b;
    EXPECT_EQ(unicode_cp437(out), b) << std::hex << b;
  }
  iconv_close(cd);
  EXPECT_EQ(cp437_unicode(frame_upper_left), U'\u250C');
  EXPECT_EQ(cp437_unicode(1), U'\u263A');
  EXPECT_EQ(unicode_cp437(U'\u4E00'), -1);
}

}  // namespace
