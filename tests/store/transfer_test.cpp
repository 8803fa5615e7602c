// Message transfer: a bulletin moved to another board (new file, old one
// erased with T, the check list and the board's last mail), a personal mail
// copied to another mailbox (CP subject, transfer lines, carried-over header
// lines), the board the mail lies in already, the lifetime asked for, a
// binary part whose offset moves with the grown header, and intake paused.
#include "store/transfer.h"

#include <filesystem>
#include "store/checklist.h"
#include "store/commit.h"
#include "store/readlist_fixture.h"
#include "store/storing.h"

namespace {

class Transfer : public ReadListHome {
 protected:
  void SetUp() override {
    ReadListHome::SetUp();
    store_hooks.mail_transfer = mbtransfer;
    store_hooks.newbid = [] { return "NEW1DB0TST"; };
    in_task([] {
      board("/", "SAT");
      board("/", "HAM");
      ASSERT_EQ(findboard("HAM"), 0);
      tree[0].lifetime = 30;
      tree[0].minlifetime = 3;
    });
    mail_spec b;
    b.bid = "SAT1DL1ABC";
    b.subject = "Sat news";
    b.lifetime = 60;
    sat_name_ = put_mail("info/sat", t0, b);
    // a personal mail from DL9XYZ to DL1ABC with header lines of its own
    mail_spec p;
    p.to = "DL1ABC";
    p.from = "DL9XYZ";
    p.type = 'P';
    p.subject = "For you";
    p.bid = "P1DL9XYZ";
    std::string text = mail_text(p);
    text.replace(text.find("For you\n\n"), 9,
                 "For you\nR:240514/1000z @:DB0XYZ.#BAY.DEU.EU\nFrom: DL9XYZ @ DB0XYZ\nTo:   DL1ABC\n"
                 "de DL9XYZ\nX-BID: P1DL9XYZ\nX-Info: kept\n\n");
    personal_name_ = write_mail_file("user/dl1abc", t0 + slot, text);
    in_task([] {
      makecheck();
      reindex("SAT");
      reindex("DL1ABC");
      makecheck();
    });
  }
  // The text of the only mail of a mailbox or board directory.
  static std::string only_mail(const std::string& dir) {
    std::string r = record(dir, 1);
    std::string name = r.substr(0, 7);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return read_file(dir + "/" + name);
  }
  // The files of a directory besides list.vrn.
  static std::vector<std::string> mail_files(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().filename() != "list.vrn") names.push_back(e.path().filename().string());
    return names;
  }
  std::string sat_name_, personal_name_;
};

TEST_F(Transfer, BulletinMovesToAnotherBoard) {
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "SAT 1 > HAM"), "Mail transferred.\n"); });
  EXPECT_EQ(record("info/sat", 1)[14], 'T') << "the source is erased with T";
  ASSERT_EQ(file_size("info/ham/list.vrn"), 128);
  std::string copy = only_mail("info/ham");
  std::string source = read_file("info/sat/" + sat_name_);
  EXPECT_EQ(copy.substr(0, copy.find('\n')).rfind("HAM < DL1ABC @WW", 0), 0u) << copy;
  EXPECT_TRUE(has(copy.substr(0, copy.find('\n')), "$SAT1DL1ABC ")) << "a bulletin keeps its BID";
  EXPECT_TRUE(has(copy.substr(0, copy.find('\n')), "#000 030 ")) << "the board's lifetime";
  // the text from the line after the subject on stays as it was
  EXPECT_EQ(copy.substr(copy.find("Sat news\n")), source.substr(source.find("Sat news\n")));
  // the check list: the new entry in HAM with its number; the old one erased
  std::string check = read_file("check.vrn");
  ASSERT_EQ(check.size(), 2u * 128);
  EXPECT_EQ(check.substr(128 + 15, 8), "HAM     ");
  EXPECT_EQ(check[14], 'T');
  EXPECT_EQ(file_size("checknum.vrn"), 4);
  in_task([] { EXPECT_EQ(tree[findboard("HAM")].lastmail, t0) << "the source's time"; });
  // into the board it lies in: nothing happens
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "HAM 1 > HAM"), "No matching mail.\n"); });
  EXPECT_EQ(file_size("info/ham/list.vrn"), 128);
}

