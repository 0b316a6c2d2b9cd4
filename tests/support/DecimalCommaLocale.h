#pragma once

#include "tests/support/TestHelpers.h"

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

namespace testing_support
{
    // Switches the whole process (C and C++ global locales) to German, whose decimal separator is
    // a comma, for the life of the object: code that parses or prints numbers through the locale
    // then goes wrong. The locale is compiled at configure time into the build tree
    // (GLOAM_LOCALE_DIR); without it, active() is false and reason() says why.
    class DecimalCommaLocale
    {
    public:
        DecimalCommaLocale() : locpath ("LOCPATH", GLOAM_LOCALE_DIR)
        {
            if (const char* current = std::setlocale (LC_ALL, nullptr))
                previousC = current;

            if (std::setlocale (LC_ALL, "de_DE.UTF-8") == nullptr)
            {
                why = "no de_DE.UTF-8 locale in " GLOAM_LOCALE_DIR " (localedef missing at configure time?)";
                return;
            }

            switched = true;

            // Prove the switch took: the C library now reads "1,5" as one and a half.
            if (std::strtod ("1,5", nullptr) != 1.5)
            {
                why = "de_DE.UTF-8 did not make the comma the decimal separator";
                return;
            }

            try
            {
                previousCpp = std::locale::global (std::locale ("de_DE.UTF-8"));
                cppSwitched = true;
            }
            catch (...)
            {
            }

            ok = true;
        }

        ~DecimalCommaLocale()
        {
            if (cppSwitched)
                std::locale::global (previousCpp);

            if (switched)
                std::setlocale (LC_ALL, previousC.c_str());
        }

        bool active() const noexcept { return ok; }
        const std::string& reason() const noexcept { return why; }

        DecimalCommaLocale (const DecimalCommaLocale&) = delete;
        DecimalCommaLocale& operator= (const DecimalCommaLocale&) = delete;

    private:
        ScopedEnv locpath;
        std::string previousC = "C";
        std::locale previousCpp;
        bool switched = false, cppSwitched = false, ok = false;
        std::string why;
    };
}
