// Rebuilding one index from the mail files of its directory: the sorted
// name list of a directory (dirsort), the verification and rebuild of
// list.vrn (index_agrees, rebuild_index, createdirlist, reorgboard) and the
// removal of an emptied board directory (rmemptydir).
#pragma once
#include <string>
#include <vector>

// More names than this in one directory: "dir overflow" and no names.
constexpr long dirsort_max = 1000000;

struct dir_name {
  char name[8];                   // a mail file name (7) or a mailbox callsign (4 to 6)
};

// The mail file names of a directory (7 name characters, not directories)
// in mail-name order, or with userpath set the user mailboxes (names of 4
// to 6 characters) in byte order. pending, when given, also gets the
// temporary files of mails being stored (store/commit pending_name).
std::vector<dir_name> dirsort(const char* directory, int userpath,
                              std::vector<std::string>* pending = nullptr);
// The index session.listpath agrees one-to-one, in order, with the mail
// files names (sorted by dirsort), and every record is sane: its marks in
// place, a name of name characters, counts of code characters, the board's
// name (unless smoothheader). A file that another task is writing may lack
// its record. 1 when it agrees.
int index_agrees(const std::vector<dir_name>& names);
// Writes session.listpath anew from the mail files names, in BID mode mode
// (add_dirlist), the caller holding the board's lock.
void rebuild_index(const std::vector<dir_name>& names, int mode);
// Rebuilds session.listpath from the mail files of session.boarddir under
// the board's named lock; mode 0 first verifies the index and keeps it when
// it agrees with the files. mode is also the BID mode of add_dirlist.
void createdirlist(int mode);
// Board lookup (as sysop) and createdirlist for one board or mailbox.
void reorgboard(const char* name, int mode);
// Removes a board directory that holds no mail (with its index files); 1
// when it was a TMP sub-board, which then leaves the board table.
int rmemptydir(const char* path);
