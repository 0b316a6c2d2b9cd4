#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace core::osc
{
    // One address route: where a source's lane goes and how its 0..1 value is scaled.
    struct Route
    {
        juce::String addr;      // address template; empty = the default address
        float min = 0.0f;       // value sent for 0
        float max = 1.0f;       // value sent for 1
        bool asInt = false;     // send a rounded int32 instead of a float32

        // Appends a "Route" child (src, lane, addr, min, max, int) unless every field holds its
        // default.
        void createXml (juce::XmlElement& parent, int src, int lane) const;

        // Reads addr, min, max and int of a "Route" element; missing attributes take the
        // defaults. A "nan" bound falls back to its default and bounds beyond the float
        // range are clamped into it.
        static Route fromXml (const juce::XmlElement& element);

        bool operator== (const Route& o) const noexcept { return addr == o.addr && min == o.min && max == o.max && asInt == o.asInt; }
        bool operator!= (const Route& o) const noexcept { return ! operator== (o); }
    };

    // The OSC settings of this machine, kept in "osc.xml".
    struct OscConfig
    {
        static constexpr int numSources = 16;
        static constexpr int numLanes = 3;
        static constexpr int numRoutes = numSources * numLanes;

        bool enabled = false;
        juce::String host { "127.0.0.1" };
        int port = 7000;
        bool sendEvents = true;
        bool sendContinuous = true;
        bool sendCombinedXy = false;
        int continuousHz = 30;                       // every use clamps it to 10..60
        std::array<bool, numSources> sourceEnabled;  // saved and loaded, gates nothing
        std::array<Route, numRoutes> routes;         // source * 3 + lane
        Route spareRoute;                            // saved with src -1; addresses no source

        OscConfig();

        // The "OscOutput" root of "osc.xml".
        std::unique_ptr<juce::XmlElement> createXml() const;

        // Reads a parsed "osc.xml" root; a root of another name changes nothing. Every value is
        // clamped to its range. Returns false (and changes nothing) for a root of another name.
        bool loadFromXml (const juce::XmlElement& root);

        // The tick rate as every user of it sees it.
        int clampedHz() const noexcept { return juce::jlimit (10, 60, continuousHz); }

        void resetRoutes();

        // Three-way merge of two instances' settings: each setting (and each route) takes `mine`
        // where it differs from `base` (what this instance last read or wrote), else `theirs`
        // (what the file holds now), so another instance's edits survive a save of this one.
        static OscConfig merge (const OscConfig& mine, const OscConfig& base, const OscConfig& theirs);

        bool operator== (const OscConfig& o) const noexcept;
        bool operator!= (const OscConfig& o) const noexcept { return ! operator== (o); }
    };

    // The OSC sender: a timer on the message thread that runs the pump on every tick and sends
    // a heartbeat about once a second. Everything here runs on the message thread.
    //
    // The target host is resolved to an IPv4 address before anything is sent (JUCE's sender
    // uses an IPv4 socket and would otherwise look the name up again on every send that fails).
    // A numeric address resolves at once; a name is looked up on a background thread, and until
    // that lookup succeeds the output is not connected and sends nothing. A send that fails marks
    // the output as not connected; the next heartbeat then probes the target and reconnects when
    // it gets through.
    class OscOutput : public juce::Timer
    {
    public:
        // Turns a host name into IPv4 address text, or returns empty text when it cannot.
        // May block; it is only ever called for names, on a background thread.
        using Resolver = std::function<juce::String (const juce::String& host)>;

        OscOutput();
        ~OscOutput() override;

        void timerCallback() override;

        // Copies the settings in and reconnects, or stops, as needed.
        void setConfig (const OscConfig& newConfig);

        // Sends a message if connected; swallows every exception of sending. True when sent.
        bool send (const juce::OSCMessage& message);

        // Through the route of (source, lane) when it has an address, else one float32 to
        // the default address.
        void sendValue (int source, int lane, const juce::String& defaultAddress, float value);

        // Clamps value to 0..1, maps it to the route's range and sends it as int32 or float32.
        void sendMapped (const Route& route, const juce::String& address, float value);

        // "/qx/<family>/<word>/0/<kind>".
        static juce::String defaultAddress (const juce::String& family, const juce::String& word, const juce::String& kind);

        // Replaces every "{i}", "{i+N}" or "{i-N}" in a route address by the source index plus N.
        static juce::String expandRoute (const juce::String& address, int source);

        // An address pattern for a message, or nothing when JUCE cannot carry the address (empty
        // or only slashes, no leading "/", spaces, characters outside printable ASCII). A rejected
        // address is logged once per address until the next setConfig.
        std::optional<juce::OSCAddressPattern> makeAddress (const juce::String& address);

        // The value a route sends for v: an int32 (asInt) or a float32.
        static juce::OSCArgument mappedArgument (const Route& route, float value);

        const OscConfig& getConfig() const noexcept { return config; }

        // True while the target resolved and the last send got through: what the page shows as
        // "alive". False while off, while a name is being looked up and after a failure.
        bool isConnected() const noexcept { return connected; }

        std::int32_t getHeartbeatCounter() const noexcept { return heartbeatCounter; }

        // Addresses skipped since the last setConfig because JUCE cannot put them in a message.
        juce::StringArray getRejectedAddresses() const { return rejectedAddresses; }

        // For tests: replaces the name lookup. The default looks up IPv4 addresses only.
        void setResolver (Resolver newResolver);

        // Called first on every tick (the processor's pump).
        std::function<void (OscOutput&)> pump;

        // Where the heartbeat goes; empty = no heartbeat.
        juce::String heartbeatAddress;

    private:
        struct Lookup;

        void connectTo (const juce::String& address);
        void startLookup();
        void collectLookup();
        void joinFinishedLookups();
        void sendHeartbeat();

        juce::OSCSender sender;
        OscConfig config;
        bool connected = false;
        std::int32_t tick = 0;
        std::int32_t heartbeatCounter = 0;

        enum class Link { off, resolving, failedLookup, ready, failedSend };
        Link link = Link::off;
        bool reportedLookupFailure = false;
        std::shared_ptr<Lookup> lookup;
        // Lookup threads are owned and joined, never detached: a plug-in module can be unloaded
        // once its last instance is gone, and a thread still running its code would crash.
        std::vector<std::pair<std::shared_ptr<Lookup>, std::thread>> lookupThreads;
        Resolver resolver;
        juce::StringArray rejectedAddresses;

        JUCE_DECLARE_NON_COPYABLE (OscOutput)
    };
}

using OscConfig = core::osc::OscConfig;
