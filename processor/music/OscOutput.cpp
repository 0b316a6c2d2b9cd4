/*
 * Keeps the OSC settings and their XML form, and sends values, events and a heartbeat to one
 * target over juce::OSCSender. setConfig either connects to a numeric address at once or starts a
 * background lookup, whose answer the timer collects on a later tick. After that each tick runs
 * the pump, whose sends pass through makeAddress, the value mapping and send. The pair `connected`
 * and `link` is the shared state: a failed send closes the gate, and the heartbeat is what retries
 * lookups and probes the target. Only the resolver call runs off the message thread, and it hands
 * its result back through a Lookup job.
 */
#include "processor/music/OscOutput.h"
#include "processor/music/DecimalText.h"

#include "platform/Environment.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cmath>
#include <limits>
#include <thread>

namespace core::osc
{
    namespace
    {
        // A route bound from a file: "nan" keeps the default, anything beyond float's range is
        // clamped into it so that mapping never meets an infinity.
        float readBound (const juce::XmlElement& e, const char* name, float fallback)
        {
            if (! e.hasAttribute (name))
                return fallback;

            const double v = music::leadingDouble (e.getStringAttribute (name));

            if (std::isnan (v))
                return fallback;

            // Converting a double that float cannot hold is undefined, so the limit is applied
            // before the cast: 1e300 becomes the largest float.
            const double limit = (double) std::numeric_limits<float>::max();
            return (float) juce::jlimit (-limit, limit, v);
        }

        int readInt (const juce::XmlElement& e, const char* name, int fallback)
        {
            return e.hasAttribute (name) ? platform::leadingInteger (e.getStringAttribute (name)) : fallback;
        }

        bool isDottedIPv4 (const juce::String& host)
        {
            // Only the yes or no matters, the parsed bytes are dropped. The test serves twice: to
            // skip the lookup for a numeric host, and to check what a resolver returned. inet_pton
            // wants all four parts, so "127.1" counts as a name.
            in_addr parsed {};
            return ::inet_pton (AF_INET, host.toRawUTF8(), &parsed) == 1;
        }

        // JUCE's OSC sender writes through an IPv4 socket, so only IPv4 answers are useful.
        juce::String lookUpIPv4 (const juce::String& host)
        {
            addrinfo hints {};
            hints.ai_family = AF_INET;
            // Naming one socket type keeps getaddrinfo from listing the same address once per
            // type.
            hints.ai_socktype = SOCK_DGRAM;

            addrinfo* info = nullptr;

            if (::getaddrinfo (host.toRawUTF8(), nullptr, &hints, &info) != 0 || info == nullptr)
                return {};

            // Holds its own copy of the text, so it stays valid after the list is freed. The loop
            // stops at the first address that converts.
            juce::String result;

            for (auto* a = info; a != nullptr && result.isEmpty(); a = a->ai_next)
            {
                if (a->ai_family != AF_INET || a->ai_addr == nullptr)
                    continue;

                char text[INET_ADDRSTRLEN] = {};
                const auto* in = reinterpret_cast<const sockaddr_in*> (a->ai_addr);

                if (::inet_ntop (AF_INET, &in->sin_addr, text, sizeof (text)) != nullptr)
                    result = juce::String (text);
            }

            ::freeaddrinfo (info);
            return result;
        }

        // Bounds both the list and the log: once 64 different addresses have been rejected,
        // further ones are skipped without being recorded or logged.
        constexpr int maxRejectedAddresses = 64;
    }

    //==============================================================================
    void Route::createXml (juce::XmlElement& parent, int src, int lane) const
    {
        // Bounds set before the address is typed are kept too: whatever is in memory must read
        // back from the file the same, or the next start (and the merge with another
        // instance's edits) would see other settings than those that were saved.
        if (*this == Route {})
            return;

        auto* e = parent.createNewChildElement ("Route");
        e->setAttribute ("src", src);
        e->setAttribute ("lane", lane);
        e->setAttribute ("addr", addr);
        e->setAttribute ("min", (double) min);
        e->setAttribute ("max", (double) max);

        // Left out when false, which fromXml reads back as false.
        if (asInt)
            e->setAttribute ("int", 1);
    }

