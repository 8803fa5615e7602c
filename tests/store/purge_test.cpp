// Purge: the expiry rule, purgeboard on boards and user mailboxes (files,
// index, check-list entries, a corrupt index, an emptied TMP sub-board, the
// owner's purge switch), the expiry notices of mbpurge and the PURGE
// command's answers.
#include "store/purge.h"

#include <dirent.h>
#include "store/checklist.h"
#include "store/readlist_fixture.h"
#include "util/time.h"

namespace {

constexpr std::time_t day = 86400;

// An index record of a mail stored at t.
index_record record_at(std::time_t t, int lifetime, char mark = '>', char type = 'B', char hold = '!') {
  std::string r(128, ' ');
  r.replace(0, 7, newmailname(t));
  r[7] = '<';
  r[14] = mark;
  r[23] = '~';
  char life[4];
  std::snprintf(life, sizeof life, "%3d", lifetime);
  r.replace(51, 3, life);
  r[60] = '|';
  r.replace(61, 16, std::string(16, '!'));
  r[61] = type;
  r[62] = hold;
  r[77] = '-';
  index_record out;
  std::memcpy(&out, r.data(), sizeof out);
  return out;
}

TEST(PurgeRule, Expiry) {
  m.remerase = 1;
  std::time_t now = nowutc();
  struct row {
    const char* what;
    index_record r;
    int verdict;
  };
  const row rows[] = {
      {"30 days of 30", record_at(now - 30 * day, 30), 1},
      {"29 days 23 hours of 30", record_at(now - 30 * day + 3600, 30), 0},
      {"999 never for age", record_at(now - 4000 * day, 999), 0},
      {"999 erased", record_at(now - day, 999, 'E'), 2},
      {"X erased", record_at(now - day, 30, 'X'), 2},
      {"held personal after 2529000 s", record_at(now - 2529100, 999, '>', 'P', 'X'), 1},
      {"held personal before", record_at(now - 2528900, 999, '>', 'P', 'X'), 0},
      {"held bulletin", record_at(now - 2529100, 999, '>', 'B', 'X'), 0},
  };
  for (const row& r : rows) EXPECT_EQ(purge_verdict(r.r, now), r.verdict) << r.what;
  m.remerase = 3;   // an X-erased bulletin waits for the end of its lifetime
  EXPECT_EQ(purge_verdict(record_at(now - day, 30, 'X'), now), 0);
  EXPECT_EQ(purge_verdict(record_at(now - 31 * day, 30, 'X'), now), 1);
  EXPECT_EQ(purge_verdict(record_at(now - day, 30, 'L'), now), 2);
}

class Purge : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    in_task([] { board("/", "SAT"); });
    now_ = nowutc();
  }
  // Mails into a directory: their ages in days and lifetimes; returns the names.
  std::vector<std::string> mails(const std::string& dir, std::vector<std::pair<int, int>> age_life,
                                 mail_spec spec = mail_spec{}) {
    std::vector<std::string> names;
    std::time_t t = 0;
    for (auto [age, life] : age_life) {
      spec.lifetime = life;
      spec.subject = "Age " + std::to_string(age);
      t = std::max(t + slot, now_ - age * day);
      names.push_back(put_mail(dir, t, spec));
    }
    return names;
  }
  static int count_files(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) n += std::strlen(e->d_name) == 7;
      closedir(d);
    }
    return n;
  }
  std::time_t now_ = 0;
};

TEST_F(Purge, BoardLosesExpiredAndErasedMailsAndTheirCheckEntries) {
  auto names = mails("info/sat", {{40, 30}, {20, 30}, {10, 30}, {5, 999}, {1, 30}});
  in_task([] {
    reindex("SAT");
    makecheck();
  });
  // mail 3 erased
  std::string index = read_file("info/sat/list.vrn");
  index[2 * 128 + 14] = 'E';
  write_file("info/sat/list.vrn", index);
  purge_counts c;
  in_task([&] { EXPECT_EQ(purgeboard("SAT", c, nullptr), 0); });
  EXPECT_EQ(c.total, 5u);
  EXPECT_EQ(c.expired, 1u);
  EXPECT_EQ(c.erased, 1u);
  EXPECT_EQ(count_files("info/sat"), 3);
  EXPECT_FALSE(exists("info/sat/" + names[0]));
  EXPECT_FALSE(exists("info/sat/" + names[2]));
  index = read_file("info/sat/list.vrn");
  ASSERT_EQ(index.size(), 3u * 128);
  EXPECT_EQ(index.find("Age 40"), std::string::npos);
  // the check list hides the purged entries at once (a blank at byte 7)
  std::string check = read_file("check.vrn");
  ASSERT_EQ(check.size(), 5u * 128);
  EXPECT_EQ(std::string() + check[7] + check[128 + 7] + check[256 + 7] + check[384 + 7], " < <");
  // nothing more to purge: the index stays as it is
  purge_counts again;
  in_task([&] { purgeboard("SAT", again, nullptr); });
  EXPECT_EQ(again.total, 3u);
  EXPECT_EQ(again.expired + again.erased, 0u);
  EXPECT_EQ(read_file("info/sat/list.vrn"), index);
}

