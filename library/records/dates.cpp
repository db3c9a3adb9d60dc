/*
 * Turns a time into local date text through strftime, so month names and the short form follow the
 * current C locale, then widens it for tables and captions.
 */
#include "library/records/dates.h"

#include <cwchar>

#include "foundation/platform_layer.h"
#include "library/records/localized_string.h"

namespace Tonvale {

void formatDate(wchar_t* out, int capacity, time_t time, bool longForm) {
    if (!out || capacity < 1) return;
    char narrow[2048];
    narrow[0] = '\0';
    struct tm local {};
    if (localtime_r(&time, &local)) {
        // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so it
        // is emptied again.
        if (strftime(narrow, sizeof narrow, longForm ? "%b %d, %Y" : "%x", &local) == 0)
            narrow[0] = '\0';
    }
    std::wstring wide = toWideString(narrow);
    // With capacity 5, a 12-character date keeps 4 characters plus the terminator.
    size_t length = wide.size() < size_t(capacity) ? wide.size() : size_t(capacity) - 1;
    wmemcpy(out, wide.data(), length);
    out[length] = L'\0';
}

std::wstring formatDateText(IString& text, time_t time) {
    wchar_t date[256];
    formatDate(date, 256, time, true);
    return text.format(date);
}

} // namespace Tonvale
