// link.vrn: the default file written when it is missing, sections read with
// comments and blanks removed, lines outside a section reported.
#include <gtest/gtest.h>
#include <string>
#include "kernel/hooks.h"
#include "link/link.h"
#include "link/link_config.h"
#include "link/link_int.h"
#include "link/tcp.h"
#include "link_fixture.h"

using LinkConfig = LinkHome;

TEST_F(LinkConfig, MissingFileIsCreatedWithCommentedDefaults) {
  link_config_load("link.vrn");
  std::string text = read_file("link.vrn");
  EXPECT_EQ(text, link_config_defaults());
  EXPECT_NE(text.find("[tcp]"), std::string::npos);
  EXPECT_NE(text.find("[agw]"), std::string::npos);
  // Asked for in capitals while the file says [tcp]: section names match in either case.
  const auto& tcp = link_config_section("TCP");
  ASSERT_FALSE(tcp.empty());
  tcp_config cfg;
  // The defaults have to pass the real parser, so a default line that tcp_config_line refuses
  // shows up here.
  for (const auto& line : tcp) EXPECT_TRUE(tcp_config_line(line, cfg)) << line;
  ASSERT_EQ(cfg.listens.size(), 1u);   // the way in on this machine only
  EXPECT_EQ(cfg.listens[0].address, "127.0.0.1");
  EXPECT_EQ(cfg.listens[0].port, 6300);
  EXPECT_FALSE(link_config_section("agw").empty());
}

TEST_F(LinkConfig, SectionsCommentsAndStrayLines) {
  write_file("link.vrn",
             "stray line\n"
             "; comment\n"
             "[TCP]\r\n"
             "  listen = ::1 6300   ; the IPv6 loopback\r\n"
             "\n"
             "[other]\n"
             "key = value\n"
             "[tcp]\n"
             "logintimeout 5\n");
  link_config_load("link.vrn");
  // Both sections, [TCP] and [tcp], are joined in file order. Outer blanks, the carriage return
  // and the text from the semicolon on are gone, while the inside of a line stays as written, with
  // or without an equals sign.
  EXPECT_EQ(link_config_section("tcp"),
            (std::vector<std::string>{"listen = ::1 6300", "logintimeout 5"}));
  EXPECT_EQ(link_config_section("other"), (std::vector<std::string>{"key = value"}));
  EXPECT_TRUE(link_config_section("agw").empty());
  EXPECT_NE(traces().find("line outside a section"), std::string::npos);
  EXPECT_EQ(read_file("link.vrn").substr(0, 10), "stray line");   // an existing file is kept
}

TEST_F(LinkConfig, LinkInitStartsTheConfiguredBackends) {
  write_file("link.vrn", "[tcp]\nlisten = 127.0.0.1 0 raw\nlogintimeout = 7\n");
  // Taken out so that the list checked below holds only what link_init registers.
  driver_unregister(&lb);
  link_init();
  ASSERT_EQ(link_driver_list().size(), 1u);   // no [agw] section: no AGW backend
  link_driver* tcp = link_driver_list()[0];
  EXPECT_STREQ(tcp->name(), "TCP");
  EXPECT_TRUE(tcp->present());
  EXPECT_TRUE(link_present());
  // The file gives minutes and the variable holds seconds: 7 becomes 420.
  EXPECT_EQ(tcp_login_seconds, 7u * 60);
  driver_unregister(tcp);
  // The variable is global and not reset by the fixture, so the value 30 is put back for later
  // tests.
  tcp_login_seconds = 30;
}
