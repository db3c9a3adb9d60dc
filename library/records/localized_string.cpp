#include "library/records/localized_string.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <vector>

#include "foundation/log_file.h"
#include "foundation/platform_layer.h"

namespace {

std::atomic<LocalizedStringHook> localizedStringHook{nullptr};

// Made by the first constructor that takes an id and never destroyed, so
// globals may register and unregister in any order at start and exit.
std::vector<IString*>* registry = nullptr;

wchar_t* emptyText() {
    wchar_t* text = new wchar_t[1];
    text[0] = L'\0';
    return text;
}

} // namespace

void setLocalizedStringHook(LocalizedStringHook hook) {
    localizedStringHook = hook;
}

wchar_t* getLocalizedString(int id) {
    LocalizedStringHook hook = localizedStringHook;
    return hook ? hook(id) : nullptr;
}

IString::IString() = default;

IString::IString(int id) : id_(id) {
    if (!registry) registry = new std::vector<IString*>();
    if (id_ >= 1) registry->push_back(this);
}

IString::IString(const IString& other) : id_(other.id_) {
    logMessage(0, L"Unexpected call to IString copy constructor.");
    if (other.text_) text_ = wstrdup(other.text_);
}

IString::~IString() {
    delete[] text_;
    if (id_ >= 1 && registry) {
        auto it = std::find(registry->begin(), registry->end(), this);
        if (it != registry->end()) registry->erase(it);
    }
}

const wchar_t* IString::get() {
    if (text_) return text_;
    if (id_ != 0) text_ = getLocalizedString(id_);
    if (!text_) text_ = emptyText();
    return text_;
}

int IString::length() {
    return static_cast<int>(std::wcslen(get()));
}

std::wstring IString::format(const wchar_t* arg) {
    // The host's text is data, never a printf format: only the one "%ls"
    // conversion is honoured, "%%" is a percent sign, and any other '%'
    // stands for itself.
    const wchar_t* text = get();
    std::wstring result;
    bool substituted = false;
    for (const wchar_t* p = text; *p; ++p) {
        if (p[0] == L'%' && p[1] == L'%') {
            result += L'%';
            ++p;
        } else if (!substituted && p[0] == L'%' && p[1] == L'l' && p[2] == L's') {
            if (arg) result += arg;
            substituted = true;
            p += 2;
        } else {
            result += *p;
        }
    }
    return result;
}

void IString::resetAll() {
    if (!registry) return;
    for (IString* string : *registry) {
        if (string->text_ && string->id_ > 0) {
            delete[] string->text_;
            string->text_ = nullptr;
        }
    }
}

int IString::registeredCount() {
    return registry ? static_cast<int>(registry->size()) : 0;
}
