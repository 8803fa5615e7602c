// Storing a mail once intake has accepted it: savemail creates the mail file,
// takes the text (textentry.h), completes the header, runs the mail filter,
// commits file, index record, check list and BID, queues the mail and
// notifies the people concerned; the notice test and the delivery
// acknowledgement.
#pragma once

// Steps of savemail, reported to storing_probe when it is set (null in the
// mailbox; tests stop a process at a chosen step, benchmarks take times).
enum class storing_step { begin, named, created, text, counts, synced, told };
extern void (*storing_probe)(storing_step step);

// Stores the session's current mail (header record as intake prepared it),
// reading its text from the session's input.
void savemail();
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
