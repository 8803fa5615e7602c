// The check list: the rebuild from the board indexes with its numbers, the
// merge order of equal names, CHECK with its marks, range, since-time and
// reject selection, a damaged number file sent to the renumbering, blanked
// entries and the compaction, CHECKCOUNT.
#include "store/checklist.h"

#include "store/readlist_fixture.h"
#include "util/time.h"

namespace {

class CheckList : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] {
      board("/", "SAT");
      board("/", "ALL");
    });
    // SAT gets mails 1, 3, 5 of the time line, ALL 2 and 4
    std::vector<mail_spec> sat, all;
    for (int i = 1; i <= 5; i++) {
      mail_spec m;
      m.to = i % 2 ? "SAT" : "ALL";
      m.from = i == 4 ? "DL9XYZ" : "DL1ABC";
      m.subject = "News " + std::to_string(i);
      put_mail(i % 2 ? "info/sat" : "info/all", t0 + slot * i, m);
    }
    in_task([] {
      reindex("SAT");
      reindex("ALL");
      makecheck();
    });
  }
  static std::string check(const std::string& arguments) {
    return run([](char* l) {
      mbcheck(l);
      return 0;
    }, arguments);
  }
};

TEST_F(CheckList, RebuildListsNewestFirstWithTheNumberInTheBoard) {
  EXPECT_EQ(file_size("check.vrn"), 5 * 128);
  EXPECT_EQ(file_size("checknum.vrn"), 5 * 2);
  as_user("DL1ABC", [] {
    EXPECT_EQ(check("-W"),
              "    1 DL1ABC > SAT        3 News 5\n"
              "    2 DL9XYZ > ALL        2 News 4\n"
              "    3 DL1ABC > SAT        2 News 3\n"
              "    4 DL1ABC > ALL        1 News 2\n"
              "    5 DL1ABC > SAT        1 News 1\n");
    // a range ends the list; its start counts from the newest
    EXPECT_EQ(lines_of(check("-W 2")).size(), 2u);
    EXPECT_EQ(lines_of(check("-W 2-3"))[0], "    2 DL9XYZ > ALL        2 News 4");
    EXPECT_TRUE(has(check("-W 7-9"), "only 5 entries")) << check("-W 7-9");
    // a pattern over the record text
    EXPECT_EQ(check("-W DL9XYZ"), "    2 DL9XYZ > ALL        2 News 4\n");
  });
  // the reject selection hides a sender or a board, not with a pattern
  test_users()["DL5AAA"] = default_user();
  test_users()["DL5AAA"].reject = "<DL9XYZ SAT";
  as_user("DL5AAA", [] {
    EXPECT_EQ(check("-W"), "    4 DL1ABC > ALL        1 News 2\n");
    EXPECT_TRUE(has(check("-W News"), "News 5"));
  });
}

TEST_F(CheckList, SinceTimeAndCheckCount) {
  // without arguments the list goes back to the news time of the user
  // record, and the session's news time becomes now; the newest always shows
  test_users()["DL5AAA"] = default_user();
  test_users()["DL5AAA"].options[lo_check] = letters("W");
  test_users()["DL5AAA"].newmark = static_cast<uint32_t>(t0 + slot * 3);
  as_user("DL5AAA", [] {
    EXPECT_EQ(check(""), "    1 DL1ABC > SAT        3 News 5\n    2 DL9XYZ > ALL        2 News 4\n"
                         "    3 DL1ABC > SAT        2 News 3\n");
    EXPECT_GE(current_session->newsince, nowutc() - 5);
    current_session->newsince = t0 + slot * 4;
    std::string count = run([](char* l) {
      checkcount(l);
      return 0;
    }, "");
    EXPECT_EQ(count, "2 entries found.\n");
    EXPECT_EQ(new_checks(), 2ul);
  });
  test_users()["DL5AAA"].newmark = static_cast<uint32_t>(t0 + slot * 100);
  as_user("DL5AAA", [] { EXPECT_EQ(check(""), "    1 DL1ABC > SAT        3 News 5\n"); });
}

