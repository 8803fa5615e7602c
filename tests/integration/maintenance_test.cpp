// Check list, purge and reorganisation end to end on the real binary: the
// sysop at the console socket stores a bulletin and finds an old one left
// on the disk; REORG takes it into the index and the check list; a user
// over TCP sees both with CHECK and may purge only his own mailbox; the
// sysop's PURGE removes the expired one; REORG L, X and I run the user and
// BID rebuilds, the BID database surviving the duplicate removal; POSTFWD
// runs; TRANSFER and CP move and copy a mail; PURGE A tells the sender of an
// unread expired mail.
#include <gtest/gtest.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#include <fstream>
#include <string>
#include "integration/box_home.h"
#include "integration/line_client.h"
#include "integration/process.h"
#include "store/mail_maker.h"

namespace {

const char* const prompt = line_client::prompt;

int tcp_port() { return free_tcp_port(); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t records(const mailbox_process& box, const std::string& list) { return box.file(list).size() / 128; }

// Waits until the mailbox's log holds text (the background tasks log their end).
bool logged(const mailbox_process& box, const std::string& text) {
  return wait_for([&] { return has(box.file("trace/syslog.vrn"), text); }, 20000);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

TEST(MaintenanceEndToEnd, CheckPurgeReorg) {
  mailbox_process box;
  std::ofstream(box.home + "/init.vrn", std::ios::app) << "tracelevel 0\noldumail 1\n";
  line_client console;
  ASSERT_TRUE(start_tcp_box(box, tcp_port(), console, {{"G4XYZ", "abc123"}})) << console.got << box.output();
  ASSERT_TRUE(console.command("SB ALL @ WW $MAINT01 Fresh news", "Ctrl-Z")) << console.got;
  ASSERT_TRUE(console.text("Hello\n/EX\n")) << console.got;
  ASSERT_EQ(records(box, "info/all/list.vrn"), 1u);

  // a bulletin 40 days old that no index knows; REORG B and C take it in
  mail_spec old;
  old.to = "ALL";
  old.subject = "Old news";
  old.lifetime = 14;
  std::string old_name = put_mail(box.home + "/info/all", std::time(nullptr) - 40 * 86400, old);
  // REORG runs in the background; each run ends with its "ready" line
  auto reorg = [&](const std::string& step) {
    std::size_t ready = count(box.file("trace/syslog.vrn"), "ready, ");
    return console.command("REORG " + step, prompt) && has(console.got, "REORG invoked.") &&
           wait_for([&] { return count(box.file("trace/syslog.vrn"), "ready, ") > ready; }, 20000);
  };
  ASSERT_TRUE(reorg("B")) << console.got << box.file("trace/syslog.vrn");
  EXPECT_EQ(records(box, "info/all/list.vrn"), 2u);
  ASSERT_TRUE(reorg("C")) << console.got << box.file("trace/syslog.vrn");
  EXPECT_EQ(box.file("check.vrn").size(), 2u * 128);
  EXPECT_EQ(box.file("checknum.vrn").size(), 4u);

  line_client user;
  ASSERT_TRUE(tcp_login(user, tcp_port(), "G4XYZ", "abc123", "Ann", "DB0BOX")) << user.got;
  ASSERT_TRUE(user.command("CHECK 1-9", prompt)) << user.got;   // with the user's CHECK letters
  EXPECT_TRUE(has(user.got, "    1 N0CALL > ALL        2 ")) << user.got;
  EXPECT_TRUE(has(user.got, "    2 DL1ABC > ALL        1 ")) << user.got;
  EXPECT_TRUE(has(user.got, "Old news")) << user.got;
  ASSERT_TRUE(user.command("PURGE ALL", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "0 mails, 0 erased, 0 expired.")) << "his own empty mailbox: " << user.got;
  EXPECT_TRUE(exists(box.home + "/info/all/" + old_name));

  ASSERT_TRUE(console.command("PURGE ALL", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "Board purged: 2 mails, 0 erased, 1 expired.")) << console.got;
  EXPECT_FALSE(exists(box.home + "/info/all/" + old_name));
  ASSERT_TRUE(wait_for([&] { return box.file("check.vrn").size() == 128 && box.file("checknum.vrn").size() == 2; }))
      << "compacted and numbered by P_Check";
  ASSERT_TRUE(user.command("CHECK 1-9", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "    1 N0CALL > ALL        1 ")) << user.got;
  EXPECT_FALSE(has(user.got, "Old news")) << user.got;
  ASSERT_TRUE(user.command("CHECKCOUNT", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "1 entries found.")) << user.got;

  // the rebuilds of the user and BID databases, the duplicate removal
  const struct {
    const char* step;
    const char* log;
  } steps[] = {{"L", "userlist"}, {"X", "bids2.reo"}, {"I", "bidlist"}};
  for (const auto& s : steps) {
    ASSERT_TRUE(reorg(s.step)) << s.step << console.got << box.file("trace/syslog.vrn");
    EXPECT_TRUE(has(box.file("trace/syslog.vrn"), s.log)) << s.step;
  }
  EXPECT_FALSE(exists(box.home + "/bids2.reo"));
  ASSERT_TRUE(console.command("BIDLIST -F MAINT01", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "MAINT01 -> ALL/")) << console.got;
  ASSERT_TRUE(user.command("STATUS", prompt)) << "the user's session goes on: " << user.got;

  // TRANSFER moves the bulletin; a user may CP only his own mail
  ASSERT_TRUE(console.command("TRANSFER ALL 1 > SAT", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "Mail transferred.")) << console.got;
  EXPECT_EQ(records(box, "info/sat/list.vrn"), 1u);
  ASSERT_TRUE(user.command("CHECK 1-9", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "    1 N0CALL > SAT        1 ")) << user.got;
  ASSERT_TRUE(user.command("CP SAT 1 > G4XYZ", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "You may only change your own mails.")) << user.got;
  ASSERT_TRUE(user.command("SB SAT @ WW Mine", "Ctrl-Z")) << user.got;
  ASSERT_TRUE(user.text("My text\n/EX\n")) << user.got;
  ASSERT_TRUE(user.command("CP SAT 2 > G4XYZ", prompt)) << user.got;
  EXPECT_TRUE(has(user.got, "Mail transferred.")) << user.got;
  EXPECT_EQ(records(box, "user/g4xyz/list.vrn"), 1u);

  // PURGE A: an expired personal mail its addressee never read; its
  // sender gets a notice through the import of the purge's notice file
  mail_spec unread;
  unread.to = "G4XYZ";
  unread.from = "DL1ABC";
  unread.at = "N0CALL";
  unread.type = 'P';
  unread.subject = "Never read";
  unread.lifetime = 14;
  put_mail(box.home + "/user/g4xyz", std::time(nullptr) - 30 * 86400, unread);
  ASSERT_TRUE(reorg("U")) << console.got;
  std::size_t ready = count(box.file("trace/syslog.vrn"), "ready, ");
  ASSERT_TRUE(console.command("PURGE A", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "PURGE (whole file system) started.")) << console.got;
  ASSERT_TRUE(wait_for([&] { return count(box.file("trace/syslog.vrn"), "ready, ") > ready; }, 20000));
  ASSERT_TRUE(wait_for([&] { return records(box, "user/dl1abc/list.vrn") == 1; })) << box.file("trace/syslog.vrn");
  EXPECT_TRUE(has(box.file("trace/oldumail.vrn"), "DL1ABC > G4XYZ  @N0CALL Never read"));
  EXPECT_EQ(records(box, "user/g4xyz/list.vrn"), 1u) << "the copy made by CP stays";

  ASSERT_TRUE(console.command("POSTFWD", prompt)) << console.got;
  EXPECT_TRUE(has(console.got, "POSTFWD invoked.")) << console.got;
  EXPECT_TRUE(logged(box, "forw,")) << box.file("trace/syslog.vrn");
  ASSERT_TRUE(user.command("BYE", "")) << user.got;
  EXPECT_EQ(box.stop(SIGTERM), 0);
}
