/*
 * Starts oscdump as a child process with its output in a pipe, which a reader thread splits into
 * lines and stores under a mutex. The constructor probes the child over UDP until it answers, so
 * isReady() must be checked before a test relies on it. Stored lines are parsed afresh on each
 * request, with the probes left out. stop() ends the child, the thread and the pipe, both after a
 * failed start and on destruction.
 */
#pragma once

// Runs Debian's `oscdump` (liblo-tools) as an independent OSC receiver on 127.0.0.1 and collects
// the messages it prints. The message thread keeps running while a test waits, so timers that
// send OSC go on ticking.

#include <juce_core/juce_core.h>
#include <juce_osc/juce_osc.h>

#include "tests/support/TestHelpers.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
    // One line of oscdump's output: "<time tag> <address> <types> <arguments...>".
    struct DumpedMessage
    {
        std::string address;
        std::string types;
        std::vector<std::string> args;

        // at() throws when there is no such argument, and stoi() throws when its text does not
        // begin with a number.
        int intArg (size_t i) const { return std::stoi (args.at (i)); }
        double floatArg (size_t i) const { return std::stod (args.at (i)); }
    };

    inline std::optional<DumpedMessage> parseDumpLine (const std::string& line)
    {
        // Quoted text stays one token and keeps its quotes until unquoted() below, so an empty
        // string argument survives removeEmptyStrings(). For example, 'T /a sf "x y" 0.5' gives
        // address /a, types sf and the arguments x y and 0.5.
        auto tokens = juce::StringArray::fromTokens (juce::String (line), " ", "\"");
        tokens.removeEmptyStrings();

        if (tokens.size() < 3)
            return std::nullopt;

        DumpedMessage m;
        m.address = tokens[1].toStdString();
        m.types = tokens[2].toStdString();

        for (int i = 3; i < tokens.size(); ++i)
            m.args.push_back (tokens[i].unquoted().toStdString());

        return m;
    }

    // The oscdump program, or empty when it is not installed.
    inline juce::File findOscDump()
    {
        for (const auto& dir : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin"), ":", ""))
        {
            juce::File candidate (juce::File (dir).getChildFile ("oscdump"));

            if (dir.isNotEmpty() && candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }

    // A UDP port that nothing listens on right now.
    inline int freeUdpPort()
    {
        // Port 0 lets the system choose. The socket closes on return, so another program can take
        // the port before oscdump does; the constructor therefore tries up to five times, with a
        // new port each time.
        juce::DatagramSocket probe;
        probe.bindToPort (0, "127.0.0.1");
        return probe.getBoundPort();
    }

    class OscDump
    {
    public:
        explicit OscDump (const juce::File& program)
        {
            for (int attempt = 0; attempt < 5 && ! ready; ++attempt)
            {
                port = freeUdpPort();

                if (port > 0 && start (program))
                    ready = waitUntilListening();

                // Clears up before the next attempt: assigning to a std::thread that is still
                // joinable would end the program.
                if (! ready)
                    stop();
            }
        }

        ~OscDump() { stop(); }

        bool isReady() const noexcept { return ready; }
        int getPort() const noexcept { return port; }

        std::vector<DumpedMessage> messages() const
        {
            std::vector<DumpedMessage> out;
            const std::lock_guard<std::mutex> lock (mutex);

            for (const auto& line : lines)
                if (auto m = parseDumpLine (line))
                    if (m->address != probeAddress)
                        out.push_back (*m);

            return out;
        }

        std::vector<DumpedMessage> messagesTo (const std::string& address) const
        {
            std::vector<DumpedMessage> out;

            for (auto& m : messages())
                if (m.address == address)
                    out.push_back (m);

            return out;
        }

        // Runs the message loop until the predicate holds for the messages received, or the
        // time runs out. Returns whether it held.
        bool waitFor (const std::function<bool (const std::vector<DumpedMessage>&)>& predicate, int timeoutMs)
        {
            const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (juce::Time::getMillisecondCounterHiRes() < end)
            {
                if (predicate (messages()))
                    return true;

                pumpMessages (20);
            }

            // One last look, for messages that came in during the final pump; with a timeout of 0
            // it is the only one.
            return predicate (messages());
        }

        // Runs the message loop for a while and returns everything received meanwhile.
        std::vector<DumpedMessage> collectFor (int milliseconds)
        {
            // Nothing is cleared first, so messages from before the call are returned too unless
            // clear() was called.
            pumpMessages (milliseconds);
            return messages();
        }

        void clear()
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.clear();
        }

    private:
        static constexpr const char* probeAddress = "/oscdump/probe";

        bool start (const juce::File& program)
        {
            int fds[2];

            if (::pipe (fds) != 0)
                return false;

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
            posix_spawn_file_actions_addclose (&actions, fds[0]);
            posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

            const std::string path = program.getFullPathName().toStdString();
            const std::string portText = std::to_string (port);
            // -L makes oscdump flush its output line by line; into a pipe it would otherwise hold
            // lines back in its buffer.
            char* argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("-L"), const_cast<char*> (portText.c_str()), nullptr };

            const int rc = posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
            // The parent's write end has to be closed as well: while it is open, read() never
            // reports the end of the pipe and stop() would hang joining the reader.
            posix_spawn_file_actions_destroy (&actions);
            ::close (fds[1]);

            if (rc != 0)
            {
                pid = -1;
                ::close (fds[0]);
                return false;
            }

            readFd = fds[0];
            reader = std::thread ([this] { readLines(); });
            return true;
        }

        void readLines()
        {
            // Holds an unfinished line between reads: after "ab\ncd", "ab" is stored and "cd"
            // waits for its newline.
            std::string pending;
            char buffer[4096];

            for (;;)
            {
                const auto n = ::read (readFd, buffer, sizeof (buffer));

                if (n <= 0)
                    break;

                pending.append (buffer, (size_t) n);

                for (auto nl = pending.find ('\n'); nl != std::string::npos; nl = pending.find ('\n'))
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    lines.push_back (pending.substr (0, nl));
                    pending.erase (0, nl + 1);
                }
            }
        }

        // oscdump prints nothing when it starts: probe it until a probe comes back.
        bool waitUntilListening()
        {
            juce::OSCSender probe;

            if (! probe.connect ("127.0.0.1", port))
                return false;

            // Up to 100 probes 50 ms apart, about five seconds. They are repeated because a
            // datagram sent before oscdump has bound its port is lost.
            for (int i = 0; i < 100; ++i)
            {
                probe.send (juce::OSCMessage (juce::OSCAddressPattern (probeAddress)));
                juce::Thread::sleep (50);

                const std::lock_guard<std::mutex> lock (mutex);
                for (const auto& line : lines)
                    if (line.find (probeAddress) != std::string::npos)
                        return true;

                int status = 0;
                // A match means the child has been reaped, so pid is reset to keep stop() from
                // signalling a number the system may reuse.
                if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
                {
                    pid = -1;   // it exited (port taken?)
                    return false;
                }
            }

            return false;
        }

        // The order matters: ending the child closes the pipe's last write end, which lets the
        // reader finish, and only then is the descriptor it reads from closed.
        void stop()
        {
            if (pid > 0)
            {
                ::kill (pid, SIGTERM);
                int status = 0;
                ::waitpid (pid, &status, 0);
                pid = -1;
            }

            if (reader.joinable())
                reader.join();

            if (readFd >= 0)
            {
                ::close (readFd);
                readFd = -1;
            }

            // Probe lines left from a failed attempt would make the next one look ready at once.
            const std::lock_guard<std::mutex> lock (mutex);
            lines.clear();
        }

        int port = 0;
        pid_t pid = -1;
        int readFd = -1;
        bool ready = false;
        std::thread reader;
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
}
