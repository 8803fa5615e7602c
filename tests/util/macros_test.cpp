// The %-macros of prompts and texts, their 80-character limit and the
// user's extra blank lines.
#include "util/macros.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "kernel/params.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "util/hooks.h"
#include "util/time.h"
#include "util_test_support.h"

namespace {
// Both copies are taken by the member initialisers, before the constructor body overwrites the
// globals. A test may therefore swap a hook midway, as with previous_login or linefeeds, and the
// next test still finds the old state. Fixed hook values make the expanded texts predictable.
struct hooks_guard {
  util_hooks_t saved = util_hooks;
  mailbox_params params = m;
  hooks_guard() {
    std::strcpy(m.boxcall, "DB0XYZ");
    m.pcisutc = 1;
    util_hooks.cpu_load = [] { return 12; };
    util_hooks.new_checks = [] { return 3ul; };
    util_hooks.help_level = [] { return 2; };
    util_hooks.previous_login = [] { return utc(2024, 3, 5, 14, 37, 58); };
    util_hooks.user_name = [] { return "Hans"; };
    util_hooks.linefeeds = [] { return 3; };
  }
  ~hooks_guard() {
    util_hooks = saved;
    m = params;
  }
};
}  // namespace

TEST(Macros, ExpansionsInASession) {
  hooks_guard hooks;
  // Slots 0 to 11 belong to the prompts, 20 and 21 to the two calls made after the session or a
  // hook was changed; the ones between stay empty.
  static std::string got[24];
  static const char* const prompts[] = {
      "%c de %m%j",  "(%b) %n>", "100%%", "%x %Z %",  "%a%% %e new, help %h", "%l",
      "%v %f",       "%w",       "a%rb",  "%o users", "%p",                  "%i",
  };
  run_as_task(
      [] {
        session_t* s = current_session;
        std::strcpy(s->call, "DL1ABC");
        std::strcpy(s->curboard, "SAT");
        s->rxbytes = 100;
        s->txbytes = 23;
        s->logintime = utc(2024, 3, 5, 10, 0, 0);
        // The one extra byte holds the terminating NUL. The buffer is reused for each prompt,
        // which is why the results are kept as std::string copies.
        char buf[macro_text_max + 1];
        for (std::size_t i = 0; i < sizeof prompts / sizeof prompts[0]; i++)
          got[i] = expandmacros(prompts[i], buf);
        s->sysop = 1;
        got[20] = expandmacros("%j", buf);
        util_hooks.previous_login = [] { return std::time_t{0}; };
        got[21] = expandmacros("%l", buf);
      },
      tf_session);
  EXPECT_EQ(got[0], "DL1ABC de DB0XYZ>");
  EXPECT_EQ(got[1], "(SAT) Hans>");
  EXPECT_EQ(got[2], "100%");
  EXPECT_EQ(got[3], "%x %Z %");                 // unknown macros stay as they are
  EXPECT_EQ(got[4], "12% 3 new, help 2");
  EXPECT_EQ(got[5], "05.03.2024 14:37:58z");
  EXPECT_EQ(got[6], "1.03 85");
  EXPECT_EQ(got[7], "123 Bytes");
  EXPECT_EQ(got[8], "a\nb");
  EXPECT_EQ(got[9], "1 users");
  EXPECT_EQ(got[10].find('.'), 1u);           // seconds and hundredths
  EXPECT_EQ(got[11], "10:00:00z");
  EXPECT_EQ(got[20], "#");
  EXPECT_EQ(got[21], "Never");
}

TEST(Macros, ClockAndDate) {
  hooks_guard hooks;
  char buf[macro_text_max + 1], now[time_text_size];
  formattime(nowutc(), style_dd_mm_yyyy, now);
  EXPECT_EQ(std::string(expandmacros("%d", buf)), now);
  EXPECT_EQ(std::strlen(expandmacros("%t", buf)), 9u);
  EXPECT_EQ(std::string(chartomakro('q', buf)), "%q");
}

TEST(Macros, ResultLimitedTo80Characters) {
  hooks_guard hooks;
  char buf[macro_text_max + 1];
  std::string fill(76, 'a');
  // A macro is inserted whole or not at all: 76 characters plus the 6 of DB0XYZ pass the limit of
  // 80, whereas the 4 of 1.03 reach it exactly and stay.
  EXPECT_EQ(std::string(expandmacros((fill + "%m").c_str(), buf)), fill);   // 82: dropped
  EXPECT_EQ(std::string(expandmacros((fill + "%v").c_str(), buf)), fill + "1.03");
  // The dropped macro ends the expansion. Otherwise the blank and the first letters of tail would
  // still fit into the 4 characters left.
  EXPECT_EQ(std::string(expandmacros((fill + "%m tail").c_str(), buf)), fill);
  std::string longtext(100, 'b');
  EXPECT_EQ(std::string(expandmacros(longtext.c_str(), buf)), std::string(80, 'b'));
}

TEST(Macros, EmptylinesFollowTheUserSetting) {
  hooks_guard hooks;
  {
    output_capture out;
    emptylines();
    EXPECT_EQ(output_capture::text(), "\n\n\n");
  }
  // A null hook is allowed and means no extra lines.
  util_hooks.linefeeds = nullptr;
  output_capture out;
  emptylines();
  EXPECT_EQ(output_capture::text(), "");
}
