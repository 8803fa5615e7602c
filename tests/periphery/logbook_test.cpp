// The logbook: the entry of an ended session (skipped without input), its
// columns and kind letters, and the LOG extract with its search text, day
// ranges, the limit of 20 lines and the kind filters.
#include <gtest/gtest.h>
#include <string>
#include "kernel/clock.h"
#include "periphery/logbook.h"
#include "user/cmdmode.h"
#include "user/session_fixture.h"
#include "util/time.h"

namespace {

class Logbook : public SessionHome {
 protected:
  static std::string day_name(std::time_t t) {
    char date[time_text_size];
    formattime(t, style_ymmdd, date);
    return std::string("log/log") + date + ".vrn";
  }
  // A made-up entry with the given callsign, kind letter and way in.
  static std::string entry(const std::string& call, char kind, const std::string& via) {
    char line[120];
    std::snprintf(line, sizeof line, "%-6.6s %-14.14s-%s%8lu%8lu%6s %c%4u%4u  via %s\n", call.c_str(),
                  "01.02.25 10:00", "10:05l", 100ul, 20ul, "0.12", kind, 0u, 0u, via.c_str());
    return line;
  }
  // Runs body in a session of DL1ABC with its output into a file; returns it.
  std::string in_session(const std::function<void(session_t*)>& body) {
    run_as_task(
        [&] {
          session_t* s = current_session;
          std::snprintf(s->call, sizeof s->call, "DL1ABC");
          loaduser("DL1ABC", session_user(s), 1);
          s->logintime = wallclock() - 300;
          ASSERT_TRUE(redirect_output("temp/out.txt", "sw"));
          body(s);
          s_fclose(s->outfile);
          s->outfile = nullptr;
        },
        tf_session);
    return read_file("temp/out.txt");
  }
  std::string log(const char* argument, int sysop = 0) {
    return in_session([&](session_t* s) {
      s->sysop = sysop;
      s->optkind = -1;
      s->addopt = s->remopt = 0;
      char text[80];
      std::snprintf(text, sizeof text, "%s", argument);
      getoptions(text);
      putlogauszug(text);
    });
  }
};

TEST_F(Logbook, EntryColumnsAndSessionsWithoutInput) {
  in_session([](session_t* s) {
    s->rxbytes = 1;
    logbuch();   // at most one byte of input: no entry
    std::snprintf(s->via, sizeof s->via, "DB0AAA");
    s->rxbytes = 120;
    s->txbytes = 3456;
    s->sentcount = 2;
    s->storecount = 1;
    logbuch();
    logbuch();
  });
  std::string text = read_file(day_name(wallclock()));
  ASSERT_EQ(text.rfind(logbook_header, 0), 0u) << text;   // the header once, first
  std::string line = text.substr(std::strlen(logbook_header));
  line = line.substr(0, line.find('\n') + 1);
  EXPECT_EQ(line.substr(0, 7), "DL1ABC ");
  EXPECT_EQ(line[21], '-');
  EXPECT_EQ(line.substr(28, 16), "    3456     120");
  EXPECT_EQ(line[51], ' ');
  EXPECT_EQ(line.substr(52, 8), "   2   1");
  EXPECT_EQ(line.substr(60), "  via DB0AAA\n");
  EXPECT_EQ(text.size(), std::strlen(logbook_header) + 2 * line.size());
}

TEST_F(Logbook, KindLetters) {
  struct {
    int sendmode, sysop;
    const char* via;
    bool quit;
    char kind;
  } cases[] = {{0, 0, "DB0AAA", false, ' '}, {0, 0, "DB0AAA", true, 'Q'}, {1, 0, "DB0AAA", true, 'F'},
               {2, 0, "DB0AAA", false, 'U'}, {0, 0, "TCP/IP", false, 'T'}, {1, 0, "TCP/IP", false, 'F'},
               {0, 1, "TCP/IP", false, 'S'}, {0, 1, "SMTP", false, 'E'},   {0, 0, "POP3", false, 'P'}};
  for (auto& c : cases)
    in_session([&](session_t* s) {
      s->sendmode = c.sendmode;
      s->sysop = c.sysop;
      std::snprintf(s->via, sizeof s->via, "%s", c.via);
      session_user(s)->lastquit = c.quit ? static_cast<uint32_t>(wallclock()) : 0;
      EXPECT_EQ(logbook_kind(), c.kind) << c.via << " " << c.sendmode;
    });
}

TEST_F(Logbook, ExtractKeepsTheLast20LinesOfTheDay) {
  std::string today;
  for (int i = 0; i < 25; i++) today += entry("DL1ABC", i % 2 ? 'T' : ' ', "DB0AAA");
  today += entry("DL2XYZ", ' ', "DB0AAA") + entry("DL1ABC", 'T', "TTY");
  write_file(day_name(wallclock()), logbook_header + today);
  write_file(day_name(wallclock() - 10 * 86400), logbook_header + entry("DL1ABC", 'F', "DB0OLD"));

  std::string out = log("DL1ABC");
  EXPECT_TRUE(contains(out, "Logbook (max 20) ")) << out;
  EXPECT_TRUE(contains(out, " (\"DL1ABC\"):\n" + std::string(logbook_header))) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 20 + 1) << out;
  EXPECT_TRUE(contains(out, "25 entries.\n")) << out;   // the TTY line is hidden
  EXPECT_FALSE(contains(out, "DL2XYZ"));

  out = log("-A dl1abc");
  EXPECT_FALSE(contains(out, "(max 20)"));
  EXPECT_TRUE(contains(out, "25 entries.\n")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 25 + 1) << out;

  EXPECT_TRUE(contains(log("DL1ABC", 1), "26 entries.\n"));     // a sysop sees TTY lines
  EXPECT_TRUE(contains(log("-T DL1ABC", 1), "13 entries.\n"));  // only "T" lines
  EXPECT_TRUE(contains(log("-M DB0OLD"), "No entries.\n"));     // "F" lines need F or G
  out = log("-MF DB0OLD");
  EXPECT_TRUE(contains(out, "One entry.\n")) << out;
  EXPECT_TRUE(contains(out, "-")) << out;
  EXPECT_TRUE(contains(log("-WG"), "No entries.\n"));
  EXPECT_TRUE(contains(log("-MG"), "One entry.\n"));
  EXPECT_TRUE(contains(log("32.01.25 DL1ABC"), "Invalid date.\n"));
}

// A day file is outside input: a last line without its line end is shown
// whole, an over-long line is cut and its rest never becomes a line of its own.
TEST_F(Logbook, LinesOfADayFileWithoutLineEndOrTooLong) {
  std::string last = entry("DL1ABC", ' ', "DB0END");
  last.pop_back();
  std::string long_line = entry("DL1ABC", ' ', "DB0AAA");
  long_line.insert(long_line.size() - 1, std::string(400, 'x') + " DL1ABC");
  write_file(day_name(wallclock()), logbook_header + long_line + last);
  std::string out = log("-A DL1ABC");
  EXPECT_TRUE(contains(out, "2 entries.\n")) << out;
  EXPECT_TRUE(contains(out, "via DB0END\n")) << out;
  std::size_t at = out.find("via DB0AAA");
  ASSERT_NE(at, std::string::npos) << out;
  std::size_t end = out.find('\n', at);
  EXPECT_EQ(end - out.rfind('\n', at) - 1, static_cast<std::size_t>(logbook_line_max)) << out;
}

}  // namespace
