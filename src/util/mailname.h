// Mail file names: seven name characters made from the time of storing (year,
// month, day, hour, two-minute slot, four-second slot, counter within the
// slot), their reading back (f2time) and the one order of mail names that
// every sort, merge and search of names uses (mailname_cmp).
#pragma once
#include <ctime>
#include <string>

constexpr int mailname_len = 7;
constexpr int namechar_values = 36;        // '0'..'9', 'A'..'Z'
constexpr int mailname_base_year = 1990;   // year character '0' before 2026
constexpr int names_per_slot = 36;         // counter 0..35 in one 4-second slot

char namechar(int value);                  // 0..35 -> '0'..'9', 'A'..'Z'
int namevalue(char c);                     // the inverse; other characters 0
char yearchar(int year);                   // (year - 1990) mod 36, also for BIDs
// The one year with that character in the window from 34 years before the
// current year to 1 year after it.
int yearof(char c, int current_year);
int current_year();                        // local calendar year of now

const char* newmailname(std::time_t t);    // t = 0: now, unique; 7 characters
// A fresh temporary file name: "temp/" + a unique mail name in lower case +
// extension (may be "").
std::string temp_mailname(const char* extension);
// Names made with t = 0 from now on sort after name (a mail name found on
// the disk): a restart within the 4-second slot of the newest mail goes on
// counting after it. A name of an earlier slot changes nothing, nor does one
// of a later slot (a clock set back), which would stop the counter.
void mailname_floor(const char* name);
// The time of a name: the start of its 4-second slot. The year is read in
// the window around the current year (or the year given).
std::time_t f2time(const char* name);
std::time_t f2time(const char* name, int current_year);
// Orders mail names (upper or lower case alike) by their decoded year, then
// by their other characters: the creation order, also across a change of the
// year character from 'Z' to '0'. < 0, 0, > 0 as strcmp. Names are compared
// over at most mailname_len characters.
int mailname_cmp(const char* a, const char* b);
int mailname_cmp(const char* a, const char* b, int current_year);   // 0: now
