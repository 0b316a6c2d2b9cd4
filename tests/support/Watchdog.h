#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support
{
    // Code that may hang (a reader stuck in a parse or in open() on a FIFO) cannot be stopped
    // from outside: if the watched scope is still running after its time limit, the process says
    // so and ends at once, failing its test instead of waiting for CTest's time-out.
    class Watchdog
    {
    public:
        Watchdog (double seconds, std::string whatRuns)
            : what (std::move (whatRuns)),
              thread ([this, seconds]
              {
                  std::unique_lock<std::mutex> lock (mutex);

                  if (! finished.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return done; }))
                  {
                      std::fprintf (stderr, "\nFAILED: %s is still running after %.0f s: it hangs\n", what.c_str(), seconds);
                      std::fflush (stderr);
                      std::_Exit (3);
                  }
              })
        {
        }

        ~Watchdog()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                done = true;
            }

            finished.notify_all();
            thread.join();
        }

        Watchdog (const Watchdog&) = delete;
        Watchdog& operator= (const Watchdog&) = delete;

        // The sanitizer builds run everything several times slower: limits scale with them.
        static constexpr double slowdown()
        {
           #if defined (__SANITIZE_THREAD__)
            return 20.0;
           #elif defined (__SANITIZE_ADDRESS__)
            return 6.0;
           #else
            return 1.0;
           #endif
        }

    private:
        std::string what;
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread thread;
    };
}
