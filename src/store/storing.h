// Storing a mail once intake has accepted it: savemail creates the mail file,
// takes the text (textentry.h), completes the header, runs the mail filter,
// commits file, index record, check list and BID, queues the mail and
// notifies the people concerned; the notice test and the delivery
// acknowledgement.
#pragma once
#include <cstdio>
#include "kernel/session.h"

// Steps of savemail, reported to storing_probe when it is set (null in the
// mailbox; tests stop a process at a chosen step, benchmarks take times).
enum class storing_step { begin, named, created, text, counts, synced, told };
extern void (*storing_probe)(storing_step step);

// Stores the session's current mail (header record as intake prepared it),
// reading its text from the session's input.
void savemail();
// Creates the file of a new mail in the board directory under a temporary
// name (store/commit pending_name): a new provisional mail name
// (session.mailname) and ".new" (session.mailpath); the commit of
// index_mail gives it its mail name. Null with errno on failure.
std::FILE* create_mail_file();
// Deletes the temporary mail file at path when its writer ends without
// having committed it, also when its task is ended in the middle.
struct pending_file {
  char path[mailpath_size];
  bool committed = false;
  explicit pending_file(const char* p);
  ~pending_file();
};
// Indexes the complete current mail: the file on the disk, then the commit
// (store/commit: mail name, record, check list, BID, all on the disk). The
// mail number; 0 when it was not stored (*error, when given: 0 refused,
// else the errno of the failure). The session's mail stays as it was.
unsigned index_mail(int* error = nullptr);
// A personal mail delivered here: the addressee's sessions get the new-mail
// notice with its number, a user store-and-forward starts.
void notify_addressee(unsigned number);
// 1 when a notice mail may be generated for the session's mail.
int notice_allowed();
// The delivery acknowledgement to the sender of an acknowledged mail.
void generate_ack(const char* from, const char* to, const char* subject);
