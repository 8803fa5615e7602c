// The consistency of the store around the commit of a mail: the index stays
// in file-name order when mails end in another order than they began, a
// rebuild while a mail is written sees nothing of it, a mail that cannot
// be written is refused with the reason and leaves nothing, the start-up
// check repairs what kills and damage left, and a damaged journal is
// dropped.
#include "store/commit.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <filesystem>
#include "store/intake_fixture.h"
#include "store/rebuild.h"
#include "store/startcheck.h"
#include "util/endian.h"
#include "util/strings.h"

namespace {

class Commit : public SendHome {
 protected:
  // The entries of a directory other than its index files, sorted.
  static std::string files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (std::filesystem::exists(dir))
      for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().stem() != "list") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
  }
  // Every record of the index names an existing file, in strictly rising
  // name order, and the binary search finds each one.
  static void expect_sorted_and_found(const std::string& dir) {
    auto recs = records(dir + "/list.vrn");
    for (std::size_t i = 0; i < recs.size(); i++) {
      EXPECT_TRUE(exists(dir + "/" + name_of(recs[i]))) << i;
      if (i) {
        EXPECT_LT(mailname_cmp(recs[i - 1].name, recs[i].name), 0) << i;
      }
    }
    in_task([&] {
      std::FILE* f = s_fopen((dir + "/list.vrn").c_str(), "srb");
      ASSERT_NE(f, nullptr);
      for (std::size_t i = 0; i < recs.size(); i++) {
        int found = 0;
        seek_fname(f, name_of(recs[i]).c_str(), &found);
        EXPECT_TRUE(found) << i;
        EXPECT_EQ(std::ftell(f), static_cast<long>(i * sizeof(index_record))) << i;
      }
      s_fclose(f);
    });
  }
  // A pending mail file as savemail leaves it while the text comes in.
  static std::string put_pending(const std::string& dir, std::time_t t, const mail_spec& spec) {
    std::string name = put_mail(dir, t, spec);
    std::rename((dir + "/" + name).c_str(), (dir + "/" + name + ".new").c_str());
    return name;
  }
  // Commits the mail file named file in the current board, as savemail does.
  static unsigned commit(const std::string& board, const std::string& name, const std::string& file,
                         int* error = nullptr) {
    unsigned number = 0;
    in_task([&] {
      session_t* s = current_session;
      lookupboard(board.c_str(), 1);
      board_paths();
      mail_paths(name.c_str());
      copy_cut(s->mailpath, sizeof s->mailpath, (std::string(s->boarddir) + "/" + file).c_str());
      number = appenddirlist(error);
    });
    return number;
  }
};

// A mail that began before another one but ended after it gets a new name
// after it: the index stays sorted and every record is found by name (the
// read mark of a personal mail reaches its record).
TEST_F(Commit, TheIndexStaysInNameOrder) {
  mail_spec spec;
  std::string early = put_pending("info/sat", t0, spec);
  std::string late = put_pending("info/sat", t0 + slot, spec);
  std::string later = put_pending("info/sat", t0 + 2 * slot, spec);
  EXPECT_EQ(commit("SAT", later, later + ".new"), 1u);
  EXPECT_EQ(commit("SAT", early, early + ".new"), 2u);
  EXPECT_EQ(commit("SAT", late, late + ".new"), 3u);
  auto recs = records("info/sat/list.vrn");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(name_of(recs[0]), later);   // the first one committed keeps its name
  EXPECT_EQ(files_in("info/sat").find(".new"), std::string::npos) << files_in("info/sat");
  expect_sorted_and_found("info/sat");
  // the same with mails typed at once by several users: each session's
  // text ends in another order than it began
  static int done, started;
  done = started = 0;
  in_task([&] {
    for (int i = 0; i < 6; i++) {
      t_start(tf_session, 0, [](char*) {
        session_t* s = current_session;
        std::strcpy(s->call, "DL1ABC");
        std::strcpy(s->via, "Console");
        s->sendmode = 0;
        s->mail.flags[fl_type] = 'P';
        // a longer text for the earlier sessions: they end last
        int lines = 6 - started++;
        std::string text;
        for (int l = 0; l < lines * 20; l++) text += "line " + std::to_string(l) + "\n";
        char path[64];
        std::snprintf(path, sizeof path, "temp/in%d.txt", current_id);
        write_file(path, text + "/ex\n");
        if (redirect_input(path) && redirect_output("/dev/null", "sw")) mbsend("DL1XYZ Hi", 1);
        done++;
      }, "sender");
      t_yield(y_always);
    }
    while (done < 6) t_delay(55);
  });
  EXPECT_EQ(records("user/dl1xyz/list.vrn").size(), 6u);
  expect_sorted_and_found("user/dl1xyz");
}