TEST_F(Transfer, PersonalMailCopiedToAnotherMailbox) {
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "DL1ABC 1 > DL5AAA"), "Mail transferred.\n"); });
  EXPECT_EQ(record("user/dl1abc", 1)[14], '>') << "a copy to a mailbox leaves the source";
  std::string copy = only_mail("user/dl5aaa");
  std::vector<std::string> lines = lines_of(copy);
  ASSERT_GE(lines.size(), 12u) << copy;
  EXPECT_EQ(lines[0].rfind("DL5AAA < DL9XYZ @", 0), 0u) << lines[0];
  EXPECT_TRUE(has(lines[0], "$NEW1DB0TST ")) << "a personal copy gets a new BID: " << lines[0];
  EXPECT_EQ(lines[3], "CP DL1ABC: For you");
  EXPECT_EQ(lines[4].rfind("X-Transfer: ", 0), 0u) << copy;
  EXPECT_TRUE(has(lines[4], " by DL1ABC @ DB0TST.#BAY.DEU.EU")) << lines[4];
  EXPECT_EQ(lines[5].rfind("X-Original-Date: ", 0), 0u);
  EXPECT_EQ(lines[6], "X-Originally From: DL9XYZ @ DB0XYZ");
  EXPECT_EQ(lines[7], "X-Originally To:   DL1ABC");
  EXPECT_EQ(lines[8], "X-Originally de DL9XYZ");
  EXPECT_EQ(lines[9], "X-Old-BID: P1DL9XYZ");
  EXPECT_EQ(lines[10], "X-Info: kept");
  EXPECT_EQ(lines[11], "");
  EXPECT_FALSE(has(copy, "R:240514")) << "the source's R: lines stay behind";
  EXPECT_EQ(copy.substr(copy.size() - 12), "Hello\nWorld\n");
  // the sender's own copy keeps the subject and the address lines
  as_user("DL9XYZ", [] { EXPECT_EQ(change(op_transfer, "DL1ABC 1 > DL6BBB"), "Mail transferred.\n"); });
  lines = lines_of(only_mail("user/dl6bbb"));
  EXPECT_EQ(lines[3], "For you");
  EXPECT_EQ(lines[6], "From: DL9XYZ @ DB0XYZ");
}

TEST_F(Transfer, LifetimeAskedFor) {
  struct row {
    const char* arguments;
    const char* lifetimes;   // "#ltrequest lifetime" of the copy's header line
  };
  const row rows[] = {{"HAM #5", "#000 005 "}, {"HAM #50", "#000 030 "}, {"HAM #1", "#000 003 "}};
  for (const row& r : rows) {
    std::system("rm -rf info/ham");
    in_task([] { reindex("SAT"); });
    as_user("DL1ABC", [&] {
      EXPECT_EQ(change(op_transfer, std::string("SAT 1 > ") + r.arguments), "Mail transferred.\n") << r.arguments;
      EXPECT_EQ(change(op_unerase, "SAT 1"), "Mail reset.\n");
    }, 1);
    std::string copy = only_mail("info/ham");
    EXPECT_TRUE(has(copy.substr(0, copy.find('\n')), r.lifetimes)) << r.arguments << ": " << copy;
  }
}

TEST_F(Transfer, BinaryPartKeepsItsOffset) {
  // a binary part after the text, its offset in the header line
  std::string text = read_file("user/dl1abc/" + personal_name_);
  std::string binary("\x00\x01BIN\xff", 6);
  long offset = static_cast<long>(text.size());
  text.replace(text.find(" =!!! "), 6, std::string(" =") + dezasc(static_cast<unsigned long>(offset), 3) + " ");
  write_file("user/dl1abc/" + personal_name_, text + binary);
  in_task([] { reindex("DL1ABC"); });
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "DL1ABC 1 > DL5AAA"), "Mail transferred.\n"); });
  std::string copy = only_mail("user/dl5aaa");
  std::string header = copy.substr(0, copy.find('\n'));
  std::size_t eq = header.find(" =");
  ASSERT_NE(eq, std::string::npos);
  long moved = static_cast<long>(ascdez(header.c_str() + eq + 2, 3));
  EXPECT_GT(moved, offset);
  ASSERT_LE(static_cast<std::size_t>(moved), copy.size());
  EXPECT_EQ(copy.substr(static_cast<std::size_t>(moved)), binary);
}

