// Password challenges: KORVEN (five positions of a stored password), MD2 and
// MD5 (digest of a random number and the password), the user's login
// challenge, the sysop authentications SYSOP/PW, MD2/MD5 and PRIV (passwd.vrn,
// pwlist.vrn) and the password type names. Answers and passwords never reach
// a trace, a log or the command log.
#pragma once
#include <cstddef>
#include <cstdio>
#include <ctime>
#include "user/userdb.h"

constexpr int korven_count = 5;            // positions asked by KORVEN
constexpr int korven_reply_max = 299;      // characters of a KORVEN reply
constexpr int md_digits = 10;              // random digits of an MD challenge
constexpr int md_reply_max = 80;           // characters read of an MD reply
constexpr int sysop_pw_max = 80;           // longer sysop passwords are cut
constexpr int priv_code_size = 4;
constexpr int pwlist_line_max = 80;        // a sheet line: 25 characters and CR LF
constexpr int auth_failures_max = 3;       // failed sysop challenges per session

// password types (loginpwtype, sfpwtype)
constexpr int pw_korven = 0, pw_md2 = 1, pw_md5 = 2, pw_inactive = 100, pw_unknown = 101;

int pwtype_of(const char* text);           // 100 for OFF or INACTIVE, 101 unknown or empty
const char* pwtype_name(int type);         // "Korven", "MD2", "MD5", "inactive"

int korvenchallenge(const char* password); // 1: passed
int mdchallenge(int kind, const char* password);   // kind 2 or 5; 1: passed
// The login challenge of the user's password type (step 10 of the login).
int userchallenge(const user_t* u);
void sysopauth();                          // SYSOP and PW
void mdsysopauth(int kind);                // MD2 and MD5
void privauth(const char* code);           // PRIV
// With sysop rights: warns when the disk of the mailbox is nearly full.
void checkdisk();
// Line n (1-based) of passwd.vrn without its line end, cut to size - 1; 0 missing.
int passwd_line(int n, char* out, std::size_t size);

// Pieces of the challenges, for their callers and tests.
void random_positions(int length, int positions[korven_count]);   // 1-based
int korven_match(const char* password, const int positions[korven_count], const char* reply);
// Expected answer (32 lower-case hex digits) of an MD challenge; 0 for another kind.
int md_expected(int kind, const char* digits, const char* password, char* hex, std::size_t size);
// The PRIV code of a login time from the code sheet (pwlist.vrn) open at its start.
bool priv_code(FILE* sheet, std::time_t logintime, char code[priv_code_size + 1]);
unsigned random_below(unsigned n);         // uniform in 0 .. n-1 from the system's generator