// While a mail's text comes in (and its filter runs), a rebuild of the
// board's index sees nothing of it: the mail is indexed once, and a mail the
// filter discards leaves no record.
TEST_F(Commit, ARebuildWhileAMailIsWrittenSeesNothingOfIt) {
  write_file("temp/slow.sh", "#!/bin/sh\nsleep 1\nexit $KEEP\n");
  chmod("temp/slow.sh", 0755);
  for (const char* keep : {"0", "1"}) {
    SCOPED_TRACE(keep);
    setenv("KEEP", keep, 1);
    std::system("rm -rf info/german");
    std::strcpy(m.m_filter, "temp/slow.sh");
    static long seen;
    seen = -1;
    sent got = send("SB GERMAN Hallo", "text\n/ex\n", [] {
      t_start(tf_session, 0, [](char*) {
        t_delay(400);   // the filter is running
        std::FILE* f = preparedir("GERMAN", 0);   // DIR on a board without list.vrn
        seen = f ? index_records(f) : 0;
        if (f) s_fclose(f);
      }, "reader");
    });
    m.m_filter[0] = 0;
    EXPECT_EQ(seen, 0);
    auto recs = records("info/german/list.vrn");
    ASSERT_EQ(recs.size(), std::string(keep) == "0" ? 1u : 0u) << got.out;
    if (!recs.empty()) {
      EXPECT_NE(got.out.find("(1)"), std::string::npos) << got.out;
      EXPECT_EQ(files_in("info/german"), name_of(recs[0]) + " ");
    } else {
      EXPECT_EQ(files_in("info/german"), "");
    }
  }
  unsetenv("KEEP");
}