    Route Route::fromXml (const juce::XmlElement& element)
    {
        // The fallbacks here must equal the member defaults of Route. createXml omits a route that
        // equals Route {}, so differing defaults would make a partly filled element load as
        // something other than what was compared and saved.
        Route r;
        r.addr = element.getStringAttribute ("addr");
        r.min = readBound (element, "min", 0.0f);
        r.max = readBound (element, "max", 1.0f);
        r.asInt = element.getBoolAttribute ("int", false);
        return r;
    }

    //==============================================================================
    OscConfig::OscConfig()
    {
        // The array has no initialiser of its own, so without this its values would be
        // indeterminate when compared or saved.
        sourceEnabled.fill (true);
    }

    void OscConfig::resetRoutes()
    {
        routes.fill (Route {});
        spareRoute = Route {};
    }

    OscConfig OscConfig::merge (const OscConfig& mine, const OscConfig& base, const OscConfig& theirs)
    {
        OscConfig out;

        // With base port 7000, mine 7000 and theirs 9000 the result is 9000; with mine 8000 it is
        // 8000 whatever theirs holds. When both sides changed a setting, mine wins.
        auto pick = [] (const auto& m, const auto& b, const auto& t) { return m != b ? m : t; };

        out.enabled = pick (mine.enabled, base.enabled, theirs.enabled);
        out.host = pick (mine.host, base.host, theirs.host);
        out.port = pick (mine.port, base.port, theirs.port);
        out.sendEvents = pick (mine.sendEvents, base.sendEvents, theirs.sendEvents);
        out.sendContinuous = pick (mine.sendContinuous, base.sendContinuous, theirs.sendContinuous);
        out.sendCombinedXy = pick (mine.sendCombinedXy, base.sendCombinedXy, theirs.sendCombinedXy);
        out.continuousHz = pick (mine.continuousHz, base.continuousHz, theirs.continuousHz);

        for (size_t i = 0; i < out.sourceEnabled.size(); ++i)
            out.sourceEnabled[i] = pick (mine.sourceEnabled[i], base.sourceEnabled[i], theirs.sourceEnabled[i]);

        // A route is merged as a whole, not field by field: if mine changed only `max`, its
        // address, `min` and `asInt` are taken along with it.
        for (size_t i = 0; i < out.routes.size(); ++i)
            out.routes[i] = pick (mine.routes[i], base.routes[i], theirs.routes[i]);

        out.spareRoute = pick (mine.spareRoute, base.spareRoute, theirs.spareRoute);
        return out;
    }

    bool OscConfig::operator== (const OscConfig& o) const noexcept
    {
        // A new setting has to be added here as well as in merge, createXml and loadFromXml. The
        // route bounds are compared exactly, and readBound keeps NaN out of loaded ones, since a
        // NaN would make a route differ from itself.
        return enabled == o.enabled && host == o.host && port == o.port && sendEvents == o.sendEvents
            && sendContinuous == o.sendContinuous && sendCombinedXy == o.sendCombinedXy
            && continuousHz == o.continuousHz && sourceEnabled == o.sourceEnabled && routes == o.routes
            && spareRoute == o.spareRoute;
    }

    std::unique_ptr<juce::XmlElement> OscConfig::createXml() const
    {
        auto xml = std::make_unique<juce::XmlElement> ("OscOutput");
        xml->setAttribute ("enabled", enabled ? 1 : 0);
        xml->setAttribute ("host", host);
        xml->setAttribute ("port", port);
        xml->setAttribute ("sendEvents", sendEvents ? 1 : 0);
        xml->setAttribute ("sendContinuous", sendContinuous ? 1 : 0);
        xml->setAttribute ("sendCombinedXy", sendCombinedXy ? 1 : 0);
        xml->setAttribute ("continuousHz", continuousHz);

        for (int i = 0; i < numSources; ++i)
        {
            // Only disabled sources are written; loadFromXml first sets all to true, so a missing
            // element means enabled.
            if (! sourceEnabled[(size_t) i])
            {
                auto* s = xml->createNewChildElement ("Source");
                s->setAttribute ("i", i);
                s->setAttribute ("enabled", 0);
            }
        }

        // Routes lie source by source: source 2, lane 1 is at 2 * 3 + 1 = 7. loadFromXml uses the
        // same formula.
        for (int s = 0; s < numSources; ++s)
            for (int lane = 0; lane < numLanes; ++lane)
                routes[(size_t) (s * numLanes + lane)].createXml (*xml, s, lane);

        spareRoute.createXml (*xml, -1, 0);
        return xml;
    }

