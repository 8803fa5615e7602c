// The line editor: its keys, the limit, pre-filled text, the end keys, the
// shared history, and line input in a window fed through the key table.
#include <cstring>
#include <string>
#include <vector>
#include "console/console_fixture.h"
#include "kernel/task.h"
#include "support/run_tasks.h"

namespace {

std::vector<int> keys_of(const std::string& text) {
  std::vector<int> k;
  for (char c : text) k.push_back(static_cast<unsigned char>(c));
  return k;
}

struct edit_result {
  std::string line;
  int end;
};

// Runs the keys through a fresh editor until an end key.
edit_result edit(const std::vector<int>& keys, int max = 20, const char* prefill = nullptr) {
  char buf[64] = "";
  if (prefill) std::snprintf(buf, sizeof buf, "%s", prefill);
  line_edit_t e;
  editor_begin(e, buf, max, prefill != nullptr, 0);
  int end = 0;
  for (int k : keys)
    if ((end = editor_key(e, k)) != 0) break;
  editor_end(e);
  return {buf, end};
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(LineEditor, KeysEditTheLine) {
  history_clear();
  struct {
    const char* what;
    std::vector<int> keys;
    const char* prefill;
    int max;
    const char* expect;
  } cases[] = {
      {"insert at the cursor", keys_of("abc") + std::vector<int>{key::left, key::left, 'X'}, nullptr, 20, "aXbc"},
      {"home and delete", keys_of("abc") + std::vector<int>{key::home, key::del}, nullptr, 20, "bc"},
      {"backspace", keys_of("abc") + std::vector<int>{key::backspace}, nullptr, 20, "ab"},
      {"backspace at the start", std::vector<int>{key::backspace, 'a', key::home, key::backspace}, nullptr, 20, "a"},
      {"end goes after the last non-blank", keys_of("ab  ") + std::vector<int>{key::home, key::end, 'c'}, nullptr, 20, "abc"},
      {"right stops at the end", keys_of("ab") + std::vector<int>{key::right, key::right, 'c'}, nullptr, 20, "abc"},
      {"ctrl-y clears", keys_of("abc") + std::vector<int>{key::ctrl_y} + keys_of("d"), nullptr, 20, "d"},
      {"the limit", keys_of("abcdef"), nullptr, 4, "abcd"},
      {"trailing blanks are removed", keys_of("ab   "), nullptr, 20, "ab"},
      {"typing replaces a pre-filled text", keys_of("5"), "12", 20, "5"},
      {"an editing key keeps it", std::vector<int>{key::left, '5'}, "12", 20, "152"},
      {"code page 437 letters", std::vector<int>{0x81, 0xE1}, nullptr, 20, "\x81\xE1"},
  };
  for (auto& c : cases) {
    edit_result r = edit(c.keys + std::vector<int>{key::enter}, c.max, c.prefill);
    EXPECT_EQ(r.line, c.expect) << c.what;
    EXPECT_EQ(r.end, 13) << c.what;
  }
  EXPECT_EQ(edit(keys_of("x") + std::vector<int>{key::tab}).end, 9);
  EXPECT_EQ(edit(keys_of("x") + std::vector<int>{key::esc}).end, 27);
}

TEST(LineEditor, HistoryKeepsTheLastTenLines) {
  struct {
    std::vector<int> keys;
    const char* expect;
  } cases[] = {
      {{key::up}, "three"},
      {{key::up, key::up}, "two"},
      {{key::up, key::up, key::up}, "one"},          // the repeat and the blank line were not kept
      {{key::up, key::up, key::up, key::up}, "one"}, // stays at the oldest
      {{key::up, key::up, key::down}, "three"},
      {{key::up, key::down}, ""},                    // past the newest: an empty line
      {{key::up, 'x'}, "threex"},                    // a loaded entry is edited
  };
  for (auto& c : cases) {
    history_clear();
    for (const char* line : {"one", "two", "three", "three", "   "})
      edit(keys_of(line) + std::vector<int>{key::enter});
    EXPECT_EQ(edit(c.keys + std::vector<int>{key::enter}).line, c.expect);
  }
  history_clear();
  for (int i = 0; i < 12; i++) edit(keys_of("line" + std::to_string(i)) + std::vector<int>{key::enter});
  EXPECT_EQ(edit(std::vector<int>(11, key::up) + std::vector<int>{key::enter}).line, "line2");
  history_clear();
}

// Line input in the window of a task, the keys typed through the key table.
TEST_F(ConsoleTest, LineInputInTheWindowOnTopTakesTypedKeys) {
  history_clear();
  std::string got;
  run_as_task(
      [&] {
        window_t* w = current_tcb->window;
        for (char c : std::string("prompt> ")) window_putc(w, c);
        int me = current_id;
        t_start(0, 0, [](char*) {
          t_delay(60);
          for (int k : {int{'h'}, int{'i'}, key::left, int{'x'}, key::enter}) console_key(k);
        }, "typist");
        char buf[21];
        EXPECT_EQ(line_input(w, buf, 20, false), 13);
        got = buf;
        EXPECT_EQ(w->edit, nullptr);
        EXPECT_EQ(current_id, me);
      },
      tf_window);
  EXPECT_EQ(got, "hxi");
}

// While a line is edited its text is drawn after the prompt.
TEST_F(ConsoleTest, EditLineIsDrawnInTheLastLine) {
  window_t* w = open_at({0, 0, 21, 4});
  write(w, "old line\n>");
  char buf[8] = "";
  line_edit_t e;
  editor_begin(e, buf, 7, false, w->cursor_column);
  for (int k : {'a', 'b'}) editor_key(e, k);
  w->edit = &e;
  full_redraw();
  EXPECT_EQ(row(2, 1, 4), ">ab ");
  EXPECT_EQ(w->cursor_x, 3);
  w->edit = nullptr;
}

}  // namespace
