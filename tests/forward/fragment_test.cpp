// The search for the fragment a proposal continues: the resume offset of a
// whole fragment of the BID, and what happens to fragments that are short,
// stale, damaged or of another BID on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <string>
#include "forward/forward_fixture.h"
#include "forward/fragment.h"
#include "support/file_text.h"

namespace {

class Fragment : public ForwardHome {
 protected:
  void SetUp() override {
    ForwardHome::SetUp();
    mkdir("fwd/fbb", 0755);
  }
  // A fragment file of partner DB0ABC: its header for bid, then data bytes.
  static std::string make(int nn, const char* bid, std::size_t data) {
    uint8_t h[fragment_header];
    fragment_head(h, bid);
    std::string path = "fwd/fbb/db0abc" + std::string(nn < 10 ? "0" : "") + std::to_string(nn) + ".lhb";
    write_file(path, std::string(reinterpret_cast<char*>(h), sizeof h) + std::string(data, 'x'));
    return path;
  }
  struct found {
    bool any = false;
    long offset = 0;
    int nn = 0;
  };
  static found search(const char* bid) {
    found r;
    in_task([&] {
      std::strcpy(current_session->call, "DB0ABC");
      r.any = check_fragment(bid, r.offset, r.nn);
    });
    return r;
  }
};

TEST_F(Fragment, WholeFragmentOfTheBidGivesItsOffsetBelowTheLastKilobyte) {
  make(2, "ABC123DB0ABC", 5000);
  found r = search("ABC123DB0ABC");
  ASSERT_TRUE(r.any);
  EXPECT_EQ(r.nn, 2);
  EXPECT_EQ(r.offset, 5000 + 127 - 1151);   // header and the last 1024 bytes not counted
  EXPECT_FALSE(search("OTHER").any);
  EXPECT_TRUE(file_exists("fwd/fbb/db0abc02.lhb"));   // another BID leaves it alone
}

TEST_F(Fragment, BadFragmentsOnTheWayAreDeletedAndTheSearchGoesOn) {
  struct bad {
    const char* what;
    std::size_t at;     // byte changed in the file, or 0
    char to;
    std::size_t data;   // data bytes behind the header
    bool stale;
  } cases[] = {
      {"short", 0, 0, 1000, false},
      {"header only", 0, 0, 0, false},
      {"first sign broken", 3, 'x', 4000, false},
      {"second sign broken", 120, 0, 4000, false},
      {"version", 13, '2', 4000, false},
      {"BID field without its end", 27, 'Z', 4000, false},
      {"older than 7 days", 0, 0, 4000, true},
  };
  for (const bad& c : cases) {
    std::string path = make(1, "ABC123DB0ABC", c.data);
    if (c.at) {
      std::string text = read_file(path);
      text[c.at] = c.to;
      write_file(path, text);
    }
    if (c.stale) {
      struct utimbuf old = {std::time(nullptr) - 8 * 86400, std::time(nullptr) - 8 * 86400};
      utime(path.c_str(), &old);
    }
    make(3, "ABC123DB0ABC", 3000);
    found r = search("ABC123DB0ABC");
    EXPECT_TRUE(r.any && r.nn == 3 && r.offset == 3000 + 127 - 1151) << c.what;
    EXPECT_FALSE(file_exists(path)) << c.what;
  }
  // a cut header is no fragment either
  write_file("fwd/fbb/db0abc04.lhb", std::string(2100, 0).replace(0, 8, "FBBHSIGN"));
  std::remove("fwd/fbb/db0abc03.lhb");
  EXPECT_FALSE(search("ABC123DB0ABC").any);
  EXPECT_FALSE(file_exists("fwd/fbb/db0abc04.lhb"));
  EXPECT_NE(traces().find("sign broken fwd/fbb/db0abc01.lhb"), std::string::npos);
}

}  // namespace