TEST_F(Purge, DamagedIndexIsDeletedAndCountedNothingPurged) {
  auto names = mails("info/sat", {{40, 30}, {1, 30}});
  in_task([] { reindex("SAT"); });
  std::string index = read_file("info/sat/list.vrn");
  struct row {
    std::size_t at;
    std::string bytes;
  };
  // the second record damaged: the marks every reader checks, a file name
  // that leads out of the directory or holds a control byte, a lifetime
  // that is no number
  const row rows[] = {{23, "x"}, {77, "x"}, {0, "../../x"}, {3, "\x01"}, {51, "a9 "}, {52, "\xff"}};
  for (const row& r : rows) {
    std::string bad = index;
    bad.replace(128 + r.at, r.bytes.size(), r.bytes);
    write_file("info/sat/list.vrn", bad);
    purge_counts c;
    in_task([&] { purgeboard("SAT", c, nullptr); });
    EXPECT_EQ(c.corrupt, 1u) << r.at;
    EXPECT_EQ(c.expired + c.erased, 0u) << r.at;
    EXPECT_FALSE(exists("info/sat/list.vrn")) << r.at;
    EXPECT_EQ(count_files("info/sat"), 2) << r.at;
  }
  // cut anywhere: whole records count, a torn last one is left for the rebuild
  for (std::size_t size = 0; size <= index.size(); size += 7) {
    write_file("info/sat/list.vrn", index.substr(0, size));
    purge_counts c;
    in_task([&] { purgeboard("SAT", c, nullptr); });
    EXPECT_TRUE(exists("info/sat/" + names[1])) << size;
    EXPECT_EQ(exists("info/sat/" + names[0]), size < 128) << size;
    EXPECT_EQ(c.expired, size < 128 ? 0u : 1u) << size;
    put_mail("info/sat", now_ - 40 * day, mail_spec{});
  }
}

TEST_F(Purge, EmptiedTmpSubBoardLeavesTheBoardTable) {
  in_task([] {
    board("/", "TMP");
    board("TMP", "OLD");
  });
  mails("info/tmp/old", {{40, 30}});
  in_task([] { reindex("TMP/OLD"); });
  purge_counts c;
  in_task([&] { EXPECT_EQ(purgeboard("TMP/OLD", c, nullptr), 1); });
  EXPECT_EQ(read_file("bulletin.vrn").find("old"), std::string::npos) << read_file("bulletin.vrn");
  EXPECT_FALSE(exists("info/tmp/old"));
}

TEST_F(Purge, UserMailboxesNoticesAndThePurgeSwitch) {
  m.oldumail = 1;
  mail_spec p;
  p.type = 'P';
  p.to = "DL5AAA";
  p.from = "DL1ABC";
  p.at = "DB0TST";
  mails("user/dl5aaa", {{40, 30}}, p);
  p.readers = "DL5AAA ";
  mails("user/dl5aaa", {{39, 30}}, p);     // read by the addressee: no notice
  p.readers = "";
  p.from = "DL5AAA";                       // to himself: no notice
  mails("user/dl5aaa", {{38, 30}}, p);
  test_users()["DL5AAA"] = default_user();
  in_task([] {
    reindex("DL5AAA");
    mbpurge(nullptr);
  });
  EXPECT_EQ(count_files("user/dl5aaa"), 0);
  std::string notice;
  if (DIR* d = opendir("temp")) {
    while (dirent* e = readdir(d))
      if (std::strstr(e->d_name, ".imp")) notice = read_file(std::string("temp/") + e->d_name);
    closedir(d);
  }
  char arrival[time_text_size];
  formattime(now_ - 40 * day, style_date_time, arrival);
  EXPECT_EQ(notice, "\nSP DL1ABC < DB0TST\nNot read: Age 40\nYour mail to DL5AAA @ DB0TST received " +
                        std::string(arrival) + "\nhas expired unread.\nnnnn\n\nimpdel\n");
  EXPECT_TRUE(has(read_file("trace/oldumail.vrn"), "DL1ABC > DL5AAA @DB0TST Age 40"));
  // the owner switched purge off: his mailbox stays
  mails("user/dl5aaa", {{40, 30}}, p);
  purge_counts c;
  in_task([&] {
    reindex("DL5AAA");
    store_hooks.user_fields = [](const char*, user_view* v) {
      *v = user_view{};
      v->nopurge = 1;
      return 1;
    };
    EXPECT_EQ(purgeboard("DL5AAA", c, nullptr), 2);
  });
  EXPECT_EQ(count_files("user/dl5aaa"), 1);
}

TEST_F(Purge, PurgeCommandAnswers) {
  mails("info/sat", {{40, 30}, {1, 30}});
  in_task([] {
    reindex("SAT");
    makecheck();
  });
  auto purge = [](const std::string& a) {
    return run([](char* l) {
      purge_cmd(l);
      return 0;
    }, a);
  };
  as_user("DL1ABC", [&] {
    EXPECT_EQ(purge("SAT"), "0 mails, 0 erased, 0 expired.\n") << "a user's argument is ignored";
  }, 0);
  as_user("DL1ABC", [&] {
    EXPECT_EQ(purge("SAT"), "Board purged: 2 mails, 0 erased, 1 expired.\n");
    // P_Check compacts the check list meanwhile
    EXPECT_TRUE(wait_in_task([] {
      for (tcb_t* t : task_table)
        if (t && !std::strcmp(t->name, "P_Check")) return false;
      return true;
    }, 5000));
    EXPECT_EQ(purge("NOSUCH"), "Board NOSUCH not found.\n");
    s_lock("sendlock");
    EXPECT_EQ(purge("SAT"), "PURGE/REORG semaphore set. Retry later!\n");
    s_unlock("sendlock");
    m.nopurge = 1;
    EXPECT_EQ(purge("SAT"), "Purge disabled.\n");
    m.nopurge = 0;
    EXPECT_EQ(purge("a"), "PURGE (whole file system) started.\n");
  }, 1);
  // the check list was compacted by P_Check
  EXPECT_EQ(file_size("check.vrn"), 128);
  EXPECT_EQ(file_size("checknum.vrn"), 2);
}

}  // namespace
