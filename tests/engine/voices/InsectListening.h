#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

// Reading Morse back from what the insects key: runs of key-down (true) and key-up (false), each
// measured in units (one dot).
namespace insect_listening
{
    // Letters end at a gap of three units and words at seven. A letter still open when the runs
    // end is dropped unless `keepLast`: a song can stop in the middle of one.
    inline std::string decodeRuns (const std::vector<std::pair<bool, double>>& runs, bool keepLast = true)
    {
        static const std::map<std::string, char> letters = {
            { ".-", 'A' }, { "-.-.", 'C' }, { "--.", 'G' }, { ".-..", 'L' }, { "--", 'M' }, { "---", 'O' }, { "--.-", 'Q' },
        };

        std::string text, letter;
        auto flush = [&]
        {
            if (letter.empty())
                return;
            auto found = letters.find (letter);
            text += found != letters.end() ? found->second : '?';
            letter.clear();
        };

        for (const auto& [down, units] : runs)
        {
            if (down)
            {
                letter += units < 2.0 ? '.' : '-';
            }
            else if (units >= 5.0)
            {
                flush();
                text += ' ';
            }
            else if (units >= 2.0)
            {
                flush();
            }
        }

        if (keepLast)
            flush();
        return text;
    }
}
