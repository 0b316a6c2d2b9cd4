#include "processor/music/WiresSender.h"

WiresSender::WiresSender()
{
    for (auto* values : { &lastX, &lastY, &flash })
        for (auto& v : *values)
            v.store (0.0f, std::memory_order_relaxed);
}

void WiresSender::pushEvent (WireEvent event) noexcept
{
    if (events.getFreeSpace() < 1)
        return;

    int start1, size1, start2, size2;
    events.prepareToWrite (1, start1, size1, start2, size2);

    if (size1 > 0)
        eventSlots[(size_t) start1] = event;
    else if (size2 > 0)
        eventSlots[(size_t) start2] = event;
    else
        return;

    events.finishedWrite (1);
}
