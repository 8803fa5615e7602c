// The key table and the Desktop commands, the question, input and message
// boxes: keys reach the box on top, not the window below; a closed box gives
// the cells under it back.
#include <cstring>
#include <string>
#include <vector>
#include "console/console_fixture.h"
#include "kernel/clock.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

// Reads the drawn grid, so text hidden under another window is not found. The rows are searched
// one by one, so a text split over two rows is not found either.
bool screen_has(const std::string& text) {
  for (int y = 0; y < screen_height; y++)
    if (ConsoleTest::row(y, 0, screen_width - 1).find(text) != std::string::npos) return true;
  return false;
}

// Queues the keys for the running task itself, past console_key and its window switching. It is
// called before the box opens, because the box holds up its caller, which could then type nothing
// more.
void type_own(const std::vector<int>& keys) {
  for (int k : keys) t_putkey(current_id, static_cast<uint16_t>(k));
}

// The cases build on each other: the pending command is set anew for each one, but the window on
// top carries over. F1 in the third case brings window 1 up, and the later cases expect it to stay
// there.
TEST_F(ConsoleTest, FunctionKeysSwitchWindowsAndOtherKeysBecomeDesktopCommands) {
  open_at({0, 0, 20, 5}, "W0");
  open_at({5, 2, 25, 8}, "W1");
  window_t* w2 = open_at({10, 4, 30, 10}, "W2");
  struct {
    const char* what;
    int key;
    int pending_before;
    int expect_top;
    int expect_pending;
  } cases[] = {
      {"F2 switches to window 2", key::f(2), 0, 2, 0},
      {"F4 without window 4 changes nothing", key::f(4), 0, 2, 0},
      {"F1 switches to window 1", key::f(1), 0, 1, 0},
      {"no switch while a command is pending", key::f(2), key::alt('x'), 1, key::alt('x')},
      {"Alt-X becomes a command", key::alt('x'), 0, 1, key::alt('x')},
      {"an Alt-letter waits for the pending one", key::alt('z'), key::alt('x'), 1, key::alt('x')},
      {"a Ctrl-function key replaces it", key::ctrl_f(5), key::alt('x'), 1, key::ctrl_f(5)},
      {"Alt-digit", key::alt('0'), 0, 1, key::alt('0')},
  };
  for (auto& c : cases) {
    desktop_command = c.pending_before;
    console_key(c.key);
    EXPECT_EQ(top_window->number, c.expect_top) << c.what;
    EXPECT_EQ(desktop_command, c.expect_pending) << c.what;
  }
  // The last case leaves Alt-0 pending; it is cleared so that Alt-K meets no waiting command.
  desktop_command = 0;
  // Levels count up from the back: W0 has 0, W2 now 1 and the raised W1 2.
  EXPECT_EQ(w2->level, 1);                 // window 1 was raised above it
  console_key(key::alt('k'));
  EXPECT_TRUE(alt_k_pressed);
}

// Enter takes the default, Esc gives 27 even with default 1, and a key that is no answer is
// skipped: 'q' then 'j' gives 1.
TEST_F(ConsoleTest, QuestionBoxAnswers) {
  struct {
    std::vector<int> keys;
    int default_answer;
    int expect;
  } cases[] = {
      {{key::enter}, 0, 0}, {{key::enter}, 1, 1}, {{key::esc}, 1, 27},
      {{'q', 'j'}, 0, 1},   {{'O'}, 0, 1},        {{'n'}, 1, 0},
      {{'Y'}, 0, 1},
  };
  run_as_task([&] {
    for (auto& c : cases) {
      type_own(c.keys);
      EXPECT_EQ(questionbox("Close window?", c.default_answer), c.expect);
      EXPECT_EQ(popups_open, 0);
      // An unread key would answer the box of the next case.
      EXPECT_EQ(t_getkey(current_tcb), -1);
    }
  });
}

int answer;
// A task function returns nothing, so the result goes out through a global. The tests set it to -1
// first, which neither Y (1) nor N (0) gives.
void asker(char*) { answer = questionbox("Mailbox shutdown?", 0); }