    bool OscConfig::loadFromXml (const juce::XmlElement& root)
    {
        // Tested before the first assignment, so a wrong root leaves the current settings as they
        // were.
        if (! root.hasTagName ("OscOutput"))
            return false;

        enabled = root.getBoolAttribute ("enabled", false);
        host = root.hasAttribute ("host") ? root.getStringAttribute ("host") : juce::String ("127.0.0.1");
        // An out-of-range number is pulled to the nearest port, so 70000 loads as 65535 and 0 as
        // 1.
        port = root.hasAttribute ("port") ? juce::jlimit (1, 65535, readInt (root, "port", 7000)) : 7000;
        sendEvents = root.getBoolAttribute ("sendEvents", true);
        sendContinuous = root.getBoolAttribute ("sendContinuous", true);
        sendCombinedXy = root.getBoolAttribute ("sendCombinedXy", false);
        continuousHz = root.hasAttribute ("continuousHz") ? juce::jlimit (10, 60, readInt (root, "continuousHz", 30)) : 30;

        sourceEnabled.fill (true);

        for (auto* s : root.getChildWithTagNameIterator ("Source"))
        {
            // A missing index becomes -1, which the range test below rejects, so such an element
            // changes no source.
            const int i = readInt (*s, "i", -1);

            if (juce::isPositiveAndBelow (i, numSources))
                sourceEnabled[(size_t) i] = s->getBoolAttribute ("enabled", true);
        }

        // Default routes are absent from the file, so any route set before the load would survive
        // it without this reset.
        resetRoutes();

        for (auto* r : root.getChildWithTagNameIterator ("Route"))
        {
            // A missing src must not pass for -1, which selects the spare route, nor for source 0;
            // -99 matches neither branch. If two elements name the same slot, the later one wins.
            const int src = readInt (*r, "src", -99);
            const int lane = readInt (*r, "lane", 0);

            if (src == -1)
                spareRoute = Route::fromXml (*r);
            else if (juce::isPositiveAndBelow (src, numSources) && juce::isPositiveAndBelow (lane, numLanes))
                routes[(size_t) (src * numLanes + lane)] = Route::fromXml (*r);
        }

        return true;
    }

    //==============================================================================
    struct OscOutput::Lookup
    {
        // Set before the thread starts and only read from then on, so it needs no lock.
        juce::String host;
        juce::String address;           // written by the lookup thread before `done`
        // Stored with release after `address` is written and loaded with acquire before it is
        // read; that pairing makes the plain string visible to the message thread.
        std::atomic<bool> done { false };
    };

    OscOutput::OscOutput()
        : resolver (lookUpIPv4)
    {
    }

    OscOutput::~OscOutput()
    {
        // Ticks stop first, so none can use the sender or the pump while they are taken down.
        stopTimer();
        sender.disconnect();
        connected = false;
        lookup.reset();
        pump = nullptr;

        // A lookup still running is waited for: its code lives in this module.
        for (auto& entry : lookupThreads)
            if (entry.second.joinable())
                entry.second.join();
    }

    void OscOutput::setResolver (Resolver newResolver)
    {
        // An empty function restores the default lookup. A lookup already running keeps the copy
        // it was started with.
        resolver = newResolver != nullptr ? std::move (newResolver) : Resolver (lookUpIPv4);
    }

