/*
 * Answers questions about X11 windows and keyboard focus over a private XCB connection, opened on
 * first use and kept until the process ends. Each public function goes through the shared link,
 * which makes a round trip to the server and then drains the queued events, so the remembered
 * covered state is up to date. When the library, the connection or the window cannot be had, the
 * link reports "cannot tell", and the public functions turn that into the answer that assumes
 * nothing is wrong: visible, uncovered, focus somewhere. The connection and the map have no lock,
 * so calls belong on one thread.
 */
#include "platform/WindowVisibility.h"

#include <juce_core/juce_core.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <map>

namespace platform
{
    namespace
    {
        // libxcb is loaded at run time, as JUCE loads Xlib: the plug-in must also load on a
        // machine without X. XCB hands errors back per request, so asking about a window that
        // the host has just destroyed cannot reach a process-wide X error handler.
        class XcbLink
        {
        public:
            // Any failure leaves the connection null, which the queries test first. There is no
            // second try: the link is built once per process.
            XcbLink()
            {
                if (! library.open ("libxcb.so.1"))
                    return;

                connect = reinterpret_cast<decltype (connect)> (library.getFunction ("xcb_connect"));
                disconnect = reinterpret_cast<decltype (disconnect)> (library.getFunction ("xcb_disconnect"));
                hasError = reinterpret_cast<decltype (hasError)> (library.getFunction ("xcb_connection_has_error"));
                getAttributes = reinterpret_cast<decltype (getAttributes)> (library.getFunction ("xcb_get_window_attributes"));
                getAttributesReply = reinterpret_cast<decltype (getAttributesReply)> (library.getFunction ("xcb_get_window_attributes_reply"));
                changeAttributes = reinterpret_cast<decltype (changeAttributes)> (library.getFunction ("xcb_change_window_attributes"));
                pollForEvent = reinterpret_cast<decltype (pollForEvent)> (library.getFunction ("xcb_poll_for_event"));
                getInputFocus = reinterpret_cast<decltype (getInputFocus)> (library.getFunction ("xcb_get_input_focus"));
                getInputFocusReply = reinterpret_cast<decltype (getInputFocusReply)> (library.getFunction ("xcb_get_input_focus_reply"));
                getSetup = reinterpret_cast<decltype (getSetup)> (library.getFunction ("xcb_get_setup"));
                rootsIterator = reinterpret_cast<decltype (rootsIterator)> (library.getFunction ("xcb_setup_roots_iterator"));

                // All or nothing: once a connection exists, every function pointer is known to be
                // set, so the other methods call them unchecked.
                if (connect == nullptr || disconnect == nullptr || hasError == nullptr || getAttributes == nullptr
                    || getAttributesReply == nullptr || changeAttributes == nullptr || pollForEvent == nullptr
                    || getInputFocus == nullptr || getInputFocusReply == nullptr || getSetup == nullptr || rootsIterator == nullptr)
                    return;

                connection = connect (nullptr, nullptr);

                // xcb_connect reports failure through an error state on the object it returns, and
                // that object still has to be released with xcb_disconnect.
                if (connection != nullptr && hasError (connection) != 0)
                {
                    disconnect (connection);
                    connection = nullptr;
                }
            }

            ~XcbLink()
            {
                // Runs before the members are destroyed, so the library is still loaded when its
                // disconnect function is called.
                if (connection != nullptr)
                    disconnect (connection);
            }

            // How the server shows a window: viewable (1, 0, or -1 when it cannot tell) and
            // covered whole.
            struct Shown
            {
                int viewable = -1;
                bool covered = false;
            };

            // Asks the server for the window's map state and combines it with the last visibility
            // event seen. Blocks for one round trip.
            Shown shown (std::uint32_t window)
            {
                if (connection == nullptr || hasError (connection) != 0)
                    return {};

                // The server tells this connection when the window becomes fully covered or
                // visible again (event masks are per client: JUCE's own stays as it is). It says
                // so only on a change: a window already covered when first asked about counts as
                // uncovered until something moves.
                auto watched = coveredWindows.find (window);
                // The event mask is selected once per window, ahead of the attributes request. The
                // map entry must exist before the events are read, because events for windows not
                // in the map are dropped.
                if (watched == coveredWindows.end())
                {
                    const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE;
                    changeAttributes (connection, window, XCB_CW_EVENT_MASK, &mask);
                    watched = coveredWindows.emplace (window, false).first;
                }

                xcb_generic_error_t* error = nullptr;
                auto* reply = getAttributesReply (connection, getAttributes (connection, window), &error);
                std::free (error);

                // The reply came after every event sent before it.
                readVisibilityEvents();

                // No reply means the window is gone or the connection broke. Forgetting the entry
                // makes a later window with the same id select its events afresh and start as
                // uncovered.
                if (reply == nullptr)
                {
                    coveredWindows.erase (window);
                    return {};
                }

                Shown result;
                // A window that is mapped inside an unmapped parent is not viewable either, so it
                // gives 0 just like an unmapped one.
                result.viewable = reply->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
                std::free (reply);

                const auto covered = coveredWindows.find (window);
                result.covered = covered != coveredWindows.end() && covered->second;
                return result;
            }

