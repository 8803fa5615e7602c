// R: lines (routing lines): the one this mailbox writes into every mail it
// stores (make_rline) and the reading of the R: lines a stored mail carries
// for the send-time loop and age checks (rline_scan). The readers of single
// lines, rlinebox and rlinetime, are utilities (util/callsign.h,
// util/time.h).
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>

constexpr int rline_max = 127;            // characters of an R: line read from a mail
constexpr int rline_text_max = 62;        // head and box header together
constexpr const char* software_tag = "VARNUMA1.03";

// This mailbox's R: line for the session's mail, without a line end, into
// out (size bytes). local: the mail was entered here (box header and
// lifetime), otherwise it came from another box (its BID).
void make_rline(int local, char* out, std::size_t size);

// What the R: lines at the current position of a mail file tell.
struct rline_summary {
  std::time_t age;               // time of the oldest R: line (now when unknown)
  int own;                       // lines of this mailbox's address with the 'z'
  int lines;
};
// Reads the R: lines from the current position of f up to the first other
// line. personal: the age stays now (a personal mail is never too old).
rline_summary rline_scan(std::FILE* f, int personal);
