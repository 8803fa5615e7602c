// The ways into a session and out of it: the task of a layer-2 user
// connection (boxusertask), the console login task "Sysop" and getlogin (also
// the password login of the TCP way in), import jobs (mbimport, genmail), the
// common session start (usersession), the login proper with its access rules
// (mblogin), the logout (mblogout), the login text files in "msg" and the news.
#pragma once
#include <cstddef>
#include "kernel/session.h"

constexpr int login_input_max = 80;      // characters read at the login prompts
constexpr int login_call_max = 8;        // characters of a typed callsign
constexpr int login_tries = 3;
constexpr int linkword_max = 9;          // characters of a connect-text word
constexpr int reject_max = 78;           // the user's reject list is cut to this
constexpr long mybbs_renew_seconds = 15552000;   // 180 days

// login types of mblogin
constexpr int lt_relogin = 0, lt_user = 1, lt_userfwd = 2, lt_fwdout = 3, lt_third = 4;
// how of mblogout
constexpr int lo_logout = 0, lo_kill = 1, lo_disconnect = 2;

void boxusertask(char* connect_text);
void sysoptask(char* parameter);          // the console login task "Sysop"
// The login of a console session (Ctrl-F3 or the console socket).
void console_session(const char* call);
// 0 refused, 1 logged in, 2 logged in with "*". call holds call_size bytes.
int getlogin(char* call, int withpassword, const char* name);
// 1 when password is the TTY password of call (not locked); a failure is
// written to the password log with the way in.
int ttypw_valid(const char* call, const char* password, const char* way);
// 1 when the current session's way in proved a password before the login
// (the TTY password of a TCP or web login): its mails are not marked as
// sent without a login password.
int pw_exempt();

void mbimport(char* file);
int start_import(const char* file);       // task id or -1
void genmail(const char* header, const char* text);

void usersession(const char* call, const char* via, const char* called);
void mblogin(const char* call, int type, const char* via);
void mblogout(int how);
void loginquestions();
void news(int force);

// Shows "msg/" + name + "." + the language suffix (then GB, then DL) with its
// %-macros; 0 when none of them exists.
int showtext(const char* name);
// Shows a text file with its %-macros; 0 when it cannot be opened.
int showfile(const char* path);

// Upper-cases a word of a link's connect text and keeps only letters, digits
// and '-' (at most size - 1 characters): a remote station cannot name its way
// in like one of the mailbox's own pseudo ways in.
void linkword(const char* in, char* out, std::size_t size);
