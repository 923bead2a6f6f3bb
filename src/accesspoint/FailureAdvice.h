#pragma once

#include <string>

// What a clerk should know after a failure message: in Slovak, what happened and what to do, for
// the failures met in daily work (login refused, access point unreachable or failing, secure
// connection refused, a work folder missing or not writable, a full disk, a file that is not
// XML). "" when the message is of no such kind. Looks at the work folders to name the one that
// is missing or not writable.
std::string FailureAdvice(const std::string& message);

// The message as it is, followed after an empty line by its advice when there is one.
std::string WithAdvice(const std::string& message);
