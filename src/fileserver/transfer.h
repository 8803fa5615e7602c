// Transfer objects: a file sent to or received from the current task's
// terminal as plain text, with AutoBIN ("#BIN#" header, the bytes, CRC-16) or
// with YAPP (fileserver/yapp.cpp). One object per transfer, allocated with
// t_malloc ("fio"), so that a task ended during a transfer leaves nothing.
// A received file is written under a hidden temporary name in the target's
// directory and takes its final name only when it is complete and checked.
#pragma once
#include <cstdint>
#include <ctime>

enum class transfer_kind { text, autobin, yapp };

constexpr int transfer_short_max = 50;    // short name announced in headers
constexpr int transfer_path_max = 255;    // longest path of a transferred file

struct file_description {
  bool exists;                           // the file exists as a regular file
  char shortname[transfer_short_max + 1];
  char directory[transfer_path_max + 1]; // path without the last component ("." when none)
  char fullpath[transfer_path_max + 1];
  long size;                             // bytes from the start offset on
  long offset;                           // start offset (always 0 here)
  uint32_t filetime;                     // modification time, DOS date and time
  bool delete_after;                     // delete the file when it was sent
  long bytes;                            // bytes sent so far
  uint16_t crc;                          // CRC-16 (form S) of the file, AutoBIN only
};

struct transfer_t {
  transfer_kind kind;
  long limit;                            // text sending: > 0 stop after, < 0 the last bytes
  bool noreplace;                        // a receiver never replaces an existing file
  file_description file;
};

transfer_t* transfer_create(transfer_kind kind);
void transfer_setfile(transfer_t* t, const char* path);   // empty: no file
void transfer_setlimit(transfer_t* t, long n);
void transfer_delete_after(transfer_t* t);
int transfer_send(transfer_t* t);        // 1 when the file went out
int transfer_receive(transfer_t* t);     // 1 when the file was stored
void transfer_destroy(transfer_t* t);

// The short name of a last path component (at most 50 characters: a longer
// name keeps its extension after a '~').
void transfer_shortname(const char* name, char* out);
// Modification times in the DOS date and time format of the headers.
uint32_t dos_filetime(std::time_t t);
std::time_t dos_filetime_to_time(uint32_t dos);

// Steps shared by the receivers: the hidden temporary name beside the target,
// and the final step that gives the checked file its name (1 on success; with
// noreplace an existing target is kept and 0 returned).
void transfer_tempname(const transfer_t* t, const char* tag, char* out);
int transfer_settle(const transfer_t* t, const char* tempname);

// YAPP, the third kind (fileserver/yapp.cpp).
int yapp_send(transfer_t* t);
int yapp_receive(transfer_t* t);
