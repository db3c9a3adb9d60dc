#pragma once
// A user-visible text known by its number and fetched once from the host
// application through getLocalizedString. Registered strings (ids >= 1) can
// be dropped all at once with resetAll, to be fetched again.

#include <string>

// The application's hook: a new text (new[]; the caller takes it) or null.
// A program installs its own at start; without one every text is empty.
using LocalizedStringHook = wchar_t* (*)(int id);
void setLocalizedStringHook(LocalizedStringHook hook);
// Asks the installed hook; null without one.
wchar_t* getLocalizedString(int id);

class IString {
public:
    IString();
    explicit IString(int id);
    // Logs that it was called, copies id and text; the copy is not registered.
    IString(const IString& other);
    IString& operator=(const IString&) = delete;
    ~IString();

    // Never null: the host's text, or an empty text when the id is 0 or the
    // hook has none. Owned by this object.
    const wchar_t* get();
    int length();
    // The text with arg in place of its one "%ls". The text is never used
    // as a printf format: only "%ls" is substituted (first occurrence) and
    // "%%" reads as "%".
    std::wstring format(const wchar_t* arg);

    int id() const { return id_; }

    static void resetAll();
    // Registered strings, in construction order (for inspection).
    static int registeredCount();

private:
    int id_ = 0;
    wchar_t* text_ = nullptr; // owned, new[]
};
