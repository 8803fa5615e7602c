// File and directory helpers: creating a directory path, default extensions,
// path separators, wildcard matching, the bounded line reader and the whole
// text of a file, file size and times, the directory test, the free space of a drive, flushing files and directories to the
// disk with the durable replacement of a file, and positioned reads and
// writes of the record and hash files. Paths are relative to the home
// directory unless they begin with '/'.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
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
// Reads the next line into buffer (at most size - 1 characters, without the
// line end; a NUL byte in the line ends its text). The rest of a longer line
// is read and dropped, so that it never turns into a line of its own. Returns
// 0 or more, or -1 at the end of the file. *cut (when given) tells whether the
// line was longer.
int readline_bounded(FILE* file, char* buffer, std::size_t size, bool* cut = nullptr);
// The whole text of a file opened through the file layer; "" when it cannot
// be read.
std::string file_text(const char* path);
long long filesize(const char* path);       // 0 when missing
std::time_t filetime(const char* path);     // any entry; 0 when missing
std::time_t filetime_regular(const char* path);   // regular files only, else 0
void setfiletime(const char* path, std::time_t t);   // t = 0: nothing
int isdir(const char* path);                // 1: a directory, or a name ending in ".."
long diskfree(const char* path, int kind);  // kB free (kind 0) or total; 0 unknown
int lowdisk(long long bytes);               // 1: the data drive is short of space
// A file of secrets: 1 when path is a regular file that only its owner may
// read or write, 0 when it is missing, -1 when others may read or write it
// (then it is not to be used; logged at level 2 under label).
int owner_only_file(const char* path, const char* label);

// Flushes a file's data (fdatasync) or, dir set, a directory's entries
// (fsync) to the disk. 0 on success, -1 with errno set.
int flush_to_disk(const char* path, bool dir);
// Flushes the entries of the directory that holds path.
int flush_dir_of(const char* path);
// Puts a new version of a file in place so that a kill or a power loss at
// any moment leaves the old or the new version under the name, never none:
// the stream f holds the complete new content written under tmp (opened
// through kernel/files); it is flushed to the disk and closed, the old file
// gets bak as a second name (bak null: none kept), tmp is renamed over
// target in one step and the directory is flushed. 0 on success; on a
// failure (errno kept) tmp is deleted and target is as it was.
int replace_durably(std::FILE* f, const char* tmp, const char* target, const char* bak);

// Raw handles of record files: the file's length (0 when unknown), whole
// reads and writes at an offset (false when short), and the little-endian
// 32-bit chain head h of a hash file (65536 heads; a short file reads 0 with
// ok false).
long file_length(int fd);
bool read_at(int fd, void* buf, std::size_t n, long offset);
bool write_at(int fd, const void* buf, std::size_t n, long offset);
uint32_t read_head(int fd, uint16_t h, bool& ok);
bool write_head(int fd, uint16_t h, uint32_t record);
