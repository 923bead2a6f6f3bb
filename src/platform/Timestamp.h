#pragma once

#include "platform/DateTime.h"
#include "platform/Exception.h"

#include <string>

// A date-time text that is not ISO 8601.
class EDateTimeException : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Reads an ISO 8601 date or date-time (a blank between date and time reads as "T") into local
// time. A text without zone designator is UTC; a date alone is midnight UTC. The empty text gives
// the current local date-time. Throws EDateTimeException for any other text.
platform::TDateTime ParseTimestamp(const std::string& text);