            // 1 nowhere, 0 on a window, -1 cannot tell.
            int focusNowhere()
            {
                if (connection == nullptr || hasError (connection) != 0)
                    return -1;

                auto* reply = getInputFocusReply (connection, getInputFocus (connection), nullptr);
                if (reply == nullptr)
                    return -1;

                const auto focus = reply->focus;
                std::free (reply);
                // The wait for the reply may have queued visibility events; taking them here keeps
                // the covered states current and the queue short.
                readVisibilityEvents();

                for (auto roots = rootsIterator (getSetup (connection)); roots.rem > 0; --roots.rem, ++roots.data)
                    if (roots.data->root == focus)
                        return 1;

                // These two values are not window ids: they stand for no focus, and for focus that
                // follows the pointer's root.
                return focus == XCB_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT ? 1 : 0;
            }

        private:
            void readVisibilityEvents()
            {
                // Polling never waits for the server. Each event is allocated by XCB and freed
                // here, including errors from the unchecked mask request, which arrive in this
                // same queue with response type 0.
                while (auto* event = pollForEvent (connection))
                {
                    // The top bit only marks an event sent by another client, so it is masked off
                    // before the type is compared.
                    if ((event->response_type & 0x7f) == XCB_VISIBILITY_NOTIFY)
                    {
                        const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*> (event);
                        // Partly covered counts as uncovered; only the fully obscured state sets
                        // the flag.
                        if (auto w = coveredWindows.find (v->window); w != coveredWindows.end())
                            w->second = v->state == XCB_VISIBILITY_FULLY_OBSCURED;
                    }

                    std::free (event);
                }
            }

            juce::DynamicLibrary library;
            // The XCB header serves only for the types here: decltype does not evaluate its
            // operand, so nothing has to be linked against libxcb.
            decltype (&::xcb_connect) connect = nullptr;
            decltype (&::xcb_disconnect) disconnect = nullptr;
            decltype (&::xcb_connection_has_error) hasError = nullptr;
            decltype (&::xcb_get_window_attributes) getAttributes = nullptr;
            decltype (&::xcb_get_window_attributes_reply) getAttributesReply = nullptr;
            decltype (&::xcb_change_window_attributes) changeAttributes = nullptr;
            decltype (&::xcb_poll_for_event) pollForEvent = nullptr;
            decltype (&::xcb_get_input_focus) getInputFocus = nullptr;
            decltype (&::xcb_get_input_focus_reply) getInputFocusReply = nullptr;
            decltype (&::xcb_get_setup) getSetup = nullptr;
            decltype (&::xcb_setup_roots_iterator) rootsIterator = nullptr;
            xcb_connection_t* connection = nullptr;
            // The windows asked about, and whether the server last said each is fully covered.
            std::map<std::uint32_t, bool> coveredWindows;
        };
    }

    namespace
    {
        // One connection for the life of the process, opened on first use.
        XcbLink& link()
        {
            static XcbLink connection;
            return connection;
        }
    }

    bool isNativeWindowVisible (void* nativeWindowHandle)
    {
        if (nativeWindowHandle == nullptr)
            return true;

        // X11 window ids fit in 32 bits and travel inside the pointer value. Only a definite 0
        // means hidden; -1 counts as visible.
        return link().shown ((std::uint32_t) reinterpret_cast<std::uintptr_t> (nativeWindowHandle)).viewable != 0;
    }

    bool isNativeWindowCovered (void* nativeWindowHandle)
    {
        if (nativeWindowHandle == nullptr)
            return false;

        return link().shown ((std::uint32_t) reinterpret_cast<std::uintptr_t> (nativeWindowHandle)).covered;
    }

    bool isNativeWindowInSight (void* nativeWindowHandle)
    {
        if (nativeWindowHandle == nullptr)
            return true;

        // A single call yields both facts, saving a round trip over asking the two functions above
        // in turn. An unknown window gives -1 and uncovered, hence true.
        const auto shown = link().shown ((std::uint32_t) reinterpret_cast<std::uintptr_t> (nativeWindowHandle));
        return shown.viewable != 0 && ! shown.covered;
    }

    bool keyboardFocusIsNowhere()
    {
        // Only a definite 1 counts, so -1, cannot tell, becomes false.
        return link().focusNowhere() == 1;
    }
}
