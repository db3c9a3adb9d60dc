#pragma once
// Date texts for song tables and localized captions.

#include <ctime>
#include <string>

class IString;

namespace Tonvale {

// Local time as "%b %d, %Y" (long form) or "%x" into out, cut to capacity
// characters including the terminator; nothing written when capacity < 1.
void formatDate(wchar_t* out, int capacity, time_t time, bool longForm);
// The long-form date in place of the localized text's "%ls".
std::wstring formatDateText(IString& text, time_t time);

} // namespace Tonvale