// A write that fails in the commit (the files may not grow: a full disk)
// refuses the mail with the reason and leaves nothing of it: no file, no
// record, no check-list entry, no BID. With room again it is stored.
TEST_F(Commit, AFailedWriteRefusesTheMailAndLeavesNothing) {
  struct rlimit unlimited;
  getrlimit(RLIMIT_FSIZE, &unlimited);
  signal(SIGXFSZ, SIG_IGN);
  mail_spec old;
  for (bool check_full : {false, true}) {
    SCOPED_TRACE(check_full ? "check.vrn full" : "list.vrn full");
    std::system("rm -rf info/sat check.vrn checknum.vrn bids2.vrn bidh2.vrn");
    in_task([] { bidinit(); });
    // 40 older mails, indexed; the index or the check list at the limit
    for (int i = 0; i < 40; i++) put_mail("info/sat", t0 + slot * i, old);
    in_task([] {
      lookupboard("SAT", 1);
      createdirlist(1);
    });
    std::string list = read_file("info/sat/list.vrn");
    ASSERT_EQ(list.size(), 40 * sizeof(index_record));
    write_file("check.vrn", check_full ? list + list : list);
    std::string check = read_file("check.vrn"), before = files_in("info/sat");
    std::size_t room = check_full ? list.size() + sizeof(index_record) : list.size();
    struct rlimit limit = {static_cast<rlim_t>(room), unlimited.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    send("SB SAT @ WW < DL1XYZ $FULL1", "Title\ntext\n\x1a\n", forwarding);
    sent got = send("SB SAT Typed", "typed text\n/ex\n");
    setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_NE(got.out.find("Mail not stored: File too large"), std::string::npos) << got.out;
    EXPECT_EQ(read_file("info/sat/list.vrn"), list);
    EXPECT_EQ(read_file("check.vrn"), check);
    EXPECT_EQ(read_file("checknum.vrn"), "");
    EXPECT_EQ(files_in("info/sat"), before);
    EXPECT_FALSE(known_bid("FULL1"));
    send("SB SAT @ WW < DL1XYZ $FULL1", "Title\ntext\n\x1a\n", forwarding);
    EXPECT_EQ(records("info/sat/list.vrn").size(), 41u);
    EXPECT_TRUE(known_bid("FULL1"));
    EXPECT_EQ(records("check.vrn").size(), check.size() / sizeof(index_record) + 1);
  }
  signal(SIGXFSZ, SIG_DFL);
}

// A board directory where no file can be created: the user is told why,
// the text is read to its end, and the session goes on.
TEST_F(Commit, ABoardWithoutWriteAccessKeepsTheSession) {
  std::system("rm -rf info/german");
  ASSERT_EQ(symlink("/sys/kernel", "info/german"), 0);   // refuses new files, also to root
  sent got = send("SB GERMAN Title", "text\nmore\n/ex\n");
  EXPECT_NE(got.out.find("Mail not stored: Permission denied"), std::string::npos) << got.out;
  EXPECT_NE(traces().find("errno=13"), std::string::npos) << traces();
  EXPECT_EQ(traces().find("terminated"), std::string::npos) << traces();
  EXPECT_EQ(got.rc, 1);   // mbsend returned: the session was not cut
  unlink("info/german");
}

// The start-up check: each kind of damage that kills and faults leave is
// found, the index rebuilt with a level-2 line naming the board, and a
// sound index is left as it is.
TEST_F(Commit, TheStartUpCheckRepairsWhatItFinds) {
  constexpr int mails = 10;
  m.disable = 1;   // no pause after each rebuild
  struct row {
    const char* what;
    std::function<void(std::string& list)> damage;
    bool rebuilt;
  };
  auto garbage = [](std::size_t n) {
    std::string g;
    for (std::size_t i = 0; i < n; i++) g += static_cast<char>((i * 37 + 11) % 256);
    return g;
  };
  const row rows[] = {
      {"sound", [](std::string&) {}, false},
      {"cut to half", [](std::string& l) { l.resize(l.size() / 2); }, true},
      {"torn last record", [](std::string& l) { l += l.substr(0, 50); }, true},
      {"garbage in the middle", [&](std::string& l) { l.replace(128 * 4, 128, garbage(128)); }, true},
      {"a changed name", [](std::string& l) { l[128 * 3 + 6] = l[128 * 3 + 6] == 'Z' ? 'Y' : 'Z'; }, true},
      {"a size code out of range", [](std::string& l) { l[128 * 2 + 58] = ' '; }, true},
      {"garbage records appended", [&](std::string& l) { l += garbage(3 * 128); }, true},
      {"two records swapped", [](std::string& l) { std::swap_ranges(&l[0], &l[128], &l[128]); }, true},
      {"no index", [](std::string& l) { l.clear(); }, true},
      {"an empty mail file", [](std::string&) { write_file("info/sat/" + lower_name(t0 + 99 * slot), ""); }, true},
      {"a half mail file", [](std::string&) {
         std::string t = mail_text(mail_spec{});
         t.replace(t.find('%'), 6, "%!!!!!");
         write_file("info/sat/" + lower_name(t0 + 98 * slot), t.substr(0, t.size() / 2));
       }, true},
      {"an unfinished mail", [](std::string&) { write_file("info/sat/" + lower_name(t0) + ".new", "x"); }, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    std::system("rm -rf info/sat trace/syslog.vrn trace/syslog_r.vrn");
    std::vector<std::string> names;
    for (int i = 0; i < mails; i++) names.push_back(put_mail("info/sat", t0 + slot * i, mail_spec{}));
    in_task([] {
      lookupboard("SAT", 1);
      createdirlist(1);
    });
    std::string list = read_file("info/sat/list.vrn");
    ASSERT_EQ(list.size(), mails * sizeof(index_record));
    std::string damaged = list;
    r.damage(damaged);
    if (damaged.empty())
      unlink("info/sat/list.vrn");
    else if (damaged != list)
      write_file("info/sat/list.vrn", damaged);
    struct stat before {};
    stat("info/sat/list.vrn", &before);
    in_task([] { store_startcheck(); });
    EXPECT_EQ(read_file("info/sat/list.vrn"), list);
    std::string files;
    for (const std::string& n : names) files += n + " ";
    EXPECT_EQ(files_in("info/sat"), files);
    std::string t = traces();
    EXPECT_EQ(t.find("#S startcheck: index of SAT rebuilt") != std::string::npos, r.rebuilt) << t;
    if (!r.rebuilt) {
      struct stat after {};
      stat("info/sat/list.vrn", &after);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
}

// A restart within the 4-second slot of the newest mail does not give a
// name of that slot again.
TEST_F(Commit, TheStartUpCheckRaisesTheNameCounter) {
  std::string now;
  in_task([&] { now = newmailname(0); });
  std::string newest = now.substr(0, 6) + namechar(names_per_slot - 6);
  for (char& c : newest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  mkdir("info/sat", 0755);
  write_file("info/sat/" + newest, mail_text(mail_spec{}));
  in_task([] { store_startcheck(); });
  std::string next;
  in_task([&] { next = newmailname(0); });
  EXPECT_GT(mailname_cmp(next.c_str(), newest.c_str()), 0) << next << " " << newest;
}

// What "stored" depends on is on the disk first: the BID database is
// flushed after the BID is written and before the sender is told.
TEST_F(Commit, TheBidIsFlushedBeforeTheMailCountsAsStored) {
  static std::vector<std::string> events;
  events.clear();
  store_hooks.bidrein = [](char* bid, const char* file) {
    events.push_back("bidrein");
    return bidrein(bid, file);
  };
  store_hooks.bidflush = [] {
    events.push_back("bidflush");
    return bidflush();
  };
  storing_probe = [](storing_step step) {
    if (step == storing_step::told) events.push_back("told");
  };
  send("SB SAT @ WW < DL1XYZ $FLUSH1", "Title\ntext\n\x1a\n", forwarding);
  EXPECT_EQ(events, (std::vector<std::string>{"bidrein", "bidflush", "told"}));
  EXPECT_TRUE(known_bid("FLUSH1"));
}

// A journal read from the disk is checked field by field: a torn or
// changed one is dropped and logged, and nothing it names is touched.
TEST_F(Commit, ADamagedJournalIsDropped) {
  mail_spec spec;
  spec.bid = "JRN1";
  std::string name = put_pending("info/sat", t0, spec);
  static std::string journal;
  commit_probe = [](commit_step step) {
    if (step == commit_step::journaled) journal = read_file("storing.vrn");
  };
  ASSERT_EQ(commit("SAT", name, name + ".new"), 1u);
  commit_probe = nullptr;
  ASSERT_EQ(journal.size(), sizeof(store_journal));
  const std::string list = read_file("info/sat/list.vrn");
  // a sound journal of this commit is done again without doing anything twice
  write_file("storing.vrn", journal);
  in_task([] { finish_commit(); });
  EXPECT_EQ(read_file("info/sat/list.vrn"), list);
  EXPECT_EQ(records("check.vrn").size(), 1u);
  EXPECT_NE(traces().find("finish_commit: info/sat/" + name + " finished"), std::string::npos);
  std::vector<std::string> bad;
  for (std::size_t cut : {0ul, 1ul, 100ul, sizeof(store_journal) - 1}) bad.push_back(journal.substr(0, cut));
  for (std::size_t at : {9ul, 75ul, 95ul, 118ul, 130ul, 200ul, 257ul}) {
    std::string j = journal;
    j[at] = static_cast<char>(j[at] ^ 0x5a);
    bad.push_back(j);
  }
  // a well-made journal that leads out of the store
  std::string outside = journal;
  std::memset(&outside[8], 0, 64);
  std::memcpy(&outside[8], "info/../..", 10);
  unsigned char sum[4];
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < 256; i++) h = (h ^ static_cast<unsigned char>(outside[i])) * 16777619u;
  put_le32(sum, h);
  std::memcpy(&outside[256], sum, 4);
  bad.push_back(outside);
  for (const std::string& j : bad) {
    write_file("storing.vrn", j);
    std::remove("trace/syslog.vrn");
    std::remove("trace/syslog_r.vrn");
    in_task([] { finish_commit(); });
    EXPECT_EQ(read_file("info/sat/list.vrn"), list);
    EXPECT_EQ(records("check.vrn").size(), 1u);
    if (!j.empty()) {
      EXPECT_NE(traces().find("storing.vrn damaged, dropped"), std::string::npos) << j.size();
    }
    in_task([] { finish_commit(); });   // dropped: nothing is done again
    EXPECT_EQ(traces().find("finished"), std::string::npos);
  }
}

}  // namespace
