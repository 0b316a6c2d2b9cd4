#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace gloam
{
    // What the attach machine drives: the view's OpenGL context and the little it needs to know
    // about the view. The world view gives it the real context; tests give it a recording fake.
    class GlAttachment
    {
    public:
        virtual ~GlAttachment() = default;

        virtual void attachContext() = 0;
        virtual void detachContext() = 0;
        // The context still holds a native context or a target, whatever the machine believes.
        virtual bool contextStillAttached() const = 0;
        virtual bool targetShowing() const = 0;
        // Runs the call later on the message thread.
        virtual void post (std::function<void()> call) = 0;
    };

    // When the world view's OpenGL context is attached. It attaches once the view is on screen
    // (through a posted call, so the window exists by then), detaches while the editor covers the
    // view and attaches again when it uncovers it, and after a resize detaches and re-attaches
    // over a countdown of ticks (a context that keeps the old surface size draws a stretched
    // picture). Message thread only.
    class GlAttachMachine
    {
    public:
        static constexpr int resizeCountdown = 8;

        GlAttachMachine (GlAttachment& attachment, bool useGL);
        ~GlAttachMachine();

        // The view's parent hierarchy changed: posts an attach when one is due.
        void hierarchyChanged();
        // The editor covers the view: detach now, cancel a resize sequence.
        void suspend();
        // The editor uncovers the view: attach now when it is showing.
        void resume();
        // The view's size (or its pixel scale) changed while attached: restart the countdown.
        void resized();
        // One step of the resize sequence; the view's tick calls it (also while frozen).
        void tick();
        // Detaches for good, before the view goes.
        void shutDown();
        // OpenGL is given up for the rest of the view's life: detached now, never attached again.
        void giveUp();

        bool useGL;
        bool glAttached = false;
        bool attachPending = false;
        bool glSuspended = false;
        int reattachCountdown = 0;

    private:
        void runPostedAttach();
        void attachNow();

        GlAttachment& attachment;

        JUCE_DECLARE_WEAK_REFERENCEABLE (GlAttachMachine)
        JUCE_DECLARE_NON_COPYABLE (GlAttachMachine)
    };
}
