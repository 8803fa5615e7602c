// User database: the first record of an installation, chains, the cache,
// save after a rebuild, the rebuild's purge rules, damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include "forward/bid.h"
#include "kernel/clock.h"
#include "support/run_tasks.h"
#include "user/userdb.h"
#include "util/params.h"

namespace {
struct UserTest : ::testing::Test {
  std::string dir;
  char saved[4096];
  void SetUp() override {
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    char tmpl[] = "/tmp/varnuma-user-XXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir("trace", 0755);
    std::snprintf(m.defprompt, sizeof m.defprompt, "(%%b)-->");
    m.userlife = 30;
    usercache_clear();
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
  }
  static long size_of(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<long>(st.st_size) : -1;
  }
};
}  // namespace

TEST_F(UserTest, FirstLoadCreatesDummyAndTheUser) {
  run_as_task([] {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("dl1abc", &u, 1), 1);
    EXPECT_STREQ(u.call, "DL1ABC");
    EXPECT_EQ(u.recno, 1u);
    EXPECT_STREQ(u.prompt, "(%b)-->");
    EXPECT_EQ(size_of("users.vrn"), 2 * 512);
    EXPECT_EQ(size_of("userh2.vrn"), 262144);
    std::ifstream h("userh2.vrn", std::ios::binary);
    h.seekg(bidhash("DL1ABC") * 4);
    unsigned char entry[4];
    h.read(reinterpret_cast<char*>(entry), 4);
    EXPECT_EQ(entry[0], 1);
    user_t absent{};
    EXPECT_EQ(loaduser("OE1XYZ", &absent, 0), 0);
  });
}

TEST_F(UserTest, SaveAndReloadThroughTheFilesNotTheCache) {
  run_as_task([] {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("DL1ABC", &u, 1), 1);
    std::snprintf(u.name, sizeof u.name, "Hans");
    u.lines = 20;
    saveuser(&u);
    usercache_clear();
    user_t again{};
    ASSERT_EQ(loaduser("DL1ABC", &again, 0), 1);
    EXPECT_STREQ(again.name, "Hans");
    EXPECT_EQ(+again.lines, 20);   // packed field: a value, no reference
  });
}

TEST_F(UserTest, ChainOfManyUsersAndRebuildRules) {
  run_as_task([] {
    userinit();
    char call[8];
    for (int i = 0; i < 300; i++) {
      std::snprintf(call, sizeof call, "DL%d%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
      user_t u{};
      ASSERT_EQ(loaduser(call, &u, 1), 1) << call;
    }
    usercache_clear();
    for (int i = 0; i < 300; i++) {
      std::snprintf(call, sizeof call, "DL%d%c%c", i % 10, 'A' + i / 26 % 26, 'A' + i % 26);
      user_t u{};
      EXPECT_EQ(loaduser(call, &u, 0), 1) << call;
    }
    std::time_t now = wallclock();
    user_t a{}, b{}, c{}, d{};
    loaduser("DL0AA", &a, 0);   // no name, mybbs 200 days old, set by himself: kept
    a.mybbstime = static_cast<uint32_t>(now - 200 * 86400);
    a.mybbsok = 1;
    saveuser(&a);
    loaduser("DL1AB", &b, 0);   // no name, 200 days, learned: dropped
    b.mybbstime = static_cast<uint32_t>(now - 200 * 86400);
    saveuser(&b);
    loaduser("DL2AC", &c, 0);   // no name, 361 days: dropped in any case
    c.mybbstime = static_cast<uint32_t>(now - 361 * 86400);
    c.mybbsok = 1;
    saveuser(&c);
    loaduser("DL3AD", &d, 0);   // a name: never dropped for age
    d.mybbstime = static_cast<uint32_t>(now - 900 * 86400);
    std::snprintf(d.name, sizeof d.name, "Eva");
    saveuser(&d);
    reorguser(0);   // keeps everyone
    usercache_clear();
    for (const char* cl : {"DL0AA", "DL1AB", "DL2AC", "DL3AD"}) {
      user_t u{};
      EXPECT_EQ(loaduser(cl, &u, 0), 1) << cl;
    }
    // a record loaded before the rebuild is not written after it
    user_t stale = a;
    stale.loadtime = static_cast<uint32_t>(now - 10);
    std::snprintf(stale.name, sizeof stale.name, "Stale");
    saveuser(&stale);
    reorguser(1);
    usercache_clear();
    struct {
      const char* call;
      int present;
    } expect[] = {{"DL0AA", 1}, {"DL1AB", 0}, {"DL2AC", 0}, {"DL3AD", 1}, {"DL4AE", 0}};   // DL4AE: no name, never a home box
    for (auto& e : expect) {
      user_t u{};
      EXPECT_EQ(loaduser(e.call, &u, 0), e.present) << e.call;
      if (e.present) EXPECT_STRNE(u.name, "Stale");
    }
  });
}

TEST_F(UserTest, DamagedHashAndBrokenChainsAreSurvived) {
  run_as_task([] {
    userinit();
    user_t u{};
    loaduser("DL1ABC", &u, 1);
    loaduser("DL2DEF", &u, 1);
  });
  ASSERT_EQ(truncate("userh2.vrn", 77), 0);
  run_as_task([] {
    usercache_clear();
    userinit();
    user_t u{};
    EXPECT_EQ(loaduser("DL1ABC", &u, 0), 1);
    EXPECT_EQ(loaduser("DL2DEF", &u, 0), 1);
  });
  {
    // a chain head far past the end of users.vrn: found nothing, no crash
    std::fstream f("userh2.vrn", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(bidhash("DL1ABC") * 4);
    const unsigned char far_away[4] = {0x00, 0x00, 0x01, 0x00};
    f.write(reinterpret_cast<const char*>(far_away), 4);
  }
  run_as_task([] {
    usercache_clear();
    user_t u{};
    EXPECT_EQ(loaduser("DL1ABC", &u, 0), 0);
  });
}

TEST(UserSecret, ComparisonIsExact) {
  EXPECT_TRUE(secret_equal("geheim", "geheim"));
  EXPECT_FALSE(secret_equal("geheim", "Geheim"));
  EXPECT_FALSE(secret_equal("geheim1", "geheim"));
  EXPECT_FALSE(secret_equal("gehei", "geheim"));
  EXPECT_FALSE(secret_equal("", "x"));
}
