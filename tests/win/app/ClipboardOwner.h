#pragma once
// Another program holding the clipboard, for window tests that need the clipboard taken from them.

#include "win/native/ClipboardSupport.h"

namespace Tessarine::Win::App::Testing {

using OtherOwner = Win::Testing::OtherOwner;

} // namespace Tessarine::Win::App::Testing
