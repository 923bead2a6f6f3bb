#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failure with a message meant for the user (Slovak where the program shows it).
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A text that is not the number it should be.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

} // namespace platform
