#pragma once

#include "platform/XmlEncoding.h"

#include <exception>
#include <string>
#include <string_view>

// What a clerk should know after a failure message: in Slovak, what happened and what to do, for
// the failures met in daily work (login refused, access point unreachable or failing, secure
// connection refused, a work folder missing or not writable, a full disk, a file that is not
// XML). "" when the message is of no such kind. Looks at the work folders to name the one that
// is missing or not writable.
std::string FailureAdvice(const std::string& message);

// Where a document of the company's own lies: waiting in INBOX, set aside (ERROR, or gone from
// INBOX), or sent already.
enum class TOwnDocumentPlace { Inbox, SetAside, Sent };

// The encoding conflict a failure tells (EEncodingConflict, platform::XmlEncodingError); nullptr
// for any other failure.
const platform::XmlEncodingConflict* EncodingConflictOf(const std::exception& failure);

// What to do about a document of the company's own named `name` that cannot go out as it is (not
// well-formed, or, with `encoding`, bytes against the encoding it declares), each step one that
// mends it when followed: a part in UTF-8 among 8-bit text is named by its line and what it
// should read, to be written again in the program that made the document (no other encoding
// and no other declaration mends it); a file wholly in UTF-8 gets the declaration changed;
// then saved to INBOX again, or replaced there. A document in SENT went out already: it is
// never advised to be saved to INBOX again, but to be checked with the access point or the
// customer.
std::string OwnDocumentStep(const std::string& name, const platform::XmlEncodingConflict* encoding,
                            TOwnDocumentPlace place);

// FailureAdvice for a failure met with a document of the company's own named `name` at `place`:
// where the message tells the document broken, OwnDocumentStep (the conflict `encoding`, or, where
// the message only speaks of an encoding, bytes to be written again in UTF-8), not the advice for
// a received one.
std::string OwnDocumentAdvice(const std::string& message, const platform::XmlEncodingConflict* encoding,
                              const std::string& name, TOwnDocumentPlace place);

// The message as it is, followed after an empty line by its advice when there is one.
std::string WithAdvice(const std::string& message);

// True when the two messages tell the same failure: equal but for the time libcurl says it took
// ("after 0 ms" and "after 1 ms", "after 30001 milliseconds"), which differs from call to call,
// or the same server dropping the connection (a reset met while sending or while waiting, on one
// call or another) with the same lines after it.
bool SameFailure(std::string_view a, std::string_view b);
