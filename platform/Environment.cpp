#include "platform/Environment.h"

#include <cstdlib>
#include <limits>

namespace platform
{
    juce::String readSwitch (const char* name)
    {
        if (name == nullptr)
            return {};

        if (const char* value = std::getenv (name))
            return juce::String::fromUTF8 (value);

        return {};
    }

    bool isSwitchOn (const char* name)
    {
        return readSwitch (name).isNotEmpty();
    }

    int leadingInteger (const juce::String& text)
    {
        auto p = text.getCharPointer();

        while (! p.isEmpty() && (*p == ' ' || *p == '\t'))
            ++p;

        bool negative = false;

        if (*p == '-' || *p == '+')
        {
            negative = (*p == '-');
            ++p;
        }

        long long value = 0;
        const long long limit = (long long) std::numeric_limits<int>::max() + 1;

        while (! p.isEmpty() && *p >= '0' && *p <= '9')
        {
            value = value * 10 + (long long) (*p - '0');

            if (value > limit)
                value = limit;

            ++p;
        }

        if (negative)
            value = -value;

        if (value > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();

        if (value < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();

        return (int) value;
    }
}
