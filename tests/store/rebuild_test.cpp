// Rebuilding an index: the names dirsort takes and their order across the
// change of the year character, boards above the old limit of 4000 mails,
// the verification that keeps a good index, the BID modes, reorgboard and
// the removal of emptied TMP sub-boards.
#include "store/hooks.h"
#include "store/rebuild.h"

#include <set>
#include "store/header.h"
#include "store/index.h"
#include "store/store_fixture.h"

namespace {

// Every test starts with the board tree SAT, TMP and FOO already loaded; the leading space before
// foo in the list makes it a sub-board of TMP, which the last two tests rely on.
class Rebuild : public StoreHome {
 protected:
  void SetUp() override {
    StoreHome::SetUp();
    write_file("bulletin.vrn", "sat\ntmp\n foo\n");
    in_task([] { readtree("info"); });
  }
  static std::vector<std::string> sorted(const char* dir, int userpath) {
    std::vector<std::string> v;
    // The names are copied into v inside the task, so the caller can compare them after the task
    // has ended.
    in_task([&] {
      for (const dir_name& n : dirsort(dir, userpath)) v.push_back(n.name);
    });
    return v;
  }
  static std::vector<std::string> indexed(const std::string& path) {
    std::string data = read_file(path);
    std::vector<std::string> v;
    // A record is 128 bytes and begins with the seven-character mail name. A torn tail is skipped:
    // 300 bytes give the records at 0 and 128, and the last 44 bytes yield no name.
    for (std::size_t i = 0; i + 128 <= data.size(); i += 128) v.push_back(data.substr(i, 7));
    return v;
  }
  // Mail files have lower-case names while the index holds them in upper case, so names returned
  // by put_mail pass through here before they are compared with indexed().
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // Runs createdirlist for a board without the pause after a rebuild.
  static void rebuild(const char* board, int mode) {
    m.disable = 1;
    in_task([&] {
      // createdirlist is told only the mode, so the board has to be looked up and its paths set
      // first, in the same task. A failed ASSERT leaves just this lambda, and m.disable is still
      // reset below.
      ASSERT_NE(lookupboard(board, 1), 0);
      board_paths();
      createdirlist(mode);
    });
    m.disable = 0;
  }
};

TEST_F(Rebuild, DirsortTakesMailNamesInCreationOrder) {
  // names around the change of the year character from Z (2025) to 0 (2026)
  const std::time_t dec2025 = 1766300000, jan2026 = 1767500000;
  // A plain byte sort would put the 2026 names first, since '0' sorts before 'z'; the expected
  // list is in order of time instead.
  std::vector<std::string> expected;
  for (std::time_t t : {dec2025, dec2025 + 100, jan2026, jan2026 + 100})
    expected.push_back(put_mail("info/sat", t, mail_spec{}));
  ASSERT_EQ(expected[0][0], 'z');
  ASSERT_EQ(expected[2][0], '0');
  // Each of these differs from a mail name in length, in having a dot or in its upper-case
  // letters. The directory made next has seven characters but is no regular file.
  for (const char* other : {"list.vrn", "list.$$$", "list.bak", "abc.txt", "ABCDEFG", "12345678", ".123456"})
    write_file(std::string("info/sat/") + other, "x");
  mkdir("info/sat/1234567", 0755);
  EXPECT_EQ(sorted("info/sat", 0), expected);
  // With userpath set, directories are what counts. Those with three or eight characters or a
  // leading dot are left out, and db0xyz comes first although it was made second.
  for (const char* u : {"dl1abc", "db0xyz", "g4x", "dl1abcde", ".hid"}) mkdir((std::string("user/") + u).c_str(), 0755);
  EXPECT_EQ(sorted("user", 1), (std::vector<std::string>{"db0xyz", "dl1abc"}));
  EXPECT_TRUE(sorted("info/nosuch", 0).empty());
}

TEST_F(Rebuild, BoardsAboveTheOldLimitOf4000Mails) {
  constexpr int n = 5000;
  std::string text = mail_text(mail_spec{});
  std::system("mkdir -p info/sat");
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) {
    std::string name = newmailname(t0 + slot * i);
    // The upper-case name is stored before the loop below lowers it for the file, so names can be
    // compared directly with the index.
    names.push_back(name);
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    std::ofstream("info/sat/" + name) << text;
  }
  rebuild("SAT", 0);
  EXPECT_EQ(indexed("info/sat/list.vrn"), names);
  EXPECT_EQ(traces().find("dir overflow"), std::string::npos);
}

