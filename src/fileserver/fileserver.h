// The file server (VuvuDivi): the directory trees of the parameter fspath
// offered to users, the current directory of a session, the commands that
// list, change into and fetch or store files (as text, AutoBIN or YAPP), the
// sysop's file commands, the file-server mode of the command loop and its
// prompt. Every path a user gives is resolved below a configured tree and
// must stay there, also through symbolic links.
#pragma once

constexpr int fs_path_max = 100;         // characters of a resolved path
constexpr int fs_read = 1, fs_write = 2; // access levels

// One file-server command (the argument of FS, or a line in file-server mode).
void fs_command(char* line);
void fs_prompt();                        // "VuvuDivi:<path>> "
void fs_reset();                         // the session's path: the first tree, or "off"

// Resolves argument against the directory current (both with '/' or '\')
// into out (fs_path_max + 1 bytes), normalised and ending with '/'. 0 when
// the result is longer than fs_path_max.
int fs_resolve(const char* current, const char* argument, char* out);
// 1 when the session may use the resolved path at the level: a configured
// tree of at least that level contains it, also after following symbolic
// links; sysops may use every path.
int fs_access(const char* resolved, int level);
