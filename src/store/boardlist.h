// The board list of DIR BOARDS and the board descriptions of boardinf.vrn.
#pragma once
#include <cstddef>

constexpr int boardinfo_line_max = 79;

// DIR BOARDS: without a pattern the compact tree of the boards the user may
// see; with one ("*" all) one line per board with lifetimes, count and age
// of the newest mail, and its description with option J.
void boardlist(const char* pattern);
// DIR HEADERS: boardinf.vrn as it stands; with an argument the sysop's edit
// "board text" of that board's line (without text the line is shown).
void show_boardinfo();
void edit_boardinfo(char* argument);
// The description of a board leaf from boardinf.vrn into out (size bytes);
// 0 when there is none.
int boardinfo(const char* leaf, char* out, std::size_t size);
