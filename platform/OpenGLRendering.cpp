/*
 * Finds out whether OpenGL here could only render on the processor, by asking the X server for its
 * extensions. askTheXServer gathers the facts, onlyTheProcessorRenders turns them into a reason,
 * and openGLRendersOnlyOnTheProcessor joins the two and keeps the answer for the process. An empty
 * reason also covers the case where the server could not be asked.
 */
#include "platform/OpenGLRendering.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace platform
{
    namespace
    {
        // libxcb at run time, as for the window's visibility: the plug-in must load without X.
        // A connection of its own, closed again: only the server's extension list is read.
        std::optional<XServerOffers> askTheXServer()
        {
            // Unloaded when this function returns, so the connection must be closed and all
            // replies freed before then.
            juce::DynamicLibrary library;
            if (! library.open ("libxcb.so.1"))
                return std::nullopt;

            // decltype takes only the function's type from the header, so nothing here needs
            // libxcb at link time.
            auto connect = reinterpret_cast<decltype (&::xcb_connect)> (library.getFunction ("xcb_connect"));
            auto disconnect = reinterpret_cast<decltype (&::xcb_disconnect)> (library.getFunction ("xcb_disconnect"));
            auto hasError = reinterpret_cast<decltype (&::xcb_connection_has_error)> (library.getFunction ("xcb_connection_has_error"));
            auto query = reinterpret_cast<decltype (&::xcb_query_extension)> (library.getFunction ("xcb_query_extension"));
            auto reply = reinterpret_cast<decltype (&::xcb_query_extension_reply)> (library.getFunction ("xcb_query_extension_reply"));

            if (connect == nullptr || disconnect == nullptr || hasError == nullptr || query == nullptr || reply == nullptr)
                return std::nullopt;

            auto* connection = connect (nullptr, nullptr);
            if (connection == nullptr || hasError (connection) != 0)
            {
                // xcb_connect returns an object even when it fails, and that object has to be
                // released as well.
                if (connection != nullptr)
                    disconnect (connection);
                return std::nullopt;
            }

            auto present = [&] (const char* name)
            {
                // All asked at once, then the answers read: one round trip's wait.
                return query (connection, (std::uint16_t) std::strlen (name), name);
            };

            const auto glx = present ("GLX"), dri3 = present ("DRI3"), dri2 = present ("DRI2"), nvidia = present ("NV-GLX");

            auto answer = [&] (xcb_query_extension_cookie_t cookie)
            {
                // Waits for the reply, which the caller must free. A null reply counts as no, and
                // std::free accepts null.
                auto* r = reply (connection, cookie, nullptr);
                const bool yes = r != nullptr && r->present != 0;
                std::free (r);
                return yes;
            };

            XServerOffers offers;
            offers.glx = answer (glx);
            // Both replies are collected before they are combined, since || would skip the second
            // one when the first is yes.
            const bool withDri3 = answer (dri3), withDri2 = answer (dri2);
            offers.directRendering = withDri3 || withDri2;
            offers.ownOpenGL = answer (nvidia);

            // A connection lost on the way makes the answers look like no, so they are discarded
            // as unknown. The error must be read before disconnect frees the connection.
            const bool failed = hasError (connection) != 0;
            disconnect (connection);

            if (failed)
                return std::nullopt;

            return offers;
        }
    }

    bool softwareSwitchOn (const juce::String& value)
    {
        const auto v = value.toLowerCase();
        return v == "1" || v == "y" || v == "yes" || v == "true";
    }

    juce::String onlyTheProcessorRenders (const XServerOffers& offers, const juce::String& softwareSwitch)
    {
        // The switch comes first because it decides the matter whatever the server offers.
        if (softwareSwitchOn (softwareSwitch))
            return "LIBGL_ALWAYS_SOFTWARE is set";

        if (! offers.glx)
            return "the X server offers no OpenGL";

        // Either one is enough: a server with NV-GLX but neither DRI3 nor DRI2 gives no reason.
        if (! offers.directRendering && ! offers.ownOpenGL)
            return "the X server offers no direct rendering";

        return {};
    }

    juce::String openGLRendersOnlyOnTheProcessor()
    {
        // Worked out on the first call, so a later change to the display or the variable has no
        // effect.
        static const juce::String reason = []
        {
            const auto offers = askTheXServer();

            // No display to ask (or one that cannot be asked): nothing is known.
            if (! offers.has_value())
                return juce::String();

            return onlyTheProcessorRenders (*offers, juce::SystemStats::getEnvironmentVariable ("LIBGL_ALWAYS_SOFTWARE", {}));
        }();

        return reason;
    }
}
