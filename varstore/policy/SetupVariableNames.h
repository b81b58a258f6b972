// Names of the setup variables that both the password mailbox and the board
// setting hooks read: the board's "Setup" image and the setup browser's own
// "QORBISSetup", which holds the encoded passwords.
#pragma once

#include "platform/BaseTypes.h"

inline constexpr CHAR16 SETUP_NAME[] = u"Setup";
inline constexpr CHAR16 BROWSER_SETUP_NAME[] = u"QORBISSetup";