    void OscOutput::setConfig (const OscConfig& newConfig)
    {
        // Must be worked out before `config` is overwritten below.
        const bool changed = newConfig.enabled != config.enabled || newConfig.host != config.host
                             || newConfig.port != config.port;

        config = newConfig;
        rejectedAddresses.clear();
        reportedLookupFailure = false;

        if (! config.enabled)
        {
            stopTimer();
            sender.disconnect();
            connected = false;
            link = Link::off;
            // Drops only the interest in the result. The thread stays in lookupThreads with its
            // own reference to the job and is joined later.
            lookup.reset();
            return;
        }

        // A lookup of the same name still under way is waited for rather than started again.
        const bool awaitingSameLookup = ! changed && link == Link::resolving && lookup != nullptr;

        // An unchanged, connected target keeps its socket and only the timer is restarted. An
        // unchanged target that had failed is tried again at once.
        if ((changed || ! connected) && ! awaitingSameLookup)
        {
            sender.disconnect();
            connected = false;
            lookup.reset();
            startLookup();
        }

        // Whole milliseconds: 30 Hz gives 33 ms and 60 Hz gives 16 ms. The clamp to at least 10
        // also rules out a division by zero.
        startTimer (1000 / config.clampedHz());
    }

    void OscOutput::startLookup()
    {
        const auto host = config.host;

        if (isDottedIPv4 (host))
        {
            connectTo (host);
            return;
        }

        if (host.isEmpty() || resolver == nullptr)
        {
            link = Link::failedLookup;
            return;
        }

        // Failed names are looked up again with each heartbeat, so finished threads are cleared
        // here before another is added.
        joinFinishedLookups();

        // Shared by `lookup`, the thread list and the thread itself, so the job outlives whichever
        // of them lets go first. Replacing `lookup` leaves an older job without a reader, and its
        // late answer is ignored.
        auto job = std::make_shared<Lookup>();
        job->host = host;
        lookup = job;
        link = Link::resolving;

        // Captures the job and a copy of the resolver but not `this`, so the thread touches no
        // member of OscOutput.
        lookupThreads.emplace_back (job, std::thread ([job, resolve = resolver]
        {
            juce::String found;

            // An exception leaving a thread function would end the process. Here it leaves `found`
            // empty, which collectLookup treats as a failed lookup.
            try
            {
                found = resolve (job->host);
            }
            catch (...)
            {
            }

            job->address = found;
            job->done.store (true, std::memory_order_release);
        }));
    }