TEST_F(Transfer, RoutedAndQueuedLikeAStoredMail) {
  static std::vector<std::string> queued;
  queued.clear();
  intake_hooks.weiterleiten = [](int, const char* to) {
    std::snprintf(current_session->mail.fwdlist, sizeof current_session->mail.fwdlist, "DB0AAA");
    return std::strcmp(to, "DL5AAA") == 0 ? 1 : 2;
  };
  intake_hooks.add_fwdfile = [](const char* from, int delay) {
    queued.push_back(std::string(from) + " " + current_session->mail.fwdlist + " " + std::to_string(delay));
  };
  intake_hooks.get_fdelay = [](const char*) { return 120L; };
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "DL1ABC 1 > DL5AAA @ DB0AAA"), "Mail transferred.\n"); });
  EXPECT_EQ(queued, std::vector<std::string>{"DL1ABC DB0AAA 2"});
  std::vector<std::string> lines = lines_of(only_mail("user/dl5aaa"));
  EXPECT_EQ(lines[1].rfind("DB0AAA...", 0), 0u) << "the forward line: " << lines[1];
  EXPECT_TRUE(has(lines[0], "@DB0AAA ")) << lines[0];
}

TEST_F(Transfer, SourceCutAnywhere) {
  std::string text = read_file("user/dl1abc/" + personal_name_);
  // (steps of 23 bytes: fewer copies than the 36 mail names of one
  // 4-second slot, so no copy waits for the next slot)
  for (std::size_t size = 0; size < text.size(); size += 23) {
    std::system("rm -rf user/dl5aaa");
    write_file("user/dl1abc/" + personal_name_, text.substr(0, size));
    std::string out;
    as_user("DL1ABC", [&] { out = change(op_transfer, "DL1ABC 1 > DL5AAA"); });
    bool copied = out == "Mail transferred.\n";
    EXPECT_TRUE(copied || has(out, "Transfer to DL5AAA failed.")) << size << ": " << out;
    // a copy is indexed only with a whole header line and a text; one
    // that fails leaves no file
    if (copied) {
      EXPECT_EQ(file_size("user/dl5aaa/list.vrn"), 128) << size;
    }
    EXPECT_EQ(mail_files("user/dl5aaa").size(), copied ? 1u : 0u) << size;
  }
}

// Until its commit the copy lies under a temporary name that no listing or
// rebuild takes: a copy cut off by a crash is no mail.
TEST_F(Transfer, TheCopyHasItsMailNameOnlyFromItsCommit) {
  static std::vector<std::string> before_commit;
  commit_probe = [](commit_step step) {
    if (step == commit_step::journaled) before_commit = mail_files("info/ham");
  };
  as_user("DL1ABC", [] { EXPECT_EQ(change(op_transfer, "SAT 1 > HAM"), "Mail transferred.\n"); });
  commit_probe = nullptr;
  ASSERT_EQ(before_commit.size(), 1u);
  EXPECT_TRUE(pending_name(before_commit[0].c_str())) << before_commit[0];
  std::vector<std::string> after = mail_files("info/ham");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before_commit[0].substr(0, 7));
}

TEST_F(Transfer, NothingWhileIntakeIsPaused) {
  as_user("DL1ABC", [] {
    s_lock("sendlock");
    std::string out = change(op_transfer, "SAT 1 > HAM");
    s_unlock("sendlock");
    EXPECT_TRUE(has(out, "Mail intake is paused")) << out;
    EXPECT_TRUE(has(out, "Transfer to HAM failed.")) << out;
  });
  EXPECT_FALSE(exists("info/ham/list.vrn"));
  EXPECT_EQ(record("info/sat", 1)[14], '>');
}

}  // namespace
