// No mail lost when a mailbox dies in the middle of a compressed block: two
// real mailboxes (box_pair.h), a block of three mails from A to B with a big
// one in the middle; the receiving or the sending mailbox is killed with
// SIGKILL while B writes the big one's fragment. After the restart the next
// session delivers every mail exactly once, resuming the big one from B's
// fragment, and A's queue is empty only then.
#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include "integration/box_pair.h"
#include "integration/mail_texts.h"

namespace {

// The size of the biggest fragment file in B's fwd/fbb, 0 none.
long fragment_size(const box_side& s) {
  long biggest = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(s.box.home + "/fwd/fbb", ec))
    if (e.path().extension() == ".lhb") biggest = std::max(biggest, static_cast<long>(e.file_size(ec)));
  return biggest;
}

// How many mails of the directory hold text.
int copies(const box_side& s, const std::string& dir, const std::string& text) {
  int n = 0;
  for (const std::string& m : s.mails(dir)) n += m.find(text) != std::string::npos;
  return n;
}

// Kills a side with SIGKILL and starts it again on its home.
bool restart(box_side& s) {
  s.box.stop(9);
  s.box.start();
  close(s.console.fd);
  s.console.fd = -1;
  s.console.closed = false;
  s.console.got.clear();
  return s.console.open_sysop_console(s.box.home);
}

void killed_in_a_block(bool kill_sender) {
  box_pair pair;
  ASSERT_TRUE(pair.start()) << pair.log();
  line_client ua;
  ASSERT_TRUE(pair.login(pair.a, ua)) << ua.got;
  const std::string texts[] = {"The first small mail.\n", noise_text(600000), "The last small mail.\n"};
  for (const std::string& t : texts) ASSERT_TRUE(box_pair::send(ua, "SP DL1BBB @ DB0BBB Mail", t)) << ua.got;
  ASSERT_EQ(pair.a.queued("DB0BBB"), 3);
  ASSERT_TRUE(pair.forward(pair.a)) << pair.a.console.got;

  // in the middle of the big mail: B's fragment has grown, the mail is not stored
  long at_kill = 0;
  for (int i = 0; i < 30000 && (at_kill = fragment_size(pair.b)) < 16384; i++) usleep(2000);
  ASSERT_GE(at_kill, 16384) << pair.log();
  box_side& killed = kill_sender ? pair.a : pair.b;
  ASSERT_TRUE(restart(killed)) << killed.console.got << pair.log();
  EXPECT_EQ(pair.a.queued("DB0BBB"), 3) << "entries settled before their mails were confirmed";
  // a dead sender may have written the whole mail into the socket buffers
  // already: then B completes it, and there is nothing to resume
  for (long last = -1; last != fragment_size(pair.b);) {
    last = fragment_size(pair.b);
    usleep(500000);
  }
  bool cut = kill_sender ? copies(pair.b, "user/dl1bbb", texts[1]) == 0 : true;
  if (cut) {
    EXPECT_EQ(copies(pair.b, "user/dl1bbb", texts[1]), 0);
    EXPECT_GE(fragment_size(pair.b), 2048) << "no fragment left to resume from";
  }

  // the next session: the first mail is known, the big one resumed, the last one new
  ASSERT_TRUE(wait_for([&] { return pair.forward(pair.a); }, 30000)) << pair.a.console.got;
  ASSERT_TRUE(pair.wait_settled(120000)) << pair.log();
  for (const std::string& t : texts) EXPECT_EQ(copies(pair.b, "user/dl1bbb", t), 1) << t.substr(0, 40);
  std::string trace = pair.b.file("trace/t_db0aaa.vrn");
  if (cut) {
    EXPECT_NE(trace.find("---- Offset: "), std::string::npos) << "not resumed from the fragment\n" << pair.log();
  }
  EXPECT_EQ(fragment_size(pair.b), 0) << "the fragment stays after the mail was stored";
}

TEST(ForwardKill, TheReceivingMailboxDiesInABlock) { killed_in_a_block(false); }
TEST(ForwardKill, TheSendingMailboxDiesInABlock) { killed_in_a_block(true); }

}  // namespace
