// The reorganisation task: which steps each option runs, B keeping indexes
// that agree with their files and F rebuilding all, X removing the second
// copy of a bulletin stored twice under one BID with the BID database kept,
// readers during a rebuild finding whole indexes,
// the lock shared with purge, REORG's answers, and postfwd re-addressing the
// mails of users whose home mailbox is elsewhere.
#include "store/reorg.h"

#include <sys/stat.h>
#include "forward/bid.h"
#include "store/checklist.h"
#include "store/readlist_fixture.h"

namespace {

std::vector<std::string> steps;

class Reorg : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    steps.clear();
    in_task([] {
      board("/", "SAT");
      board("/", "ALL");
    });
    for (int i = 0; i < 3; i++) {
      mail_spec s;
      s.bid = "SAT" + std::to_string(i) + "DL1ABC";
      put_mail("info/sat", t0 + slot * i, s);
      s.to = "ALL";
      s.bid = "ALL" + std::to_string(i) + "DL1ABC";
      put_mail("info/all", t0 + slot * (10 + i), s);
    }
    mail_spec p;
    p.to = "DL5AAA";
    p.type = 'P';
    put_mail("user/dl5aaa", t0 + slot * 20, p);
    m.disable = 1;   // no pause after each rebuild
    in_task([] {
      reindex("SAT");
      reindex("ALL");
      reindex("DL5AAA");
    });
  }
  void TearDown() override {
    m.disable = 0;
    ReadListHome::TearDown();
  }
  static void record_steps() {
    store_hooks.reorguser = [](int purge) { steps.push_back(purge ? "P" : "L"); };
    store_hooks.reorgbid = [] { steps.push_back("I"); };
    store_hooks.reorghadr = [] { steps.push_back("H"); };
    store_hooks.bid_setaside = [](int restore) { steps.push_back(restore ? "X1" : "X0"); };
  }
  static ino_t inode(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? st.st_ino : 0;
  }
  static void run_reorg(const char* options) {
    in_task([&] {
      char o[20];
      std::snprintf(o, sizeof o, "Reorg %s", options);
      reorg(o);
    });
  }
};

TEST_F(Reorg, EachOptionRunsItsSteps) {
  record_steps();
  struct row {
    const char* options;
    const char* expected;   // the steps of the layers above, in order
    bool check;             // the check list is made
  };
  const row rows[] = {
      {"", "I H", true},  {"B", "", false}, {"c", "", true},       {"X", "X0 X1 I H", true},
      {"F", "I H", true}, {"U", "", false}, {"L", "L", false},      {"p", "P", false},
      {"I", "I", false},  {"H", "H", false}, {"N", "", false},      {"BC", "", false},
  };
  for (const row& r : rows) {
    steps.clear();
    unlink("check.vrn");
    run_reorg(r.options);
    std::string done;
    for (const std::string& s : steps) done += (done.empty() ? "" : " ") + s;
    EXPECT_EQ(done, r.expected) << r.options;
    EXPECT_EQ(file_size("check.vrn") == 6 * 128, r.check) << r.options;
  }
  // held by a purge: nothing is done, and REORG says so
  steps.clear();
  in_task([] {
    s_lock("purgereorg");
    reorg(const_cast<char*>("Reorg I"));
    EXPECT_EQ(output_of([] { reorg_cmd(const_cast<char*>("I")); }),
              "PURGE/REORG semaphore set. Retry later!\n");
    s_unlock("purgereorg");
    EXPECT_EQ(output_of([] { reorg_cmd(const_cast<char*>(" I")); }), "REORG invoked.\n");
  });
  EXPECT_EQ(steps, std::vector<std::string>{"I"}) << "only the one REORG started";
}

TEST_F(Reorg, BKeepsGoodIndexesFRebuildsAll) {
  ino_t sat = inode("info/sat/list.vrn"), all = inode("info/all/list.vrn");
  // a mail file without record: SAT fails the verification
  put_mail("info/sat", t0 + slot * 5, mail_spec{});
  run_reorg("B");
  EXPECT_NE(inode("info/sat/list.vrn"), sat);
  EXPECT_EQ(file_size("info/sat/list.vrn"), 4 * 128);
  EXPECT_EQ(inode("info/all/list.vrn"), all);
  all = inode("info/all/list.vrn");
  sat = inode("info/sat/list.vrn");
  run_reorg("F");
  EXPECT_NE(inode("info/sat/list.vrn"), sat);
  EXPECT_NE(inode("info/all/list.vrn"), all);
}

