#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <unistd.h>

namespace testing_support
{
    // This process's lines of a pointer trace file, without their time stamps: the file may hold
    // earlier runs' lines, so only what follows our own start line counts.
    inline juce::StringArray traceLinesOfThisProcess (const juce::File& file)
    {
        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());

        const auto start = "L0 trace start pid " + juce::String ((int) ::getpid());
        juce::StringArray ours;
        bool started = false;

        for (const auto& line : lines)
        {
            const auto text = line.fromFirstOccurrenceOf (" ", false, false);
            if (text == start)
            {
                ours.clear();
                started = true;
            }
            if (started && text.isNotEmpty())
                ours.add (text);
        }

        return ours;
    }

    // The index of the first such line from `from` on that satisfies the test, -1 when none.
    inline int findTraceLine (const juce::StringArray& lines, const std::function<bool (const juce::String&)>& test, int from)
    {
        for (int i = juce::jmax (0, from); i < lines.size(); ++i)
            if (test (lines[i]))
                return i;
        return -1;
    }
}
