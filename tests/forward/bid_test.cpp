// BID database: hash values, lookup and insert rules, generation, the busy
// check, damaged and truncated files, and the rebuild.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include "forward/bid.h"
#include "kernel/clock.h"
#include "kernel/params.h"
#include "kernel/task.h"
#include "support/run_tasks.h"
#include "support/temp_dir.h"

namespace {
struct BidTest : temp_dir_test {
  void SetUp() override {
    temp_dir_test::SetUp();
    std::snprintf(m.boxcall, sizeof m.boxcall, "MYCALL");
    m.maxbids = 262144;
    m.bidoffset = 0;
  }
  static bool known(const char* bid) {
    char b[64];
    std::snprintf(b, sizeof b, "%s", bid);
    return bidlookup(b) != nullptr;
  }
  static void store(const char* bid, const char* file) {
    char b[128];
    std::snprintf(b, sizeof b, "%s", bid);
    bidrein(b, file);
  }
};
}  // namespace

TEST(BidHash, CheckValues) {
  EXPECT_EQ(bidhash("A"), 0x1C9B);
  EXPECT_EQ(bidhash("ABC"), 0xDC96);
  EXPECT_EQ(bidhash("abc"), 0xDC96);
}

TEST_F(BidTest, LookupAndInsertRules) {
  run_as_task([] {
    bidinit();
    EXPECT_EQ(file_size("bidh2.vrn"), 262144);
    EXPECT_EQ(file_size("bids2.vrn"), 34);
    char empty[1] = "";
    EXPECT_EQ(bidrein(empty, "X/Y"), 0);
    EXPECT_FALSE(known(""));
    store("abc12", "TEST/A1B2C3D");
    EXPECT_TRUE(known("ABC12"));
    char b[] = "Abc12";
    EXPECT_STREQ(bidlookup(b), "TEST/A1B2C3D");
    EXPECT_STREQ(b, "ABC12");
    store("ABCDEFGHIJKLM", "F/12345678901234567890");   // cut to 12 and 16
    EXPECT_TRUE(known("ABCDEFGHIJKL"));
    char full[] = "ABCDEFGHIJKL";
    EXPECT_STREQ(bidlookup(full), "F/12345678901234");
    store("ABC12", "NEWER/X");   // insert does not check: the newer one is found first
    char again[] = "ABC12";
    EXPECT_STREQ(bidlookup(again), "NEWER/X");
    char change[] = "ABC12";
    EXPECT_STREQ(bidnewfilename(change, "MOVED/Y"), "MOVED/Y");
    char check[] = "ABC12";
    EXPECT_STREQ(bidlookup(check), "MOVED/Y");
    EXPECT_EQ(bidcount(), 4u);
  });
}

TEST_F(BidTest, GenerationFollowsTheDayCounter) {
  run_as_task([] {
    bidinit();
    const char* first = newbid();
    ASSERT_EQ(std::strlen(first), 12u);
    EXPECT_EQ(std::string(first).substr(3, 6), "MYCALL");
    EXPECT_EQ(std::string(first).substr(9), "001");
    std::string second = newbid();
    EXPECT_EQ(second.substr(9), "002");   // not stored, but the counter moved on
    // the year digit stays a letter or digit from 2026 on: 2026 -> (126-90)%36 = 0
    std::time_t now = wallclock();
    std::tm tm{};
    gmtime_r(&now, &tm);
    char expect = static_cast<char>((tm.tm_year - 90) % 36 <= 9 ? '0' + (tm.tm_year - 90) % 36
                                                                : 55 + (tm.tm_year - 90) % 36);
    EXPECT_EQ(second[2], expect);
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(second[2])));
  });
}

TEST_F(BidTest, BusySlotsOfAllTasks) {
  run_as_task([] {
    EXPECT_EQ(bidtmpbusy("X1"), 0);
    bidtmpput("X1", 2);
    EXPECT_EQ(bidtmpbusy("X1"), 1);
    int other = t_start(tf_session, 0, [](char*) {
      bidtmpput("Y2", 0);
      t_delay(200);
    }, "other");
    EXPECT_EQ(bidtmpbusy("Y2"), 1);
    bidtmpclear(2);
    EXPECT_EQ(bidtmpbusy("X1"), 0);
    (void)other;
  }, tf_session);
}

TEST_F(BidTest, DamagedFilesAreRepairedNeverReadPastTheEnd) {
  run_as_task([] {
    bidinit();
    store("KEEP1", "B/ONE");
    store("KEEP2", "B/TWO");
  });
  // a truncated hash file is rebuilt from the data file
  ASSERT_EQ(truncate("bidh2.vrn", 1000), 0);
  run_as_task([] {
    bidinit();
    EXPECT_EQ(file_size("bidh2.vrn"), 262144);
    EXPECT_TRUE(known("KEEP1"));
    EXPECT_TRUE(known("KEEP2"));
  });
  // a chain head that points past the end of the data file: the task that
  // finds it ends (level 3) and a rebuild is asked for; nothing is read past the end
  {
    std::fstream f("bidh2.vrn", std::ios::in | std::ios::out | std::ios::binary);
    uint16_t h = bidhash("KEEP1");
    f.seekp(h * 4);
    const unsigned char far_away[4] = {0xFF, 0xFF, 0x00, 0x00};
    f.write(reinterpret_cast<const char*>(far_away), 4);
  }
  static bool survived;
  survived = true;
  run_as_task([] {
    int id = t_start(0, 0, [](char*) {
      known("KEEP1");
      survived = false;
    }, "reader");
    while (task_table[id]) t_delay(0);
  });
  EXPECT_TRUE(survived);
  // a rebuild kept the good records
  run_as_task([] {
    reorgbid();
    bidinit();
    EXPECT_TRUE(known("KEEP1"));
    EXPECT_TRUE(known("KEEP2"));
  });
}

TEST_F(BidTest, RebuildKeepsTheNewestAndDropsBadRecords) {
  m.maxbids = 3;
  run_as_task([] {
    bidinit();
    store("OLD1", "B/OLD");
    store("BAD2", "XY");   // file field of 2 characters: a file error
    store("NEW3", "B/N3");
    store("NEW4", "B/N4");
    reorgbid();
    bidinit();
    EXPECT_FALSE(known("OLD1"));
    EXPECT_FALSE(known("BAD2"));
    EXPECT_TRUE(known("NEW3"));
    EXPECT_TRUE(known("NEW4"));
    EXPECT_EQ(bidcount(), 3u);
  });
  EXPECT_EQ(file_size("bids2.bak"), 5 * 34);
}

TEST_F(BidTest, AnInterruptedRebuildIsFinishedAtStart) {
  run_as_task([] {
    bidinit();
    store("SAVED", "B/S");
  });
  // killed after the first rename: bids2.vrn gone, the complete new file in bids2.$$$
  ASSERT_EQ(std::rename("bids2.vrn", "bids2.$$$"), 0);
  run_as_task([] {
    bidinit();
    EXPECT_TRUE(known("SAVED"));
  });
}