TEST_F(Rebuild, AGoodIndexIsKept) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; i++) names.push_back(upper(put_mail("info/sat", t0 + slot * i, mail_spec{})));
  rebuild("SAT", 0);
  ASSERT_EQ(indexed("info/sat/list.vrn"), names);
  EXPECT_NE(traces().find("creating info/sat/list.vrn"), std::string::npos);
  // With the earlier trace removed, a "creating" line found below can only come from the second
  // run.
  unlink("trace/syslog_r.vrn");
  unlink("trace/syslog.vrn");
  std::string before = read_file("info/sat/list.vrn");
  rebuild("SAT", 0);
  EXPECT_EQ(traces().find("creating"), std::string::npos);
  EXPECT_FALSE(exists("info/sat/list.bak"));   // not rewritten
  rebuild("SAT", 1);                           // REORG F: always
  EXPECT_TRUE(exists("info/sat/list.bak"));
  EXPECT_EQ(read_file("info/sat/list.vrn"), before);
}

TEST_F(Rebuild, VerificationFindsEveryDisagreement) {
  std::vector<std::string> names;
  for (int i = 0; i < 4; i++) names.push_back(put_mail("info/sat", t0 + slot * i, mail_spec{}));
  rebuild("SAT", 0);
  const std::string good = read_file("info/sat/list.vrn");
  struct row {
    const char* what;
    std::function<void()> damage;
    bool rebuilt;
  };
  // Offsets count in records of 128 bytes: 128 is the first name byte of the second record, 128 +
  // 77 a separator in that record, and 256 + 15 a byte of the board field in the third.
  const row rows[] = {
      {"a new mail file", [] { put_mail("info/sat", t0 + slot * 10, mail_spec{}); }, true},
      {"a mail file gone", [&] { unlink(("info/sat/" + names[3]).c_str()); }, true},
      {"a torn record", [&] { write_file("info/sat/list.vrn", good + "abc"); }, true},
      {"a record of another name", [&] {
         std::string bad = good;
         bad[128] = 'X';
         write_file("info/sat/list.vrn", bad);
       }, true},
      {"a broken separator", [&] {
         std::string bad = good;
         bad[128 + 77] = ' ';
         write_file("info/sat/list.vrn", bad);
       }, true},
      {"another board field", [&] {
         std::string bad = good;
         bad[256 + 15] = 'X';
         write_file("info/sat/list.vrn", bad);
       }, true},
      {"another board field with smoothheader", [&] {
         std::string bad = good;
         bad[256 + 15] = 'X';
         write_file("info/sat/list.vrn", bad);
         m.smoothheader = 1;
       }, false},
      {"a mail still being written", [] {}, false},
  };
  for (const row& r : rows) {
    std::system("rm -f info/sat/*");
    // Names follow from the storage time, so the same four times give the same file names and the
    // saved good index fits them again.
    for (int i = 0; i < 4; i++) put_mail("info/sat", t0 + slot * i, mail_spec{});
    write_file("info/sat/list.vrn", good);
    // The smoothheader row switches this on in its damage step, so each row has to start with it
    // off.
    m.smoothheader = 0;
    unlink("trace/syslog_r.vrn");
    r.damage();
    // This row cannot use rebuild(): the fifth mail must stay open for writing while createdirlist
    // runs, so opening, checking and closing share one task. The index lists four mails and the
    // directory holds five, yet no rebuild is expected.
    if (std::string(r.what) == "a mail still being written") {
      std::string extra = put_mail("info/sat", t0 + slot * 20, mail_spec{});
      in_task([&] {
        std::FILE* writer = s_fopen(("info/sat/" + extra).c_str(), "sab");
        m.disable = 1;
        lookupboard("SAT", 1);
        board_paths();
        createdirlist(0);
        m.disable = 0;
        s_fclose(writer);
      });
    } else {
      rebuild("SAT", 0);
    }
    bool rebuilt = traces().find("creating") != std::string::npos;
    EXPECT_EQ(rebuilt, r.rebuilt) << r.what;
  }
}

