// The sysop's transparent connection to another station (sysop command
// CONNECT) and its automatic answers to the password challenges of the
// station at the other end, with the station's password from passwd.vrn.
#pragma once
#include <cstddef>

constexpr int downlink_pw_size = 85;        // the station's password, padded with '0'
constexpr int downlink_line_max = 80;       // received characters collected into a line
constexpr int downlink_typed_max = 79;      // characters of a line the sysop types
constexpr int downlink_answer_size = 32;    // 30 characters, line end and NUL

void sysopdownlink(const char* target);

// The padded password of station `name` from passwd.vrn (the line after the
// first line containing the name, else line 1); 0 when there is none.
int downlink_password(const char* name, char password[downlink_pw_size + 1]);
// The answer to a received challenge line with the padded password: 1 and the
// answer with its line end, or 0 when the line is no challenge.
int downlink_answer(const char* line, const char* password, char* answer, std::size_t size);
