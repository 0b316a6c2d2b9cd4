#include "platform/WindowVisibility.h"

#include <juce_core/juce_core.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>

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
            XcbLink()
            {
                if (! library.open ("libxcb.so.1"))
                    return;

                connect = reinterpret_cast<decltype (connect)> (library.getFunction ("xcb_connect"));
                disconnect = reinterpret_cast<decltype (disconnect)> (library.getFunction ("xcb_disconnect"));
                hasError = reinterpret_cast<decltype (hasError)> (library.getFunction ("xcb_connection_has_error"));
                getAttributes = reinterpret_cast<decltype (getAttributes)> (library.getFunction ("xcb_get_window_attributes"));
                getAttributesReply = reinterpret_cast<decltype (getAttributesReply)> (library.getFunction ("xcb_get_window_attributes_reply"));

                if (connect == nullptr || disconnect == nullptr || hasError == nullptr
                    || getAttributes == nullptr || getAttributesReply == nullptr)
                    return;

                connection = connect (nullptr, nullptr);

                if (connection != nullptr && hasError (connection) != 0)
                {
                    disconnect (connection);
                    connection = nullptr;
                }
            }

            ~XcbLink()
            {
                if (connection != nullptr)
                    disconnect (connection);
            }

            // 1 viewable, 0 not viewable, -1 cannot tell.
            int viewable (std::uint32_t window)
            {
                if (connection == nullptr || hasError (connection) != 0)
                    return -1;

                xcb_generic_error_t* error = nullptr;
                auto* reply = getAttributesReply (connection, getAttributes (connection, window), &error);
                std::free (error);

                if (reply == nullptr)
                    return -1;

                const int result = reply->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
                std::free (reply);
                return result;
            }

        private:
            juce::DynamicLibrary library;
            decltype (&::xcb_connect) connect = nullptr;
            decltype (&::xcb_disconnect) disconnect = nullptr;
            decltype (&::xcb_connection_has_error) hasError = nullptr;
            decltype (&::xcb_get_window_attributes) getAttributes = nullptr;
            decltype (&::xcb_get_window_attributes_reply) getAttributesReply = nullptr;
            xcb_connection_t* connection = nullptr;
        };
    }

    bool isNativeWindowVisible (void* nativeWindowHandle)
    {
        if (nativeWindowHandle == nullptr)
            return true;

        // One connection for the life of the process, opened on first use.
        static XcbLink link;
        return link.viewable ((std::uint32_t) reinterpret_cast<std::uintptr_t> (nativeWindowHandle)) != 0;
    }
}
