#include "ui/shell/TouchTrace.h"

#include "platform/Environment.h"
#include "platform/XInputPump.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>

namespace core::ui
{
    namespace
    {
        juce::String demangled (const char* name)
        {
            int status = 0;
            std::unique_ptr<char, decltype (&std::free)> text (abi::__cxa_demangle (name, nullptr, nullptr, &status), &std::free);
            return status == 0 && text != nullptr ? juce::String::fromUTF8 (text.get()) : juce::String::fromUTF8 (name);
        }

        juce::String hex (juce::pointer_sized_uint value)
        {
            return juce::String::toHexString ((juce::int64) value);
        }

        // The native handle of the window that has the keyboard focus, 0 when none of ours has.
        juce::pointer_sized_uint focusedWindow()
        {
            for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
                if (auto* peer = juce::ComponentPeer::getPeer (i); peer != nullptr && peer->isFocused())
                    return (juce::pointer_sized_uint) peer->getNativeHandle();

            return 0;
        }

        juce::String juceDraggingSources()
        {
            juce::String list;

            for (const auto& source : juce::Desktop::getInstance().getMouseSources())
                if (source.isDragging())
                    list << source.getIndex() << (source.isTouch() || source.isPen() ? "t " : "m ");

            return list;
        }
    }

    //==============================================================================================
    // One JUCE session of the tracer. JUCE deletes it when it shuts down, before its timer thread
    // and its desktop (both exist before it is made): the tracer is unhooked from them while they
    // are still there, and hooks itself up afresh when JUCE starts again. A tracer left hooked
    // would sit in a timer list and a listener list that no longer exist.
    class TouchTrace::Session : private juce::DeletedAtShutdown
    {
    public:
        explicit Session (TouchTrace& t) : trace (t) {}
        ~Session() override { trace.detachFromJuce(); }

    private:
        TouchTrace& trace;
    };

    //==============================================================================================
    TouchTrace::TouchTrace (const juce::File& file, bool pumpOn, Probes p)
        : path (file), pumpEnabled (pumpOn), probes (std::move (p))
    {
        if (! probes.clock)
            probes.clock = systemMillisecondClock();
        if (! probes.physicalButtons)
            probes.physicalButtons = [] { return juce::ComponentPeer::getCurrentModifiersRealtime(); };
        if (! probes.draggingSources)
            probes.draggingSources = juceDraggingSources;

        openFile();
        log ("L0", "trace start pid " + juce::String ((int) ::getpid()));
    }

    TouchTrace::~TouchTrace()
    {
        // Only tracers of tests end; the process-wide one lives on.
        delete session;
        detachFromJuce();
    }

    TouchTrace* TouchTrace::instance()
    {
        // Kept for the life of the process on purpose: see the header.
        static TouchTrace* const trace = create().release();
        return trace;
    }

    std::unique_ptr<TouchTrace> TouchTrace::create()
    {
        const auto value = platform::readSwitch ("QX_TOUCH_TRACE");

        if (value.isEmpty())
            return nullptr;

        return std::make_unique<TouchTrace> (traceFileFor (value), inputPumpEnabled());
    }

