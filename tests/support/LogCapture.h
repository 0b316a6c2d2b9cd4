/*
 * Stands in as JUCE's current logger for as long as the object lives, then puts the earlier one
 * back, so nested captures must end in reverse order. Messages are stored under a lock and not
 * passed on to the earlier logger. Readers get a copy of the lines so far.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
    // Collects what is written to JUCE's logger while the object lives (from any thread).
    class ScopedLogCapture : public juce::Logger
    {
    public:
        ScopedLogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~ScopedLogCapture() override { juce::Logger::setCurrentLogger (previous); }

        juce::StringArray lines() const
        {
            const juce::ScopedLock sl (lock);
            return written;
        }

        // The lines that contain every one of the given words.
        juce::StringArray linesWith (std::initializer_list<juce::String> words) const
        {
            juce::StringArray found;

            // lines() returns a copy, so the lock is not held during the search. An empty word
            // list matches every line.
            for (const auto& line : lines())
            {
                bool all = true;
                for (const auto& w : words)
                    all = all && line.contains (w);
                if (all)
                    found.add (line);
            }

            return found;
        }

        ScopedLogCapture (const ScopedLogCapture&) = delete;
        ScopedLogCapture& operator= (const ScopedLogCapture&) = delete;

    protected:
        void logMessage (const juce::String& message) override
        {
            const juce::ScopedLock sl (lock);
            written.add (message);
        }

    private:
        juce::Logger* previous;
        juce::CriticalSection lock;
        juce::StringArray written;
    };
}
