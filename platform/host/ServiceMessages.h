// The boxes (a line on the console where there is no desktop) with which the
// service application reports an installation or a removal; private to the
// per-OS service applications.
#pragma once

#include <string>

// "Service "<displayName>" failed to <action> with error: "<why>"", an error box.
void ShowFailure(const std::string& displayName, const char* action, const std::string& why);
// `text` in an information box, unless `silent`.
void ShowSuccess(const char* text, bool silent);