TEST_F(ConsoleTest, AKeyTypedWhileAQuestionBoxIsOpenGoesToTheBox) {
  answer = -1;
  run_as_task(
      [&] {
        window_t* mine = current_tcb->window;
        ASSERT_EQ(top_window, mine);
        // The box runs in a second task because questionbox blocks its caller; this one stays free
        // to press keys and look at the screen.
        t_start(tf_window, 0, asker, "Asker");
        while (!popups_open) t_delay(55);
        // The N after (Y/N) is the default answer, 0.
        EXPECT_TRUE(screen_has("Mailbox shutdown?  (Y/N) N"));
        EXPECT_TRUE(screen_has(" Message "));
        console_key('x');                  // not an answer: the box stays
        // Gives the asker time to read the 'x'; without the wait the box would be open simply
        // because the key was still unread.
        t_delay(110);
        EXPECT_EQ(popups_open, 1);
        console_key('y');
        while (popups_open) t_delay(55);
        EXPECT_EQ(t_getkey(current_tcb), -1);   // nothing for the window below
        EXPECT_FALSE(screen_has("Mailbox shutdown?"));
      },
      tf_window);
  EXPECT_EQ(answer, 1);
}

bool late_may_end;
// Keeps its window until the flag is set. The loop is bounded at 40 delays, so the task also ends
// when a failed ASSERT leaves the test before setting the flag.
void late(char*) {
  for (int i = 0; i < 40 && !late_may_end; i++) t_delay(55);
}

TEST_F(ConsoleTest, AWindowOpenedWhileABoxIsOpenLiesBelowIt) {
  answer = -1;
  late_may_end = false;
  run_as_task([&] {
    t_start(0, 0, asker, "Asker");
    while (!popups_open) t_delay(55);
    window_t* box = focus_window();
    ASSERT_TRUE(box && box->popup);
    // tf_front asks for the top place, the case in which the new window could cover the box.
    ASSERT_GT(t_start(tf_window | tf_front, 0, late, "Late"), 0);
    int named_late = 0;
    window_t* w = nullptr;
    for (int id = 0; id < task_slots; id++)
      if (task_table[id] && std::strcmp(task_table[id]->name, "Late") == 0) {
        named_late++;
        w = task_table[id]->window;
      }
    EXPECT_EQ(named_late, 1);              // created once, without waiting for the box
    ASSERT_NE(w, nullptr);
    EXPECT_LT(w->level, box->level);
    // Checks a cell just inside the box's corner: the map must still give it to the box after the
    // new window was drawn.
    EXPECT_EQ(owner_map[box->rect.top + 1][box->rect.left + 1], box->number);
    EXPECT_EQ(focus_window(), box);        // keys still go to the box
    console_key('n');
    while (popups_open) t_delay(55);
    EXPECT_EQ(top_window, w);
    // Set after the check above, since the window must still exist when it is compared.
    late_may_end = true;
  });
  EXPECT_EQ(answer, 0);
}

void shower(char*) {
  const char* lines[] = {"first line", "second"};
  messagebox("Info", lines, 2, 0);
}

TEST_F(ConsoleTest, MessageBoxShowsItsLinesAndWaitsForAKey) {
  run_as_task([&] {
    // Taken before the box opens, to compare with the same row after it closes.
    std::string before = row(10, 0, 79);
    t_start(0, 0, shower, "Shower");
    while (!popups_open) t_delay(55);
    EXPECT_TRUE(screen_has(" first line"));
    EXPECT_TRUE(screen_has("<ESC>"));
    EXPECT_TRUE(screen_has(" Info "));
    console_key(key::esc);
    while (popups_open) t_delay(55);
    EXPECT_EQ(row(10, 0, 79), before);     // the cells under the box came back
    // with a time, a key typed before closes it at once
    type_own({'x'});
    const char* lines[] = {"timed"};
    uint32_t start = ticks();
    messagebox("About", lines, 1, 6);
    EXPECT_LT(ticks() - start, 5u);
  });
}

TEST_F(ConsoleTest, InputWindowReturnsItsEndKeyAndTheEditedText) {
  run_as_task([&] {
    // The box starts with "3"; the first typed character replaces it, so the result is "5" and not
    // "35".
    char buf[12] = "3";
    type_own({'5', key::enter});
    EXPECT_EQ(inputwin("Window", "new window:", buf, 11), 13);
    EXPECT_STREQ(buf, "5");
    type_own({'a', key::esc});
    EXPECT_EQ(inputwin("Login", "Call [DB0ABC]:", buf, 20), 27);
    EXPECT_EQ(popups_open, 0);
  });
}