    void OscOutput::joinFinishedLookups()
    {
        for (auto it = lookupThreads.begin(); it != lookupThreads.end();)
        {
            // `done` is the last thing the thread sets, so the join below waits only for the
            // thread to wind up and does not hold the message thread for a lookup.
            if (it->first->done.load (std::memory_order_acquire))
            {
                if (it->second.joinable())
                    it->second.join();
                it = lookupThreads.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    void OscOutput::collectLookup()
    {
        // May erase the entry of the current job too; `lookup` still holds a reference, so its
        // address can be read below.
        joinFinishedLookups();

        if (link != Link::resolving || lookup == nullptr || ! lookup->done.load (std::memory_order_acquire))
            return;

        // Copied out before the reset, which may release the last reference to the job.
        const auto found = lookup->address;
        const auto host = lookup->host;
        lookup.reset();

        // A resolver can be replaced from outside, so its answer is checked. Empty text fails here
        // as well.
        if (isDottedIPv4 (found))
        {
            connectTo (found);
        }
        else
        {
            link = Link::failedLookup;

            // The lookup is repeated about once a second, so the failure is logged once, until a
            // connect succeeds or setConfig runs.
            if (! reportedLookupFailure)
                juce::Logger::writeToLog ("OSC output: cannot resolve host \"" + host + "\"; nothing is sent");

            reportedLookupFailure = true;
        }
    }

    void OscOutput::connectTo (const juce::String& address)
    {
        // OSC travels over UDP here, so success does not show that anyone is listening. A refused
        // connect is filed under failedLookup, which makes the next heartbeat go through
        // startLookup again.
        connected = sender.connect (address, config.port);
        link = connected ? Link::ready : Link::failedLookup;

        if (connected)
            reportedLookupFailure = false;
    }

    void OscOutput::timerCallback()
    {
        // Comes before the pump, so a lookup that has just finished lets this same tick send.
        collectLookup();

        if (pump)
            pump (*this);

        // At 30 Hz every 30th tick is a heartbeat. The test is >= because the rate can drop in
        // between: with `tick` at 40, a change from 60 to 10 Hz fires on the next tick, where ==
        // would miss it.
        if (++tick >= config.clampedHz())
        {
            tick = 0;

            // Retries hang on the heartbeat: with no address set, a failed lookup or send is tried
            // again only by setConfig.
            if (heartbeatAddress.isNotEmpty())
                sendHeartbeat();
        }
    }

    void OscOutput::sendHeartbeat()
    {
        const auto counter = heartbeatCounter;
        // Counts up even when nothing goes out, so a receiver can see gaps. The addition is
        // unsigned because signed overflow is undefined; 2147483647 is followed by -2147483648.
        heartbeatCounter = (std::int32_t) (std::uint32_t) ((std::uint32_t) heartbeatCounter + 1u);

        // Built before the link is examined, so an unusable heartbeat address is logged even while
        // the host does not resolve.
        auto pattern = makeAddress (heartbeatAddress);

        if (link == Link::failedLookup)
        {
            // The name may resolve now (a network that came up late); look again off this thread.
            startLookup();
            return;
        }

        if (! pattern)
            return;

        juce::OSCMessage message (*pattern);
        message.addInt32 (counter);

        if (link == Link::failedSend)
        {
            // The target could not be reached: the heartbeat probes it, and a datagram that gets
            // out again brings the output back.
            bool ok = false;

            try
            {
                // Goes to the sender directly, because send() returns early while `connected` is
                // false and the probe would never leave.
                ok = sender.send (message);
            }
            catch (...)
            {
            }

            if (ok)
            {
                connected = true;
                link = Link::ready;
            }

            return;
        }

        send (message);
    }

    bool OscOutput::send (const juce::OSCMessage& message)
    {
        if (! connected)
            return false;

        bool ok = false;

        try
        {
            ok = sender.send (message);
        }
        catch (...)
        {
        }

        if (! ok)
        {
            // Closing the gate makes later calls return at the top, so one outage is logged once.
            // The sender is not disconnected, as the heartbeat probe uses it again.
            connected = false;
            link = Link::failedSend;
            juce::Logger::writeToLog ("OSC output: cannot reach " + config.host + ":" + juce::String (config.port)
                                      + "; sending stops until the target answers again");
        }

        return ok;
    }

    std::optional<juce::OSCAddressPattern> OscOutput::makeAddress (const juce::String& address)
    {
        juce::String problem;

        try
        {
            juce::OSCAddressPattern pattern (address);

            // JUCE takes an address of nothing but slashes and would send it as an empty one,
            // which no receiver can match.
            if (pattern.toString().isNotEmpty())
                return pattern;

            // Falls through to the logging below, which the caught exceptions share.
            problem = "no name after the \"/\"";
        }
        catch (const juce::OSCException& e)
        {
            problem = e.description;
        }
        catch (...)
        {
            problem = "not an OSC address";
        }

        if (! rejectedAddresses.contains (address) && rejectedAddresses.size() < maxRejectedAddresses)
        {
            rejectedAddresses.add (address);
            juce::Logger::writeToLog ("OSC output: skipped the address \"" + address + "\": " + problem);
        }

        return std::nullopt;
    }

    juce::OSCArgument OscOutput::mappedArgument (const Route& route, float value)
    {
        // NaN counts as 0 and so sends the route's `min`; jlimit alone would not turn it into a
        // number in range.
        const double v = std::isnan (value) ? 0.0 : juce::jlimit (0.0, 1.0, (double) value);
        // Computed in double so that the span between two extreme float bounds does not overflow.
        // `min` may exceed `max`: from 1 to 0, a value of 0.25 gives 0.75.
        double mapped = (double) route.min + ((double) route.max - (double) route.min) * v;

        // Bounds set in memory do not pass through readBound, and an infinite one can give NaN
        // here, which the clamps below would not catch.
        if (std::isnan (mapped))
            mapped = 0.0;

        if (route.asInt)
        {
            // Clamped before the cast, since converting an out-of-range double to an integer is
            // undefined; double holds both limits exactly. In the default rounding mode halves go
            // to the even number: 0..127 at 0.5 is 63.5 and sends 64, while 62.5 would send 62.
            const double lo = (double) std::numeric_limits<std::int32_t>::min();
            const double hi = (double) std::numeric_limits<std::int32_t>::max();
            return juce::OSCArgument ((juce::int32) std::nearbyint (juce::jlimit (lo, hi, mapped)));
        }

        const double limit = (double) std::numeric_limits<float>::max();
        return juce::OSCArgument ((float) juce::jlimit (-limit, limit, mapped));
    }

    void OscOutput::sendMapped (const Route& route, const juce::String& address, float value)
    {
        if (auto pattern = makeAddress (address))
        {
            juce::OSCMessage message (*pattern);
            message.addArgument (mappedArgument (route, value));
            send (message);
        }
    }

    void OscOutput::sendValue (int source, int lane, const juce::String& defaultAddr, float value)
    {
        // Computed ahead of the range checks but used only after both have passed; source 0 with
        // lane 4 would otherwise land on a slot of source 1.
        const int index = source * OscConfig::numLanes + lane;

        if (juce::isPositiveAndBelow (source, OscConfig::numSources) && juce::isPositiveAndBelow (lane, OscConfig::numLanes)
            && config.routes[(size_t) index].addr.isNotEmpty())
        {
            const auto& route = config.routes[(size_t) index];
            sendMapped (route, expandRoute (route.addr, source), value);
            return;
        }

        // Without a route the value goes out as it is, neither clamped nor scaled, and the address
        // is not searched for braces.
        if (auto pattern = makeAddress (defaultAddr))
        {
            juce::OSCMessage message (*pattern);
            message.addFloat32 (value);
            send (message);
        }
    }

    juce::String OscOutput::defaultAddress (const juce::String& family, const juce::String& word, const juce::String& kind)
    {
        return "/qx/" + family + "/" + word + "/" + juce::String (0) + "/" + kind;
    }

    juce::String OscOutput::expandRoute (const juce::String& address, int source)
    {
        if (! address.containsChar ('{'))
            return address;

        juce::String out;
        int p = 0;
        const int length = address.length();

        // Each pass copies the text up to a brace pair, then its replacement, and moves `p` past
        // the closing brace. For "/a/{i+2}/x" and source 3, `open` is 3 and `close` is 7, the
        // offset 2 gives 5, and the result is "/a/5/x".
        while (p < length)
        {
            const int open = address.indexOfChar (p, '{');

            if (open < 0)
            {
                out += address.substring (p);
                break;
            }

            const int close = address.indexOfChar (open + 1, '}');

            // An opening brace that is never closed is ordinary text, so the rest is copied
            // unchanged.
            if (close < 0)
            {
                out += address.substring (p);
                break;
            }

            out += address.substring (p, open);
            const auto inner = address.substring (open + 1, close).trim();
            p = close + 1;

            // Braces around anything not starting with "i" are kept, contents and all.
            if (! inner.startsWithChar ('i'))
            {
                out += address.substring (open, close + 1);
                continue;
            }

            auto rest = inner.substring (1).trim();

            // Only a plus is removed; a minus stays as the sign of the number, so "{i-1}" for
            // source 5 gives 4.
            if (rest.startsWithChar ('+'))
                rest = rest.substring (1);

            // The offset saturates at the int range and the sum is taken in 64 bits, so any
            // number in a file gives a well-defined (if useless) address.
            const auto sum = (juce::int64) source + (juce::int64) platform::leadingInteger (rest);
            const auto lo = (juce::int64) std::numeric_limits<std::int32_t>::min();
            const auto hi = (juce::int64) std::numeric_limits<std::int32_t>::max();
            out += juce::String (juce::jlimit (lo, hi, sum));
        }

        return out;
    }
}
