#pragma once

#include "platform/UserNotice.h"

#include <string>

// The API password as stored in peppol.ini (USER PSW): protected with this account's key on this
// machine (platform/DataProtection.h) and written as one line of standard Base64.

// The stored form of `password`; "" for an empty password, and "" with `notice` filled when the
// password cannot be protected (the caller then keeps the old stored value).
std::string EncryptPassword(const std::string& password, platform::TUserNotice* notice = nullptr);

// The password from its stored form (carriage returns, line feeds and blanks ignored); "" for an
// empty text, and "" with `notice` filled when the text is damaged or was protected elsewhere.
std::string DecryptPassword(const std::string& stored, platform::TUserNotice* notice = nullptr);
