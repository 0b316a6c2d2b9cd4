#pragma once

#include <atomic>

namespace gloam
{
    // Peaks of one 512-sample window of the output, over its first one or two channels.
    struct AirFrame
    {
        float dryPeak = 0.0f;    // entering the room reverb, times the master gain and the trim
        float roomPeak = 0.0f;   // the room reverb's wet signal alone, times the master gain and the trim
        float drivePeak = 0.0f;  // entering the air drive (after reverb and master gain), times the trim
        float outPeak = 0.0f;    // the final output of the output stage (after drive, trim and fade-in)
    };

    static_assert (sizeof (AirFrame) == 16, "an air frame is four floats");

    // One slot of the meter ring: written by the audio thread, read by the control rail on the
    // message thread; each value is a relaxed atomic, the ring's count publishes them.
    struct SharedAirFrame
    {
        std::atomic<float> dryPeak { 0.0f };
        std::atomic<float> roomPeak { 0.0f };
        std::atomic<float> drivePeak { 0.0f };
        std::atomic<float> outPeak { 0.0f };

        void store (const AirFrame& f) noexcept
        {
            dryPeak.store (f.dryPeak, std::memory_order_relaxed);
            roomPeak.store (f.roomPeak, std::memory_order_relaxed);
            drivePeak.store (f.drivePeak, std::memory_order_relaxed);
            outPeak.store (f.outPeak, std::memory_order_relaxed);
        }

        AirFrame load() const noexcept
        {
            return { dryPeak.load (std::memory_order_relaxed), roomPeak.load (std::memory_order_relaxed),
                     drivePeak.load (std::memory_order_relaxed), outPeak.load (std::memory_order_relaxed) };
        }
    };

    static_assert (std::atomic<float>::is_always_lock_free, "the meter must not lock");
}
