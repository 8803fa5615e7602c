// File and directory helpers: creating a directory path, default extensions,
// path separators, wildcard matching, file size and times, the directory
// test and the free space of a drive. Paths are relative to the home
// directory unless they begin with '/'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include "kernel/files.h"

constexpr int xmkdir_path_max = name_max;   // the longest name kernel/files accepts

// Creates a directory path level by level; a plain file in the way is
// removed. 0 on success (also when it exists already), -1 on failure.
int xmkdir(const char* path);
// Lower-cases name and, when its last part has no '.', appends "." and the
// extension (lower case). name holds size bytes.
char* defext(char* name, std::size_t size, const char* extension);
void slashpath(char* path);                 // every '\' becomes '/'
int wildmatch(const char* text, const char* pattern, char negation);   // 1: matches
long long filesize(const char* path);       // 0 when missing
std::time_t filetime(const char* path);     // any entry; 0 when missing
std::time_t filetime_regular(const char* path);   // regular files only, else 0
void setfiletime(const char* path, std::time_t t);   // t = 0: nothing
int isdir(const char* path);                // 1: a directory, or a name ending in ".."
long diskfree(const char* path, int kind);  // kB free (kind 0) or total; 0 unknown
int lowdisk(long long bytes);               // 1: the data drive is short of space
