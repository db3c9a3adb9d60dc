#pragma once
// A test fixture that pins the time zone to UTC and the locale to "C" for
// each test, and puts back what was set before; the localized-text hook is
// removed and every fetched text dropped afterwards.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "library/records/localized_string.h"

class PinnedZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        savedZone = tz ? tz : "";
        hadZone = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
        const char* locale = setlocale(LC_ALL, nullptr);
        savedLocale = locale ? locale : "C";
        setlocale(LC_ALL, "C");
    }
    void TearDown() override {
        if (hadZone) {
            setenv("TZ", savedZone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
        setlocale(LC_ALL, savedLocale.c_str());
        setLocalizedStringHook(nullptr);
        IString::resetAll();
    }
    std::string savedZone;
    std::string savedLocale;
    bool hadZone = false;
};
