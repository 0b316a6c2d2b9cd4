#pragma once

#include "ui/shell/PointerInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// A developer's view of pointer input: when QX_TOUCH_TRACE names a file, time-stamped lines about
// the pointer events of the whole process are appended to it. L1 lines come from JUCE (every
// press and release any component gets, a heartbeat of the message thread and drags JUCE still
// believes in while no button is really down), L2 lines from the world view's own fingers. L0
// (raw window-system messages) has only its start line on this platform. With the variable unset
// nothing is created, nothing is hooked into JUCE and nothing is written.
//
// Message thread only. Lines from any other thread are dropped, so the audio thread can never
// end up waiting on the file.
namespace core::ui
{
    class TouchTrace : public juce::MouseListener,
                       public juce::Timer
    {
    public:
        // What the tracer reads from the outside world; tests replace them.
        struct Probes
        {
            MillisecondClock clock;                                // ms, for the heartbeat and STALE
            std::function<juce::ModifierKeys()> physicalButtons;   // mouse buttons really down now
            std::function<juce::String()> draggingSources;         // JUCE's sources with a button down
        };

        // A tracer writing to this file (its folder is made when missing). One that cannot be
        // opened leaves the tracer without a file: its lines are dropped, its counting goes on.
        // pumpOn: whether the world view's input pump is on (the heartbeat says when it is not).
        TouchTrace (const juce::File& file, bool pumpOn, Probes probes = {});
        ~TouchTrace() override;

        // The process-wide tracer, made on the first call; null when QX_TOUCH_TRACE is unset or
        // empty. It is never destroyed: it may be needed again after JUCE has been shut down and
        // started again in the same process (a plug-in host closing and reopening the plug-in).
        static TouchTrace* instance();

        // A new tracer for the file QX_TOUCH_TRACE names (a relative name is taken from the
        // working folder); null when the variable is unset or empty.
        static std::unique_ptr<TouchTrace> create();

        // The file a value of QX_TOUCH_TRACE names: only ever a path, never run or expanded.
        static juce::File traceFileFor (const juce::String& switchValue);

        // Appends one line: local time with milliseconds, the level ("L0", "L1" or "L2"), the text.
        void log (const char* level, const juce::String& text);

        // Hooks the tracer into JUCE for the window the component lies in: the first time in each
        // JUCE session (and again after JUCE has been restarted), the global mouse listener and
        // the 250 ms poll. A component without a native window is not installed.
        void install (juce::Component& component);

        // True while the global mouse listener and the poll are installed.
        bool isInstalled() const noexcept { return listenerInstalled; }
        bool hasFile() const;
        const juce::File& file() const noexcept { return path; }

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;

        // The 250 ms poll: heartbeat, dragging sources, stuck drags.
        void timerCallback() override;

        static constexpr int pollMilliseconds = 250;

    private:
        class Session;

        void openFile();
        void detachFromJuce();
        juce::String sourceText (const juce::MouseEvent& e) const;
        juce::String heartbeatText (const juce::ModifierKeys& buttons) const;

        const juce::File path;
        const bool pumpEnabled;
        Probes probes;

        int ticks = 0;
        double lastHeartbeat = -1.0e12;
        juce::String draggingSources;
        double staleSince = 0.0;
        bool staleSuspected = false;
        double lastStaleLine = -1.0e12;
        int leftButtonUps = 0;    // raw button messages are not seen on this platform
        bool listenerInstalled = false;
        bool closedWithJuce = false;
        Session* session = nullptr;

        juce::CriticalSection lock;
        std::unique_ptr<juce::FileOutputStream> stream;

        JUCE_DECLARE_NON_COPYABLE (TouchTrace)
    };

    // The input pump: on unless QX_INPUT_PUMP is exactly "0"; read once per process.
    bool inputPumpEnabled();
    // How a value of QX_INPUT_PUMP reads: only "0" turns the pump off.
    bool inputPumpSwitchOn (const juce::String& switchValue);

    // The input pump hands JUCE the window-system input that waits where JUCE's loop cannot see
    // it (see platform/XInputPump.h): keys, clicks, moves, enter and leave, focus, resizes and
    // exposes that a round trip of a paint, of a pointer query or of the OpenGL thread moved
    // into Xlib's own queue. It runs at the start of every world-view tick and after every
    // vertical blank of a window that holds one (the editor's), that is after each of its paints.
    // Message thread only.
    class InputPump : private juce::ComponentMovementWatcher,
                      private juce::ComponentPeer::VBlankListener
    {
    public:
        // Pumps after each paint of the window this component lies in, whichever native window
        // it gets, for as long as this lives.
        explicit InputPump (juce::Component& component);
        ~InputPump() override;

        // One turn: hands over every event waiting unseen (JUCE's own handler for its X
        // connection takes them all, as when the socket wakes it); returns how many waited.
        // Nothing when the switch is off.
        static int pumpNow();
        // Events handed over since the process started.
        static juce::int64 pumpedCount();
        // Events waiting unseen right now.
        static int waitingCount();

    private:
        void onVBlank() override;
        void componentPeerChanged() override;
        void componentMovedOrResized (bool, bool) override {}
        void componentVisibilityChanged() override {}
        void listenTo (juce::ComponentPeer* newPeer);

        juce::ComponentPeer* peer = nullptr;
        juce::uint32 peerId = 0;

        JUCE_DECLARE_NON_COPYABLE (InputPump)
    };

    // A component's name as the trace shows it: its name, else its class, else "null".
    juce::String describeForTrace (const juce::Component* component);
}