// The test task's own window is number 0, W1 is 1 and W2 is 2. Going on from 2 wraps to 1, not to
// 0.
TEST_F(ConsoleTest, DesktopCommandsRunInTheDesktopPass) {
  struct {
    const char* what;
    int command;
    std::vector<int> keys;
    int top_before;
    int expect_top;
    bool expect_shutdown;
  } cases[] = {
      {"Alt-0 with an existing number", key::alt('0'), {'2', key::enter}, 1, 2, false},
      {"Alt-0 with no such window", key::alt('0'), {'7', key::enter}, 2, 1, false},
      {"Alt-0 cancelled", key::alt('0'), {'2', key::esc}, 1, 1, false},
      {"Ctrl-F6 to the next number", key::ctrl_f(6), {}, 1, 2, false},
      {"Alt-N past the last goes to 1", key::alt('n'), {}, 2, 1, false},
      {"Alt-X answered N", key::alt('x'), {'n'}, 1, 1, false},
      {"Alt-X answered Y", key::alt('x'), {'y'}, 1, 1, true},
  };
  run_as_task([&] {
    window_t* w1 = open_at({0, 0, 20, 5}, "W1");
    window_t* w2 = open_at({5, 2, 25, 8}, "W2");
    for (auto& c : cases) {
      shutdown_request = false;
      switch_to_window(c.top_before);
      // Queued before desktop_pass, which opens the box and reads the answer in this same task.
      type_own(c.keys);
      desktop_command = c.command;
      desktop_pass();
      EXPECT_EQ(desktop_command, 0) << c.what;
      EXPECT_EQ(top_window->number, c.expect_top) << c.what;
      EXPECT_EQ(shutdown_request, c.expect_shutdown) << c.what;
    }
    // Still holds the reason from the last case, the one answered Y.
    EXPECT_STREQ(shutdown_reason, "alt-x pressed");
    // TearDown does not reset this flag, so it is cleared here for the tests that follow.
    shutdown_request = false;
    window_destroy(w1);   // the task's memory ends with it
    window_destroy(w2);
  }, tf_window);
}

// Never returns, so its slot can become empty only when the task is ended from outside.
void victim(char*) {
  for (;;) t_delay(1000);
}

TEST_F(ConsoleTest, AltF3EndsTheTaskOfTheWindowOnTopWhenAnsweredY) {
  run_as_task([&] {
    window_t* desktop = current_tcb->window;
    int id = t_start(tf_window | tf_front, 0, victim, "Victim");
    ASSERT_GT(id, 0);
    ASSERT_NE(top_window, desktop);
    type_own({'n'});
    desktop_command = key::alt_f(3);
    desktop_pass();
    EXPECT_NE(task_table[id], nullptr);    // N: still there
    type_own({'y'});
    desktop_command = key::alt_f(3);
    desktop_pass();
    EXPECT_EQ(task_table[id], nullptr);
    EXPECT_EQ(top_window, desktop);
    type_own({'y'});                       // the Desktop's own window is not closed
    desktop_command = key::alt_f(3);
    desktop_pass();
    EXPECT_FALSE(popups_open);
    // The 'y' is still queued, which shows that no box opened to read it.
    EXPECT_EQ(t_getkey(current_tcb), 'y');
  }, tf_window);
}

// Left and up shift the whole window from (10, 10) to (9, 9), taking the right edge from 30 to 29.
// Shift-right then moves the right edge alone, back to 30.
TEST_F(ConsoleTest, MoveModeTakesTheArrowKeysUntilEnter) {
  run_as_task([&] {
    window_t* w = open_at({10, 10, 30, 15}, "Moved");
    switch_to_window(w->number);
    type_own({key::left, key::up, key::shift_right, key::enter});
    desktop_command = key::alt('r');
    desktop_pass();
    EXPECT_EQ(w->rect.left, 9);
    EXPECT_EQ(w->rect.top, 9);
    EXPECT_EQ(w->rect.right, 30);
    EXPECT_FALSE(w->moving);
    window_destroy(w);
  }, tf_window);
}

TEST_F(ConsoleTest, ScreenSaverBlanksAfterCrtsaveMinutesAndAKeyWakesIt) {
  m.crtsave = 2;
  // Starts the idle time at zero; the shift by 121 seconds then just passes the 2 minutes (120
  // seconds).
  last_key_time = wallclock();
  desktop_pass();
  EXPECT_FALSE(screen_blanked);
  wallclock_shift(121);
  desktop_pass();
  EXPECT_TRUE(screen_blanked);
  console_key('a');
  EXPECT_FALSE(screen_blanked);
  m.crtsave = 0;
  wallclock_shift(121);                    // crtsave 0: never
  desktop_pass();
  EXPECT_FALSE(screen_blanked);
}

}  // namespace
