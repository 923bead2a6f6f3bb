#pragma once

#include <string>
#include <string_view>

// What a clerk should know after a failure message: in Slovak, what happened and what to do, for
// the failures met in daily work (login refused, access point unreachable or failing, secure
// connection refused, a work folder missing or not writable, a full disk, a file that is not
// XML). "" when the message is of no such kind. Looks at the work folders to name the one that
// is missing or not writable.
std::string FailureAdvice(const std::string& message);

// What to do about a document of the company's own that cannot go out as it is (not well-formed,
// or, with `encoding`, bytes against the encoding it declares), named `name`: mend it where it was
// written and save it to INBOX again, or, where it is `inInbox` still, replace it there.
std::string OwnDocumentStep(const std::string& name, bool encoding, bool inInbox);

// FailureAdvice for a failure met with a document of the company's own named `name`, `inInbox`
// or elsewhere: where the message tells the document broken, the step on the side that wrote it,
// not the advice for a received one.
std::string OwnDocumentAdvice(const std::string& message, const std::string& name, bool inInbox);

// The message as it is, followed after an empty line by its advice when there is one.
std::string WithAdvice(const std::string& message);

// True when the two messages tell the same failure: equal but for the time libcurl says it took
// ("after 0 ms" and "after 1 ms", "after 30001 milliseconds"), which differs from call to call,
// or the same server dropping the connection (a reset met while sending or while waiting, on one
// call or another) with the same lines after it.
bool SameFailure(std::string_view a, std::string_view b);
