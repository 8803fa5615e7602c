// Synthetic mails for the store tests and benchmarks: mail files exactly as
// writeheader and writelines leave them, written under names made from
// explicit times.
#pragma once
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include "util/codes.h"
#include "util/mailname.h"

// The fields of a synthetic mail.
struct mail_spec {
  std::string to = "SAT";
  std::string from = "DL1ABC";
  std::string at = "WW";
  std::string bid = "";
  std::string subject = "Subject";
  std::string text = "Hello\nWorld\n";
  char type = 'B';
  int lifetime = 30;
  std::string readers = "";   // start of the read line
  std::string fwdline = "";   // start of the forward line
};

// A complete mail file as writeheader and writelines leave it.
inline std::string mail_text(const mail_spec& s) {
  int lines = 0;
  for (char c : s.text) lines += c == '\n';
  std::string counts = dezasc(static_cast<unsigned long>(lines), 2);
  counts += dezasc(sizecode(static_cast<uint32_t>(s.text.size())), 3);
  char line[400];
  std::snprintf(line, sizeof line, "%s < %s @%-24s %s%s#000 %3.3d %%%s =!!! |%c!!!!!!!!!!!!!!! \n",
                s.to.c_str(), s.from.c_str(), s.at.c_str(), s.bid.empty() ? "" : "$",
                s.bid.empty() ? "" : (s.bid + std::string(12 - s.bid.size(), ' ') + " ").c_str(),
                s.lifetime, counts.c_str(), s.type);
  std::string fwd = s.fwdline + std::string(168 - s.fwdline.size(), '.');
  std::string readers = s.readers + std::string(252 - s.readers.size(), '.');
  return line + fwd + "\n" + readers + "\n" + s.subject + "\n\n" + s.text;
}

// The file name of a mail stored at t, lower case.
inline std::string lower_name(std::time_t t) {
  std::string name = newmailname(t);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// Writes a mail file of any content into dir (created) under the name made
// from time t; returns the name.
inline std::string write_mail_file(const std::string& dir, std::time_t t, const std::string& text) {
  std::string name = lower_name(t);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/" + name, std::ios::binary) << text;
  return name;
}

// Writes a mail into dir (created) under the name made from time t.
inline std::string put_mail(const std::string& dir, std::time_t t, const mail_spec& s) {
  return write_mail_file(dir, t, mail_text(s));
}

// A fixed point in time (2024-05-14 10:00 UTC) and a step of one 4-second
// slot, so that mails get distinct names in creation order.
constexpr std::time_t t0 = 1715680800;
constexpr std::time_t slot = 4;
