// The wiring the mailbox starts with: after wire_all every hook of every layer
// is set or named on the waiting list, and the list names only hooks that
// are still empty.
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>
#include "config/hooks.h"
#include "kernel/clock.h"
#include "kernel/hooks.h"
#include "store/hooks.h"
#include "wiring.h"

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(Wiring, EveryHookIsSetOrWaits) {
  wire_all();
  EXPECT_EQ(joined(wiring_faults()), "");
}

// The kernel's time texts come from the utilities through the product's wiring.
TEST(Wiring, TheKernelStampsItsLinesWithTheUtilitiesTime) {
  wire_all();
  char stamp[time_text_size] = "", clock[time_text_size] = "", duration[time_text_size] = "";
  kernel_hooks.stamp_text(stamp);
  kernel_hooks.clock_text(clock);
  kernel_hooks.duration_text(3725, 1, duration);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d[zl])"))) << stamp;
  EXPECT_TRUE(std::regex_match(clock, std::regex(R"(\d\d:\d\d:\d\d[zl])"))) << clock;
  EXPECT_STRNE(duration, "");
}

TEST(Wiring, TheCheckNamesWhatIsMissingAndWhatNoLongerWaits) {
  wire_all();
  kernel_hooks_t kernel_saved = kernel_hooks;
  kernel_hooks.logout = nullptr;   // wired, now missing
  // a wired hook still named as waiting, and a name that is no hook
  std::string faults = joined(wiring_faults({"store.pw_exempt", "store.no_such_hook"}));
  EXPECT_NE(faults.find("kernel.logout is not wired"), std::string::npos) << faults;
  EXPECT_NE(faults.find("store.pw_exempt is wired but still on the waiting list"), std::string::npos)
      << faults;
  EXPECT_NE(faults.find("store.no_such_hook on the waiting list is no hook"), std::string::npos) << faults;
  kernel_hooks = kernel_saved;
  EXPECT_EQ(joined(wiring_faults()), "");
}

}  // namespace
