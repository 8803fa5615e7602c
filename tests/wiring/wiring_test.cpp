// The wiring the mailbox starts with: after wire_all every hook of every layer
// is set or named on the waiting list, and the list names only hooks that
// are still empty.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "config/hooks.h"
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
