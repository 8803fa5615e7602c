// Callsign and address rules: callvalid with its rules under "callformat",
// the kind of an address, the mail type, the callsign part of a text and the
// own-call test, the mailbox of a routing line and the automatic sysop
// recognition from asysop.vrn.
#pragma once

constexpr int callsign_max = 6;        // callsign without SSID
constexpr int address_max = 39;        // hierarchical address

int callvalid(const char* text);              // 1: a callsign
int addrkind(const char* address);            // 0 none, 1 callsign, 2 other (board)
char mailtype(const char* to, const char* at);   // 'P' personal or 'B' bulletin
const char* callpart(const char* text);       // first 9 characters up to '.', static
int isowncall(const char* text);              // 2 empty, 1 own callsign, 0 other
const char* rlinebox(const char* line);       // mailbox of an "R:" line, null if none
int autosysop();                              // 1: the session is a sysop link