TEST_F(Rebuild, BidModeOneDeletesSecondCopies) {
  // The hooks are lambdas without captures, so they can reach the set only because it is static;
  // it is cleared because it outlives a single run of the test.
  static std::set<std::string> known;
  known.clear();
  store_hooks.bidlookup = [](char* bid) -> const char* { return known.count(bid) ? "X" : nullptr; };
  store_hooks.bidrein = [](char* bid, const char*) {
    known.insert(bid);
    return 1;
  };
  store_hooks.bidnewfilename = [](char*, const char*) -> const char* { return "X"; };
  mail_spec a, b;
  a.bid = "BID1";
  b.bid = "BID2";
  std::string first = put_mail("info/sat", t0, a);
  // The twin has the BID of the first mail but is one slot younger. In mode 1 the first mail
  // enters BID1, the twin then finds it known and is deleted, and BID2 is new, so three records
  // become two.
  std::string twin = put_mail("info/sat", t0 + slot, a);
  std::string other = put_mail("info/sat", t0 + 2 * slot, b);
  rebuild("SAT", 0);
  EXPECT_TRUE(known.empty());   // mode 0 leaves the BID database alone
  EXPECT_EQ(indexed("info/sat/list.vrn").size(), 3u);
  rebuild("SAT", 1);
  EXPECT_EQ(indexed("info/sat/list.vrn"), (std::vector<std::string>{upper(first), upper(other)}));
  EXPECT_FALSE(exists("info/sat/" + twin));
  EXPECT_EQ(known, (std::set<std::string>{"BID1", "BID2"}));
}

TEST_F(Rebuild, ReorgboardRebuildsByName) {
  std::string name = put_mail("info/tmp/foo", t0, mail_spec{});
  // No board is looked up beforehand: reorgboard finds FOO by its bare name, and the trace shows
  // the full path TMP/FOO.
  in_task([] {
    m.disable = 1;
    reorgboard("foo", 0);
    m.disable = 0;
  });
  EXPECT_EQ(indexed("info/tmp/foo/list.vrn"), (std::vector<std::string>{upper(name)}));
  EXPECT_NE(traces().find("reorgboard: TMP/FOO"), std::string::npos);
}

TEST_F(Rebuild, EmptyTmpSubBoardsDisappear) {
  std::system("mkdir -p info/tmp/foo info/sat");
  // Index files alone do not keep a board alive; the directory counts as empty with both of them
  // in it.
  write_file("info/tmp/foo/list.vrn", "");
  write_file("info/tmp/foo/list.bak", "");
  std::string mail = put_mail("info/sat", t0, mail_spec{});
  in_task([] {
    EXPECT_EQ(rmemptydir("info/sat"), 0);   // holds a mail
    // A path with a trailing slash is refused even though the directory is empty. The refusals
    // come before the successful call, which removes the directory they are tested on.
    EXPECT_EQ(rmemptydir("info/tmp/foo/"), 0);
    EXPECT_EQ(rmemptydir(("info/" + std::string(60, 'x')).c_str()), 0);
    EXPECT_EQ(rmemptydir("info/tmp/foo"), 1);
  });
  EXPECT_TRUE(exists("info/sat/" + mail));
  EXPECT_FALSE(exists("info/tmp/foo"));
  // A negative result means the board has left the tree as well as the disk; its parent TMP stays.
  EXPECT_LT(findboard("TMP/FOO"), 0);
  EXPECT_GE(findboard("TMP"), 0);
  EXPECT_NE(traces().find("format info/tmp/foo/"), std::string::npos);
}

}  // namespace