    juce::File TouchTrace::traceFileFor (const juce::String& switchValue)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (switchValue);
    }

    void TouchTrace::openFile()
    {
        path.getParentDirectory().createDirectory();
        auto s = std::make_unique<juce::FileOutputStream> (path, 16384);

        const juce::ScopedLock sl (lock);
        stream = s->openedOk() ? std::move (s) : nullptr;
    }

    bool TouchTrace::hasFile() const
    {
        const juce::ScopedLock sl (lock);
        return stream != nullptr;
    }

    void TouchTrace::log (const char* level, const juce::String& text)
    {
        // Only the message thread writes (or a thread holding its lock): a line from the audio
        // thread would put file writes and a lock on it.
        if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
            return;

        const juce::ScopedLock sl (lock);

        if (stream == nullptr)
            return;

        const auto now = juce::Time::getCurrentTime();
        const auto line = now.formatted ("%H:%M:%S") + "." + juce::String (now.getMilliseconds()).paddedLeft ('0', 3)
                          + " " + level + " " + text + "\n";

        stream->writeText (line, false, false, nullptr);
        stream->flush();
    }

    //==============================================================================================
    void TouchTrace::install (juce::Component& component)
    {
        if (component.getPeer() == nullptr || listenerInstalled)
            return;

        // The file closed with the last JUCE session: this one appends to it again.
        if (closedWithJuce)
        {
            closedWithJuce = false;
            openFile();
        }

        // Desktop and timer thread first, the session after them: JUCE deletes in the reverse order.
        juce::Desktop::getInstance().addGlobalMouseListener (this);
        startTimer (pollMilliseconds);
        session = new Session (*this);
        listenerInstalled = true;

        log ("L1", "global mouse listener + 250 ms poll installed");
    }

    void TouchTrace::detachFromJuce()
    {
        stopTimer();

        if (listenerInstalled)
        {
            juce::Desktop::getInstance().removeGlobalMouseListener (this);
            listenerInstalled = false;

            // Closed with JUCE: a plug-in's module may be unloaded next, and the file would stay
            // open in the host for good.
            const juce::ScopedLock sl (lock);
            closedWithJuce = stream != nullptr;
            stream.reset();
        }

        session = nullptr;
    }

    //==============================================================================================
    juce::String TouchTrace::sourceText (const juce::MouseEvent& e) const
    {
        const char* kind = e.source.isTouch() ? " touch" : e.source.isPen() ? " pen" : " mouse";
        auto at = e.getPosition();

        if (e.eventComponent != nullptr)
            at = e.eventComponent->localPointToGlobal (at);

        return "src=" + juce::String (e.source.getIndex()) + kind + " at " + juce::String (at.x) + "," + juce::String (at.y)
               + " -> " + describeForTrace (e.eventComponent);
    }

    void TouchTrace::mouseDown (const juce::MouseEvent& e)
    {
        log ("L1", "down " + sourceText (e));
    }

    void TouchTrace::mouseUp (const juce::MouseEvent& e)
    {
        log ("L1", "up   " + sourceText (e));
    }

    juce::String TouchTrace::heartbeatText (const juce::ModifierKeys& buttons) const
    {
        auto& modal = *juce::ModalComponentManager::getInstance();
        const int numModal = modal.getNumModalComponents();

        juce::String text;
        text << "HB ticks=" << ticks << " modal=" << numModal;

        if (numModal > 0)
            text << " (" << describeForTrace (modal.getModalComponent (0)) << ")";

        // queue: the input events waiting unseen in the window system's client queue now. The
        // capture window, hit tests and posted messages are the Windows message loop's and read
        // 0 here.
        text << " queue=" << InputPump::waitingCount()
             << " capture=0"
             << " fg=" << hex (focusedWindow())
             << " childHitTests=0 opaque=0"
             << " lbtn=" << (buttons.isLeftButtonDown() ? 1 : 0)
             << " posts=0 busy=0ms max=0ms"
             << " pumped=" << InputPump::pumpedCount();

        if (! pumpEnabled)
            text << " (pump OFF)";

        return text;
    }

    void TouchTrace::timerCallback()
    {
        const double now = probes.clock();
        const auto buttons = probes.physicalButtons();
        ++ticks;

        if (now - lastHeartbeat > 1000.0)
        {
            log ("L1", heartbeatText (buttons));
            lastHeartbeat = now;
            ticks = 0;
        }

        // The mouse counts as a pointer down while any of its buttons really is.
        const int osDown = buttons.isAnyMouseButtonDown() ? 1 : 0;
        const auto dragging = probes.draggingSources();

        if (dragging != draggingSources)
        {
            log ("L1", "dragging sources: [" + dragging + "] os-down pointers: " + juce::String (osDown));
            draggingSources = dragging;
        }

        // A drag JUCE still believes in while nothing is down: a release it never heard of.
        if (dragging.isNotEmpty() && osDown == 0 && ! buttons.isLeftButtonDown() && ! buttons.isRightButtonDown())
        {
            if (! staleSuspected)
            {
                staleSuspected = true;
                staleSince = now;
            }
            else if (now - staleSince > 500.0 && now - lastStaleLine > 2000.0)
            {
                log ("L1", "STALE: JUCE source(s) [" + dragging + "] dragging, nothing physically down for "
                               + juce::String ((juce::int64) (now - staleSince)) + " ms (L0 saw "
                               + juce::String (leftButtonUps) + " WM_LBUTTONUP total)");
                lastStaleLine = now;
            }
        }
        else
        {
            staleSuspected = false;
        }
    }

    //==============================================================================================
    bool inputPumpSwitchOn (const juce::String& switchValue)
    {
        return switchValue != "0";
    }

    bool inputPumpEnabled()
    {
        static const bool on = inputPumpSwitchOn (platform::readSwitch ("QX_INPUT_PUMP"));
        return on;
    }

    //==============================================================================================
    namespace
    {
        juce::int64 pumpedEvents = 0;
        // When the pump after a paint was posted (0: none waiting). A call JUCE dropped unrun,
        // as it does when it shuts down with calls still queued, is posted afresh after a while.
        double afterPaintPostedAt = 0.0;
    }

    InputPump::InputPump (juce::Component& component)
        : juce::ComponentMovementWatcher (&component)
    {
        listenTo (component.getPeer());
    }

    InputPump::~InputPump()
    {
        listenTo (nullptr);
    }

    int InputPump::pumpNow()
    {
        if (! inputPumpEnabled())
            return 0;

        const int n = platform::deliverWaitingXEvents();
        pumpedEvents += n;
        return n;
    }

    juce::int64 InputPump::pumpedCount()
    {
        return pumpedEvents;
    }

    int InputPump::waitingCount()
    {
        return platform::waitingXEvents();
    }

    void InputPump::onVBlank()
    {
        // The window paints right after this: the pump runs once that paint has returned.
        const double now = juce::Time::getMillisecondCounterHiRes();

        if (! inputPumpEnabled() || (afterPaintPostedAt > 0.0 && now - afterPaintPostedAt < 1000.0))
            return;

        afterPaintPostedAt = now;
        juce::MessageManager::callAsync ([]
        {
            afterPaintPostedAt = 0.0;
            pumpNow();
        });
    }

    void InputPump::componentPeerChanged()
    {
        if (auto* c = getComponent())
            listenTo (c->getPeer());
    }

    void InputPump::listenTo (juce::ComponentPeer* newPeer)
    {
        // A peer that has gone took its listeners with it (and a new one may have its address).
        const bool oldAlive = peer != nullptr && juce::ComponentPeer::isValidPeer (peer) && peer->getUniqueID() == peerId;

        if (oldAlive && newPeer == peer)
            return;

        if (oldAlive)
            peer->removeVBlankListener (this);

        peer = newPeer;
        peerId = peer != nullptr ? peer->getUniqueID() : 0;

        if (peer != nullptr)
            peer->addVBlankListener (this);
    }

    //==============================================================================================
    juce::String describeForTrace (const juce::Component* component)
    {
        if (component == nullptr)
            return "null";

        if (component->getName().isNotEmpty())
            return component->getName();

        return demangled (typeid (*component).name());
    }
}
