// Two partners offer the same BID at the same moment, over the TCP way in of
// the real binary: one receives the mail, the other hears '=' as long as the
// transfer runs and '-' once the mail is stored; the mail is stored once.
#include <gtest/gtest.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include "integration/fbb_script.h"
#include "integration/line_client.h"
#include "integration/process.h"

namespace {

const std::string partner_sid = "[XYZ-1.0-B1FHM$]";
const std::string proposal = "FA P N0ABC DB0BOX DL9SYS DUP1_N0ABC 74";

std::string block() { return proposal + "\r" + fbb_block_end({proposal}) + "\r"; }

// The answer to the last proposal block, once its line has come.
std::string answer(line_client& c) {
  if (!c.expect_after("FS ", "\r")) return "none: " + c.got;
  std::size_t at = c.got.rfind("FS ");
  return c.got.substr(at, c.got.find('\r', at) - at);
}

TEST(DuplicateBid, TwoPartnersOfferTheSameBidAtOnce) {
  std::ifstream in(VARNUMA_SHARED_DIR "/vectors/fbb/m02-b1-short.frame.bin", std::ios::binary);
  const std::string frame(std::istreambuf_iterator<char>(in), {});
  int port = free_tcp_port();
  mailbox_process box;
  ASSERT_TRUE(partner_box(box, port, {"N1DA", "N1DB"}));
  box.start();
  line_client a, b;
  ASSERT_TRUE(fbb_partner_login(a, port, "N1DA")) << a.got << box.output();
  ASSERT_TRUE(fbb_partner_login(b, port, "N1DB")) << b.got;
  a.got.clear();
  b.got.clear();
  ASSERT_TRUE(a.send_raw(partner_sid + "\r" + block()) && b.send_raw(partner_sid + "\r" + block()));
  std::string first = answer(a), second = answer(b);
  ASSERT_TRUE((first == "FS +" && second == "FS =") || (first == "FS =" && second == "FS +")) << first << " / "
                                                                                            << second;
  line_client& taker = first == "FS +" ? a : b;
  line_client& other = first == "FS +" ? b : a;

  // in the middle of the transfer the other offers it again
  ASSERT_TRUE(taker.send_raw(frame.substr(0, frame.size() / 2)));
  usleep(500000);
  ASSERT_TRUE(other.expect("FF\r")) << other.got;
  other.got.clear();
  ASSERT_TRUE(other.send_raw(block()));
  EXPECT_EQ(answer(other), "FS =");
  ASSERT_TRUE(taker.send_raw(frame.substr(frame.size() / 2)));
  ASSERT_TRUE(taker.expect("FF\r")) << taker.got;
  ASSERT_TRUE(wait_for([&] { return box.file("user/dl9sys/list.vrn").size() == 128; })) << box.output();

  // stored: now it is known
  ASSERT_TRUE(other.expect("FF\r")) << other.got;
  other.got.clear();
  ASSERT_TRUE(other.send_raw(block()));
  EXPECT_EQ(answer(other), "FS -");
  for (line_client* c : {&a, &b}) {
    ASSERT_TRUE(c->send("FQ"));
    EXPECT_TRUE(c->wait_closed()) << c->got;
  }
  EXPECT_EQ(box.file("user/dl9sys/list.vrn").size(), 128u);
  EXPECT_EQ(box.stop(), 0) << box.output();
}

}  // namespace
