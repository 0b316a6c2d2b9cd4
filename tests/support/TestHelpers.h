#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support
{
    // Sets (or unsets, with nullptr) an environment variable for the life of the object.
    class ScopedEnv
    {
    public:
        ScopedEnv (const char* name, const char* value) : key (name)
        {
            if (const char* old = std::getenv (name))
                previous = std::string (old);

            if (value != nullptr)
                ::setenv (name, value, 1);
            else
                ::unsetenv (name);
        }

        ~ScopedEnv()
        {
            if (previous)
                ::setenv (key.c_str(), previous->c_str(), 1);
            else
                ::unsetenv (key.c_str());
        }

        ScopedEnv (const ScopedEnv&) = delete;
        ScopedEnv& operator= (const ScopedEnv&) = delete;

    private:
        std::string key;
        std::optional<std::string> previous;
    };

    // A fresh per-user folder for the life of the object: XDG_CONFIG_HOME points into it.
    class ScopedUserFolder
    {
    public:
        ScopedUserFolder()
            : folder (juce::File::createTempFile ("gloamwood-user")),
              env ("XDG_CONFIG_HOME", (folder.createDirectory(), folder.getFullPathName().toRawUTF8()))
        {
        }

        ~ScopedUserFolder() { folder.deleteRecursively(); }

        const juce::File& root() const noexcept { return folder; }

    private:
        juce::File folder;
        ScopedEnv env;
    };
}

namespace juce
{
    // JUCE's own step of the message loop (Linux); lets tests run posted work without modal loops.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testing_support
{
    // Runs the message thread's queue (this thread must be the message thread) for a while.
    inline void pumpMessages (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        do
        {
            while (juce::dispatchNextMessageOnSystemQueue (true))
            {
            }
            juce::Thread::sleep (1);
        } while (juce::Time::getMillisecondCounterHiRes() < end);
    }
}