TEST_F(Reorg, ReadersDuringARebuildSeeWholeIndexes) {
  // F rebuilds every index while a user task reads SAT again and again
  m.disable = 0;   // with the pauses between the rebuilds: the reader gets its turns
  int reads = 0, bad = 0;
  as_user("DL1ABC", [&] {
    t_start(tf_session | tf_background, 0, reorg, "Reorg F");
    ASSERT_TRUE(wait_in_task([] { return s_islocked("purgereorg") != 0; }, 2000));
    for (; s_islocked("purgereorg"); t_delay(5)) {
      std::FILE* f = preparedir("SAT", 0);
      long n = f ? index_records(f) : -1;
      index_record r;
      if (f) std::fseek(f, 0, SEEK_SET);
      for (long i = 0; f && i < n; i++)
        if (std::fread(&r, sizeof r, 1, f) != 1 || !record_ok(r)) n = -1;
      if (f) s_fclose(f);
      bad += n != 3;
      reads++;
    }
  });
  EXPECT_GT(reads, 1);
  EXPECT_EQ(bad, 0) << reads << " reads";
}

TEST_F(Reorg, XDeletesSecondCopiesAndKeepsTheBidDatabase) {
  store_hooks.bidlookup = bidlookup;
  store_hooks.bidrein = bidrein;
  store_hooks.bidnewfilename = bidnewfilename;
  store_hooks.bid_setaside = bid_setaside;
  in_task([] {
    bidinit();
    for (const char* b : {"SAT0DL1ABC", "OTHERBID"}) {
      char bid[16];
      std::strcpy(bid, b);
      bidrein(bid, "SAT/XXXXXXX");
    }
  });
  std::string before = read_file("bids2.vrn");
  // SAT holds later copies of one of its bulletins and of one of ALL, which
  // comes before SAT in the table: both copies go
  mail_spec twin;
  twin.bid = "SAT1DL1ABC";
  std::string copy = put_mail("info/sat", t0 + slot * 30, twin);
  twin.to = "ALL";
  twin.bid = "ALL1DL1ABC";
  std::string later = put_mail("info/sat", t0 + slot * 31, twin);
  run_reorg("X");
  EXPECT_FALSE(exists("info/sat/" + copy));
  EXPECT_FALSE(exists("info/sat/" + later));
  EXPECT_EQ(file_size("info/all/list.vrn"), 3 * 128);
  EXPECT_EQ(file_size("info/sat/list.vrn"), 3 * 128);
  EXPECT_EQ(read_file("bids2.vrn"), before);
  EXPECT_FALSE(exists("bids2.reo"));
  EXPECT_EQ(m.disable, 1) << "the disabled state is restored";
  in_task([] {
    char bid[16] = "OTHERBID";
    EXPECT_NE(bidlookup(bid), nullptr);
  });
  // a kill left the database set aside: opening it puts it back
  in_task([] { bid_setaside(0); });
  EXPECT_TRUE(exists("bids2.reo"));
  in_task([] { bidinit(); });
  EXPECT_FALSE(exists("bids2.reo"));
  EXPECT_EQ(read_file("bids2.vrn"), before);
}

TEST_F(Reorg, PostfwdReaddressesMailsOfUsersWithAnotherHomeMailbox) {
  store_hooks.user_fields = [](const char* call, user_view* info) {
    *info = user_view{};
    if (!call) return 0;   // no session user here
    std::snprintf(info->mybbs, sizeof info->mybbs, "%s",
                  !std::strcmp(call, "DL5AAA") ? "DB0ZZZ.#BAY.DEU.EU" : "DB0TST.#BAY.DEU.EU");
    return 1;
  };
  mail_spec p;
  p.to = "DL6BBB";
  p.type = 'P';
  put_mail("user/dl6bbb", t0 + slot * 21, p);
  in_task([] { reindex("DL6BBB"); });
  std::vector<std::string> queued;
  static std::vector<std::string>* q = &queued;
  intake_hooks.add_fwdfile = [](const char*, int) { q->push_back(current_session->mail.at); };
  in_task([] { postfwd(nullptr); });
  EXPECT_EQ(record("user/dl5aaa", 1).substr(31, 6), "DB0ZZZ");
  EXPECT_EQ(record("user/dl6bbb", 1).substr(31, 6), "WW    ") << "home here: unchanged";
  EXPECT_EQ(queued, std::vector<std::string>{"DB0ZZZ.#BAY.DEU.EU"});
  EXPECT_TRUE(has(traces(), "2 users, 1 forw"));
}

}  // namespace
