// Board-name conversion: the table of convert.vrn (at most 1000 entries in
// file order) that redirects incoming bulletins to other boards and
// lifetimes, with the conditions an entry may require.
#pragma once

constexpr int cvt_max = 1000;
constexpr int cvt_name_max = 8;
constexpr int cvt_conditions_max = 31;

// (Re)loads convert.vrn; logs "%d cvt" and, with a user attached, prints
// "%d cvt.\n".
void cvtload();
int cvtcount();
// Applies the table to a bulletin's board name (changed in place, holds at
// least 9 bytes). 1 when an entry applied; then lifetime is the entry's (0:
// keep the board's). The conditions are tested on the session's mail.
int cvtlookup(char* board, int& lifetime);
