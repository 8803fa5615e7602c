// Text entry: writetext takes a mail's text from the session's input piece
// by piece up to an end marker, recognises 7PLUS, HTML and binary parts,
// reads the routing header of forwarded mail and writes the text into the
// open mail file.
#pragma once
#include <cstdio>

constexpr int text_piece_max = 300;       // characters of one input piece
constexpr int rline_keep_max = 127;       // the last R: line kept

// Writes the text into the open mail file f and closes it. Sets lines,
// size, cont and binoffset of the session's mail; size stays 0 when the mail
// is to be discarded. 1 when the text asked for an acknowledgement.
int writetext(std::FILE* f);
// The 7PLUS line check of one code line (without its line end).
int check7plus(const char* line, int length);
