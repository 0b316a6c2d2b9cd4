#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Pointer input as the views see it: one stream of presses, drags and releases, each tagged
// with the pointer that made it. JUCE 7 on Linux reports only mouse index 0 (a pen shares it
// and there is no touch), so views take their input through this layer: the JUCE mouse
// callbacks feed it, and tests drive it with as many pointers as they like.
namespace core::ui
{
    // Which pointer an event belongs to: its kind of source and that source's index.
    struct PointerKey
    {
        juce::MouseInputSource::InputSourceType kind = juce::MouseInputSource::InputSourceType::mouse;
        int index = 0;

        bool operator== (const PointerKey& o) const noexcept { return kind == o.kind && index == o.index; }
        bool operator!= (const PointerKey& o) const noexcept { return ! (*this == o); }
        bool operator< (const PointerKey& o) const noexcept
        {
            return kind != o.kind ? (int) kind < (int) o.kind : index < o.index;
        }
    };

    enum class PointerPhase
    {
        down,   // a button, pen or finger goes down
        drag,   // moves while down
        up,     // goes up
        move,   // moves with nothing down (hover)
        exit    // leaves the component with nothing down
    };

    struct PointerEvent
    {
        PointerKey key;
        PointerPhase phase = PointerPhase::down;
        juce::Point<float> position;    // in the receiving component's coordinates
        float pressure = 1.0f;
        int clicks = 1;                 // JUCE's click count on down (2 for a double click)
        juce::ModifierKeys mods;
    };

    // A press and a release at the same place with no movement between: a click, not a drag.
    struct TapTracker
    {
        juce::Point<float> downAt;
        bool moved = false;

        // Follows one pointer's events; true for the release that completes a tap.
        bool isTap (const PointerEvent& e)
        {
            switch (e.phase)
            {
                case PointerPhase::down: downAt = e.position; moved = false; return false;
                case PointerPhase::drag: moved = moved || e.position != downAt; return false;
                case PointerPhase::up:   return ! moved && e.position == downAt;
                case PointerPhase::move:
                case PointerPhase::exit: return false;
            }

            return false;
        }
    };

    inline PointerKey keyOf (const juce::MouseEvent& e)
    {
        return { e.source.getType(), e.source.getIndex() };
    }

    inline PointerEvent pointerEventFrom (const juce::MouseEvent& e, PointerPhase phase)
    {
        PointerEvent p;
        p.key = keyOf (e);
        p.phase = phase;
        p.position = e.position;
        p.pressure = e.isPressureValid() ? e.pressure : 1.0f;
        p.clicks = e.getNumberOfClicks();
        p.mods = e.mods;
        return p;
    }

    // A millisecond clock that tests can replace; views read time only through one of these.
    using MillisecondClock = std::function<double()>;

    inline MillisecondClock systemMillisecondClock()
    {
        return [] { return juce::Time::getMillisecondCounterHiRes(); };
    }

    // Mix-in for a component whose input runs through pointer events: the JUCE callbacks are
    // forwarded, and tests call handlePointer directly.
    class PointerTarget
    {
    public:
        virtual ~PointerTarget() = default;
        virtual void handlePointer (const PointerEvent& e) = 0;

    protected:
        void forwardDown (const juce::MouseEvent& e) { handlePointer (pointerEventFrom (e, PointerPhase::down)); }
        void forwardDrag (const juce::MouseEvent& e) { handlePointer (pointerEventFrom (e, PointerPhase::drag)); }
        void forwardUp (const juce::MouseEvent& e) { handlePointer (pointerEventFrom (e, PointerPhase::up)); }
        void forwardMove (const juce::MouseEvent& e) { handlePointer (pointerEventFrom (e, PointerPhase::move)); }
        void forwardExit (const juce::MouseEvent& e) { handlePointer (pointerEventFrom (e, PointerPhase::exit)); }
    };
}