TEST_F(CheckList, EraseMarksAndBlankedEntries) {
  std::string c = read_file("check.vrn");
  c[0 * 128 + 14] = 'L';   // News 1: remote erase
  c[1 * 128 + 14] = 'E';   // News 2: erased by its sender
  c[3 * 128 + 7] = ' ';    // News 4: purged
  write_file("check.vrn", c);
  as_user("DL1ABC", [] {
    EXPECT_EQ(check("-W"), "    1 DL1ABC > SAT        3 News 5\n    2 DL1ABC > SAT        2 News 3\n");
    EXPECT_EQ(check("-WV"),
              "    1 DL1ABC > SAT        3 News 5\n    2 DL1ABC > SAT        2 News 3\n"
              "    3 DL1ABC > ALL        1 News 2\n    4 DL1ABC > SAT        1 News 1\n");
    EXPECT_EQ(check("-WR"), "    4 DL1ABC > SAT        1 News 1\n");
  });
  // the compaction drops the purged entry and numbers again
  in_task([] { purgecheck(); });
  EXPECT_EQ(file_size("check.vrn"), 4 * 128);
  EXPECT_EQ(file_size("checknum.vrn"), 4 * 2);
  EXPECT_EQ(read_file("check.vrn").find("News 4"), std::string::npos);
}

TEST_F(CheckList, DamagedFilesAreRebuiltInTheBackground) {
  struct row {
    const char* what;
    std::function<void()> damage;
  };
  const row rows[] = {
      {"numbers one short", [] { ASSERT_EQ(truncate("checknum.vrn", 8), 0); }},
      {"numbers missing", [] { unlink("checknum.vrn"); }},
      {"list missing", [] { unlink("check.vrn"); }},
  };
  for (const row& r : rows) {
    r.damage();
    // CHECK answers text 61 and starts the reorganisation, which run_as_task
    // lets finish
    as_user("DL1ABC", [] { EXPECT_TRUE(has(check("-W"), "being rebuilt")); });
    EXPECT_EQ(file_size("check.vrn"), 5 * 128) << r.what;
    EXPECT_EQ(file_size("checknum.vrn"), 5 * 2) << r.what;
    as_user("DL1ABC", [] { EXPECT_EQ(lines_of(check("-W")).size(), 5u); });
  }
  // an entry whose board has no record left for it sends the list to a rebuild
  std::string c = read_file("check.vrn");
  write_file("check.vrn", c + c.substr(4 * 128, 128));
  in_task([] { checknumbers("test"); });
  EXPECT_TRUE(has(traces(), "check entries without mail"));
  EXPECT_EQ(file_size("check.vrn"), 5 * 128) << "rebuilt by the reorganisation";
}

TEST_F(CheckList, DamagedEntriesFromTheDisk) {
  std::string list = read_file("check.vrn"), numbers = read_file("checknum.vrn");
  // control bytes in the sender and the board of the newest entry
  std::string bad = list;
  bad[4 * 128 + 9] = '\x07';
  bad[4 * 128 + 16] = '\x1b';
  write_file("check.vrn", bad);
  as_user("DL1ABC", [] {
    EXPECT_EQ(lines_of(check("-W 1"))[0], "    1 D.1ABC > S.T        3 News 5");
  });
  // cut anywhere, with numbers for the whole entries: the whole entries show
  for (std::size_t size = 0; size <= list.size(); size += 11) {
    write_file("check.vrn", list.substr(0, size));
    write_file("checknum.vrn", numbers.substr(0, size / 128 * 2));
    as_user("DL1ABC", [&] {
      std::string out = check("-W");
      std::size_t shown = size < 128 ? 0 : lines_of(out).size();
      EXPECT_EQ(shown, size / 128) << size << ": " << out;
    });
  }
}

TEST_F(CheckList, MergeTakesTheFirstFileFirstOnEqualNames) {
  std::string a = read_file("info/sat/list.vrn"), b = read_file("info/all/list.vrn");
  // ALL gets a record with the name of SAT's second mail
  std::string twin = a.substr(128, 128);
  twin.replace(15, 8, "ALL     ");
  write_file("temp/b.vrn", b.substr(0, 128) + twin + b.substr(128));
  ASSERT_EQ(checkmerge("info/sat/list.vrn", "temp/b.vrn", "temp/out.vrn"), 1);
  std::string out = read_file("temp/out.vrn");
  ASSERT_EQ(out.size(), 6u * 128);
  EXPECT_EQ(out.substr(2 * 128, 128), a.substr(128, 128));
  EXPECT_EQ(out.substr(3 * 128, 128), twin);
  // each earlier than the next, the other records in time order
  for (std::size_t i = 0; i + 1 < 6; i++)
    EXPECT_LE(mailname_cmp(out.c_str() + i * 128, out.c_str() + (i + 1) * 128), 0) << i;
  EXPECT_EQ(checkmerge("info/sat/list.vrn", "temp/b.vrn", "nosuchdir/out.vrn"), 0);
}

}  // namespace
