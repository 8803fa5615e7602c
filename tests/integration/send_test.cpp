// Sending mails end to end on the real binary, as users do: the sysop gives
// two users their TTY passwords at the console socket; over the TCP way in
// one sends the other a personal mail (the addressee, logged in, is told),
// bulletins ended with each end marker, a duplicate BID, a mail the reject
// list refuses and a binary part; the sysop attaches a file. A third user does the same over the radio
// path: Dire Wolf stations joined by the channel simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include "integration/line_client.h"
#include "integration/on_air.h"
#include "integration/process.h"

namespace {

const char* const prompt = line_client::prompt;
const char* const text_prompt = "Ctrl-Z";   // the end of the line before the text (text 6)

int tcp_port() { return free_tcp_port(); }

// The records of an index file of the mailbox's home.
std::size_t records(const mailbox_process& box, const std::string& list) {
  return box.file(list).size() / 128;
}
std::string record_subject(const mailbox_process& box, const std::string& list, std::size_t i) {
  std::string data = box.file(list);
  return i * 128 + 128 <= data.size() ? data.substr(i * 128 + 78, 48) : "";
}

void write_home_file(const mailbox_process& box, const std::string& name, const std::string& text) {
  std::ofstream(box.home + "/" + name) << text;
}

// The mailbox DB0BOX with its sysop DL9SYS, the reject rule "no bulletins
// to SPAM", the TCP way in, and link.vrn extras (the AGW server).
void prepare(mailbox_process& box, const std::string& extra_link = "") {
  box.set_init("boxaddress DB0BOX.#MN.USA.NOAM\nsysopcall DL9SYS\nmycall DB0BOX\ntracelevel 0\n");
  write_home_file(box, "reject.vrn", "R >^SPAM$ .B\n");
  std::string tcp = "[tcp]\nlisten = 127.0.0.1 " + std::to_string(tcp_port()) + " raw\n";
  write_home_file(box, "link.vrn", tcp + extra_link);
}

bool tcp_login(line_client& c, const char* call, const char* password, const char* name) {
  return tcp_login(c, tcp_port(), call, password, name, "DB0BOX", 15000);
}

// The sysop at the console socket gives both users their TTY passwords and
// home mailboxes.
::testing::AssertionResult console_setup(mailbox_process& box, line_client& console) {
  if (!console.open_sysop_console(box.home))
    return ::testing::AssertionFailure() << "no console login: " << console.got << box.output();
  for (const char* line : {"SETUSER DL1ABC TTYPW abc123", "SETUSER DL1XYZ TTYPW xyz789"})
    if (!console.command(line, prompt) || console.got.find("TTYPW ok.") == std::string::npos)
      return ::testing::AssertionFailure() << line << ": " << console.got << box.output();
  for (const char* line : {"SETUSER DL1ABC FORWARD DB0BOX", "SETUSER DL1XYZ FORWARD DB0BOX"})
    if (!console.command(line, prompt)) return ::testing::AssertionFailure() << line << ": " << console.got << box.output();
  return ::testing::AssertionSuccess();
}

TEST(SendEndToEnd, TwoUsersOverTcp) {
  mailbox_process box;
  prepare(box);
  box.start();
  line_client console;
  ASSERT_TRUE(console_setup(box, console));

  line_client karl, hans;
  ASSERT_TRUE(tcp_login(karl, "DL1XYZ", "xyz789", "Karl")) << karl.got;
  ASSERT_TRUE(tcp_login(hans, "DL1ABC", "abc123", "Hans")) << hans.got;

  // a personal mail: stored in Karl's mailbox, Karl is told at his prompt
  ASSERT_TRUE(hans.command("SP DL1XYZ Hello Karl", text_prompt)) << hans.got;
  karl.got.clear();
  ASSERT_TRUE(hans.text("First line\nSecond line\n/EX\n")) << hans.got;
  EXPECT_EQ(records(box, "user/dl1xyz/list.vrn"), 1u);
  EXPECT_TRUE(karl.expect("*SYSTEM*: ") && karl.expect(prompt)) << karl.got;
  EXPECT_NE(karl.got.find("DL1XYZ"), std::string::npos) << karl.got;

  // bulletins, each ended with another end marker; the first BID twice
  struct bulletin {
    const char* command;
    const char* text;
  };
  const bulletin bulletins[] = {
      {"SB ALL @ WW $E2EDUP1 ended with /EX", "line\n/ex\n"},
      {"SB ALL @ WW ended with nnnn", "last line nnnn\n"},
      {"SB ALL @ WW ended with ***end", "line\n***END\n"},
      {"SB ALL @ WW ended with Ctrl-Z", "line\n\x1a\n"},
  };
  for (const bulletin& b : bulletins) {
    ASSERT_TRUE(hans.command(b.command, text_prompt)) << hans.got;
    ASSERT_TRUE(hans.text(b.text)) << b.command << hans.got;
  }
  EXPECT_EQ(records(box, "info/all/list.vrn"), 4u);
  ASSERT_TRUE(hans.command("SB ALL @ WW $E2EDUP1 once more", prompt)) << hans.got;
  EXPECT_NE(hans.got.find("No, BID already received"), std::string::npos) << hans.got;
  ASSERT_TRUE(hans.command("SB SPAM @ WW buy now", prompt)) << hans.got;
  EXPECT_NE(hans.got.find("No, not wanted"), std::string::npos) << hans.got;
  EXPECT_NE(box.file("trace/rejlog.vrn").find("not wanted"), std::string::npos);
  EXPECT_EQ(records(box, "info/all/list.vrn"), 4u);

  // a binary part: announced, received, confirmed and indexed
  const std::string bytes("\x00\xff\x1a\r\x01PAYLOAD", 12);
  ASSERT_TRUE(hans.command("SP DL1XYZ Picture", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.text("Here it is:\n#BIN#12#$1234ABCD#pic.bin\n", "#OK#")) << hans.got;
  hans.got.clear();
  ASSERT_TRUE(hans.send_raw(bytes) && hans.expect("BIN-RX OK") && hans.expect(prompt)) << hans.got;
  ASSERT_EQ(records(box, "user/dl1xyz/list.vrn"), 2u);
  EXPECT_EQ(record_subject(box, "user/dl1xyz/list.vrn", 1).rfind("(BIN) Picture", 0), 0u);

  // the sysop attaches a file of the mailbox's disk as the binary part
  ASSERT_TRUE(console.command("SP DL1XYZ Attached", text_prompt)) << console.got;
  ASSERT_TRUE(console.text("A file:\n.attach " + box.home + "/msg/cein.gb\n", "BIN-RX OK")) << console.got;
  ASSERT_TRUE(console.expect(prompt)) << console.got;
  ASSERT_EQ(records(box, "user/dl1xyz/list.vrn"), 3u);
  EXPECT_EQ(record_subject(box, "user/dl1xyz/list.vrn", 2).rfind("(BIN) Attached", 0), 0u);
  std::string attached = box.file("msg/cein.gb");
  std::string mail = box.file("user/dl1xyz/" + [&] {
    std::string name = box.file("user/dl1xyz/list.vrn").substr(256, 7);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  }());
  EXPECT_EQ(mail.substr(mail.size() - attached.size()), attached);

  ASSERT_TRUE(hans.command("QUIT", ""));
  ASSERT_TRUE(karl.command("QUIT", ""));
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

// The mailbox killed while a bulletin's text comes in, its index damaged
// and its init.vrn lost (a kill between two renames of an older version):
// the next start recovers the configuration, deletes the unfinished mail
// and rebuilds the index before anybody logs in, and says so in the log;
// the resent bulletins are stored once.
TEST(SendEndToEnd, AKilledMailboxStartsWithItsStoreRepaired) {
  mailbox_process box;
  prepare(box);
  box.start();
  line_client console;
  ASSERT_TRUE(console_setup(box, console));
  line_client hans;
  ASSERT_TRUE(tcp_login(hans, "DL1ABC", "abc123", "Hans")) << hans.got;
  ASSERT_TRUE(hans.command("SB ALL @ WW $E2EKILL1 complete", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.text("stored before the kill\n/ex\n")) << hans.got;
  ASSERT_TRUE(hans.command("SB ALL @ WW $E2EKILL2 cut short", text_prompt)) << hans.got;
  ASSERT_TRUE(hans.send("the first line, and then the kill"));
  auto pending = [&] { return std::system(("ls " + box.home + "/info/all/*.new >/dev/null 2>&1").c_str()) == 0; };
  ASSERT_TRUE(wait_for(pending, 5000));
  EXPECT_EQ(box.stop(SIGKILL), -1);
  std::string list = box.file("info/all/list.vrn");
  ASSERT_EQ(list.size(), 128u);
  write_home_file(box, "info/all/list.vrn", list + std::string(128, 'X'));
  ASSERT_TRUE(box.file("init.bak").find("DB0BOX") != std::string::npos);
  ASSERT_EQ(std::rename((box.home + "/init.vrn").c_str(), (box.home + "/init.gone").c_str()), 0);

  box.start();
  line_client again;
  ASSERT_TRUE(tcp_login(again, "DL1ABC", "abc123", "Hans")) << again.got << box.output();
  std::string log = box.file("trace/syslog.vrn");
  EXPECT_NE(log.find("init.vrn missing, taken from init.bak"), std::string::npos) << log;
  EXPECT_NE(log.find("startcheck: ALL: unfinished mail"), std::string::npos) << log;
  EXPECT_NE(log.find("startcheck: index of ALL rebuilt"), std::string::npos) << log;
  EXPECT_FALSE(pending());
  EXPECT_EQ(box.file("info/all/list.vrn"), list);
  ASSERT_TRUE(again.command("SB ALL @ WW $E2EKILL1 complete", prompt)) << again.got;
  EXPECT_NE(again.got.find("No, BID already received"), std::string::npos) << again.got;
  ASSERT_TRUE(again.command("SB ALL @ WW $E2EKILL2 cut short", text_prompt)) << again.got;
  ASSERT_TRUE(again.text("sent again\n/ex\n")) << again.got;
  EXPECT_EQ(records(box, "info/all/list.vrn"), 2u);
  ASSERT_TRUE(again.command("QUIT", ""));
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

TEST(SendEndToEnd, AUserOnTheRadioPath) {
  SKIP_WITHOUT_RADIO();
  radio_rig rig({"N0BOX", "N0USR"}, 3);
  mailbox_process box;
  prepare(box, agw_link(rig, 0));
  ASSERT_TRUE(start_on_air(box, rig, 0)) << box.file("trace/syslog_r.vrn") << box.output() << rig.log(0);
  line_client console;
  ASSERT_TRUE(console_setup(box, console));

  radio_user user("N0USR", "DB0BOX");
  ASSERT_TRUE(user.connect(rig));
  ASSERT_TRUE(user.first_login("Otto", "DB0BOX")) << user.got;
  ASSERT_TRUE(user.command("SP DL1XYZ From the radio", text_prompt)) << user.got;
  ASSERT_TRUE(user.command("Over the air", "") && user.command("/EX")) << user.got;
  ASSERT_TRUE(user.command("SB ALL @ WW radio bulletin", text_prompt)) << user.got;
  ASSERT_TRUE(user.command("73\x1a")) << user.got;
  EXPECT_EQ(records(box, "user/dl1xyz/list.vrn"), 1u);
  EXPECT_EQ(records(box, "info/all/list.vrn"), 1u);
  EXPECT_NE(box.file("user/dl1xyz/list.vrn").find("<N0USR >"), std::string::npos);
  EXPECT_TRUE(user.leave());
  EXPECT_EQ(box.stop(SIGTERM), 0);
}

}  // namespace
