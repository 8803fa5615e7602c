// User database: the first record of an installation, chains, the cache,
// save after a rebuild, the rebuild's purge rules, damaged files, the
// conversion of the old format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/params.h"
#include "support/run_tasks.h"
#include "support/temp_dir.h"
#include "user/userdb.h"

namespace {
struct UserTest : temp_dir_test {
  void SetUp() override {
    temp_dir_test::SetUp();
    std::snprintf(m.defprompt, sizeof m.defprompt, "(%%b)-->");
    m.userlife = 30;
    usercache_clear();
  }
};
}  // namespace

TEST_F(UserTest, FirstLoadCreatesDummyAndTheUser) {
  run_as_task([] {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("dl1abc", &u, 1), 1);
    EXPECT_STREQ(u.call, "DL1ABC");
    EXPECT_EQ(+u.recno, 1u);
    EXPECT_STREQ(u.prompt, "(%b)-->");
    EXPECT_EQ(file_size("users.vrn"), 2 * 512);
    EXPECT_EQ(file_size("userh2.vrn"), 262144);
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
      if (e.present) {
        EXPECT_STRNE(u.name, "Stale");
      }
    }
  });
}

TEST_F(UserTest, RecordLoadedRightAfterARebuildIsSaved) {
  run_as_task([] {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("DL1ABC", &u, 1), 1);
    user_t during = u;           // loaded before the rebuild ended
    reorguser(0);
    // loaded in the same second as the rebuild ended: its saves count, also
    // those of the copy the cache hands out afterwards
    ASSERT_EQ(loaduser("DL1ABC", &u, 0), 1);
    std::snprintf(u.name, sizeof u.name, "First");
    saveuser(&u);
    user_t cached{};
    ASSERT_EQ(loaduser("DL1ABC", &cached, 0), 1);
    cached.lines = 33;
    saveuser(&cached);
    std::snprintf(during.name, sizeof during.name, "Stale");
    saveuser(&during);
    auto on_disk = [] {
      usercache_clear();
      user_t d{};
      EXPECT_EQ(loaduser("DL1ABC", &d, 0), 1);
      return d;
    };
    user_t disk = on_disk();
    EXPECT_STREQ(disk.name, "First");
    EXPECT_EQ(+disk.lines, 33);
    // a second rebuild in the same second still refuses what was loaded before it
    reorguser(0);
    std::snprintf(disk.name, sizeof disk.name, "Late");
    saveuser(&disk);
    EXPECT_STREQ(on_disk().name, "First");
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

// A record on disk whose text fields fill their width without a terminator:
// every field the loader hands out ends inside its width.
TEST_F(UserTest, EveryTextFieldOfARecordFromDiskEndsInsideItsWidth) {
  run_as_task([] {
    userinit();
    user_t u{};
    ASSERT_EQ(loaduser("DL1ABC", &u, 1), 1);
  });
  {
    user_t raw;
    std::fstream f("users.vrn", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(512);
    f.read(reinterpret_cast<char*>(&raw), sizeof raw);
    auto fill = [](char* field, std::size_t width) { std::memset(field, 'X', width); };
    fill(raw.name, sizeof raw.name);
    fill(raw.mybbs, sizeof raw.mybbs);
    fill(raw.prompt, sizeof raw.prompt);
    fill(raw.speech, sizeof raw.speech);
    fill(raw.password, sizeof raw.password);
    fill(raw.reject, sizeof raw.reject);
    fill(raw.command, sizeof raw.command);
    fill(raw.ttypw, sizeof raw.ttypw);
    fill(raw.via, sizeof raw.via);
    fill(raw.ufwd, sizeof raw.ufwd);
    fill(raw.newcall, sizeof raw.newcall);
    f.seekp(512);
    f.write(reinterpret_cast<const char*>(&raw), sizeof raw);
  }
  run_as_task([] {
    usercache_clear();
    user_t u;
    std::memset(&u, 'Y', sizeof u);
    ASSERT_EQ(loaduser("DL1ABC", &u, 0), 1);
    struct field {
      const char* name;
      const char* text;
      std::size_t width;
    };
    const field fields[] = {
        {"call", u.call, sizeof u.call},         {"name", u.name, sizeof u.name},
        {"mybbs", u.mybbs, sizeof u.mybbs},      {"prompt", u.prompt, sizeof u.prompt},
        {"speech", u.speech, sizeof u.speech},   {"password", u.password, sizeof u.password},
        {"reject", u.reject, sizeof u.reject},   {"command", u.command, sizeof u.command},
        {"ttypw", u.ttypw, sizeof u.ttypw},      {"via", u.via, sizeof u.via},
        {"ufwd", u.ufwd, sizeof u.ufwd},         {"newcall", u.newcall, sizeof u.newcall},
    };
    for (const field& f : fields) EXPECT_LT(strnlen(f.text, f.width), f.width) << f.name;
    EXPECT_STREQ(u.call, "DL1ABC");
  });
}

TEST(UserSecret, ComparisonIsExact) {
  EXPECT_TRUE(secret_equal("geheim", "geheim"));
  EXPECT_FALSE(secret_equal("geheim", "Geheim"));
  EXPECT_FALSE(secret_equal("geheim1", "geheim"));
  EXPECT_FALSE(secret_equal("gehei", "geheim"));
  EXPECT_FALSE(secret_equal("", "x"));
}

// ---- the conversion of the old format ---------------------------------------
namespace {
// An old-format pair: users.vrn whose records carry their number and chain
// link only in the 16-bit fields at 508 and 510, and userhash.vrn with 16-bit
// heads. DL1ABC and a callsign of the same hash form one chain (the later
// one first); OE3AAA has a chain of its own.
struct OldFiles {
  std::string twin;   // same hash as DL1ABC
  OldFiles() {
    char call[8];
    for (int i = 0;; i++) {
      std::snprintf(call, sizeof call, "DL%d%c%c%c", i % 10, 'A' + i / 10 % 26, 'A' + i / 260 % 26,
                    'A' + i / 6760 % 26);
      if (bidhash(call) == bidhash("DL1ABC") && std::strcmp(call, "DL1ABC")) break;
    }
    twin = call;
  }
  void write() const {
    const char* calls[] = {"DUMMY", "DL1ABC", twin.c_str(), "OE3AAA"};
    const uint16_t links[] = {0, 0, 1, 0};
    std::ofstream users("users.vrn", std::ios::binary);
    for (int r = 0; r < 4; r++) {
      user_t u{};
      std::snprintf(u.call, sizeof u.call, "%s", calls[r]);
      std::snprintf(u.name, sizeof u.name, "Old%d", r);
      u.old_recno = static_cast<uint16_t>(r);
      u.old_next = links[r];
      users.write(reinterpret_cast<const char*>(&u), sizeof u);
    }
    std::vector<unsigned char> heads(131072, 0);
    auto head = [&](const char* c, uint16_t r) {
      heads[bidhash(c) * 2] = static_cast<unsigned char>(r);
      heads[bidhash(c) * 2 + 1] = static_cast<unsigned char>(r >> 8);
    };
    head("DL1ABC", 2);
    head("OE3AAA", 3);
    std::ofstream("userhash.vrn", std::ios::binary)
        .write(reinterpret_cast<const char*>(heads.data()), static_cast<std::streamsize>(heads.size()));
  }
};

std::string read_all(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST_F(UserTest, OldFormatIsConvertedOnceAndAgainAfterAKillMidway) {
  OldFiles old;
  old.write();
  run_as_task([&] {
    userinit();
    for (const char* c : {"DL1ABC", old.twin.c_str(), "OE3AAA"}) {
      user_t u{};
      ASSERT_EQ(loaduser(c, &u, 0), 1) << c;
      EXPECT_EQ(std::string("Old") + std::to_string(u.recno), u.name) << c;
    }
    user_t u{};
    loaduser("DL1ABC", &u, 0);
    std::snprintf(u.name, sizeof u.name, "New");
    saveuser(&u);   // written at its own place
  });
  EXPECT_EQ(file_size("userh2.vrn"), 262144);
  EXPECT_EQ(file_size("userhash.vrn"), -1);   // kept as userhash.bak, never converted again
  EXPECT_EQ(file_size("userhash.bak"), 131072);
  EXPECT_EQ(file_size("users.bak"), 4 * 512);
  EXPECT_NE(read_all("trace/syslog.vrn").find("converting format userhash.vrn->userh2.vrn"),
            std::string::npos);

  // a kill after users.vrn was replaced and before userh2.vrn was: the old
  // hash file is newer again and the conversion runs on its own output
  ASSERT_EQ(std::rename("userhash.bak", "userhash.vrn"), 0);
  ASSERT_EQ(std::remove("userh2.vrn"), 0);
  run_as_task([&] {
    usercache_clear();
    userinit();
    for (const char* c : {"DL1ABC", old.twin.c_str(), "OE3AAA"}) {
      user_t u{};
      ASSERT_EQ(loaduser(c, &u, 0), 1) << c;
      if (!std::strcmp(c, "DL1ABC")) {
        EXPECT_STREQ(u.name, "New");
      }
    }
  });
  EXPECT_EQ(read_all("trace/syslog.vrn").find("corrupt"), std::string::npos);   // sound files
}

TEST_F(UserTest, TruncatedOldFilesConvertWithoutReadingPastTheEnd) {
  OldFiles old;
  old.write();
  ASSERT_EQ(truncate("users.vrn", 3 * 512 + 100), 0);   // OE3AAA torn
  run_as_task([&] {
    userinit();
    user_t u{};
    EXPECT_EQ(loaduser("DL1ABC", &u, 0), 1);
    EXPECT_EQ(loaduser(old.twin.c_str(), &u, 0), 1);
    EXPECT_EQ(loaduser("OE3AAA", &u, 0), 0);   // its head pointed past the end
    EXPECT_EQ(loaduser("OE3AAA", &u, 1), 1);
    EXPECT_EQ(+u.recno, 3u);
  });
  EXPECT_NE(read_all("trace/syslog.vrn").find("corrupt"), std::string::npos);

  // a hash file cut in the middle of an entry
  ASSERT_EQ(std::system("rm -f users.vrn userh2.vrn userhash.bak users.bak"), 0);
  old.write();
  ASSERT_EQ(truncate("userhash.vrn", 1001), 0);
  run_as_task([&] {
    usercache_clear();
    userinit();
    user_t u{};
    EXPECT_EQ(loaduser("DK5NEW", &u, 1), 1);
    EXPECT_EQ(+u.recno, 4u);
    EXPECT_EQ(loaduser("DK5NEW", &u, 0), 1);
  });
  EXPECT_EQ(file_size("userh2.vrn"), 262144);
}
