#pragma once

#include <string>

namespace platform {

// Something the core has to tell the user; the core shows no windows, so the caller does.
// An empty Text means there is nothing to show; an empty Title means a plain message box.
struct TUserNotice {
    std::string Title;
    std::string Text;
};

} // namespace platform
