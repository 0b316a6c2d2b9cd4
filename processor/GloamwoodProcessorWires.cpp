// The processor's side of the wires and the OSC output: the wires and routes in the state,
// this machine's "osc.xml", and the OSC pump that runs on the output's timer.

#include "processor/GloamwoodProcessor.h"
#include "processor/XmlText.h"

#include "platform/Environment.h"
#include "platform/UserFolders.h"

#include <cmath>

namespace
{
    constexpr int stateRouteSources = 8;
    constexpr int numStateRoutes = stateRouteSources * core::osc::OscConfig::numLanes;

    // A state Route's place among the 48 routes, taken from "src" and "lane" before any range
    // check (so src 0, lane 4 is route 4); computed wide so that huge numbers cannot overflow.
    int routeIndexOf (const juce::XmlElement& route)
    {
        const auto src = route.hasAttribute ("src") ? platform::leadingInteger (route.getStringAttribute ("src")) : 0;
        const auto lane = route.hasAttribute ("lane") ? platform::leadingInteger (route.getStringAttribute ("lane")) : 0;
        const auto index = (juce::int64) src * core::osc::OscConfig::numLanes + (juce::int64) lane;
        return juce::isPositiveAndBelow (index, (juce::int64) core::osc::OscConfig::numRoutes) ? (int) index : -1;
    }
}

//==============================================================================
juce::File GloamwoodProcessor::oscSettingsFile()
{
    return platform::productFolder().getChildFile ("osc.xml");
}

bool GloamwoodProcessor::readOscSettings (const juce::File& file, OscConfig& config, juce::String& reason)
{
    reason.clear();
    auto root = core::readXmlFile (file, maxOscFileBytes, reason);

    if (root != nullptr && ! config.loadFromXml (*root))
        reason = "its root is not OscOutput";

    return root != nullptr && reason.isEmpty();
}

void GloamwoodProcessor::setupOscPump()
{
    const auto file = oscSettingsFile();
    juce::String reason;

    // (A FIFO, a device or a huge file there counts as a file, and is refused unread.)
    if (file.existsAsFile() && ! readOscSettings (file, oscConfig, reason))
    {
        oscFileUnreadable = true;
        juce::Logger::writeToLog ("OSC output: " + file.getFullPathName() + " could not be read (" + reason
                                  + "); the default settings are used");
    }

    oscConfig.sourceEnabled.fill (true);
    oscFileBaseline = oscConfig;
    oscOutput.heartbeatAddress = "/qx/" + juce::String ("gloamwood") + "/alive";
    oscOutput.pump = [this] (core::osc::OscOutput& output) { pumpOsc (output); };
    oscOutput.setConfig (oscConfig);
    publishStateRoutes();
}

juce::Result GloamwoodProcessor::saveOscSettings()
{
    const auto file = oscSettingsFile();

    // A readable file may hold another instance's edits since it was read, which are kept.
    if (! oscFileUnreadable)
        mergeOscFileChanges (file);

    oscFileBaseline = oscConfig;

    // The settings apply whether or not they reach the disk.
    oscOutput.setConfig (oscConfig);
    publishStateRoutes();

    const auto fail = [&file] (const juce::String& why)
    {
        juce::Logger::writeToLog ("OSC output: could not save " + file.getFullPathName() + ": " + why);
        return juce::Result::fail ("Could not save the OSC settings to " + file.getFullPathName() + ": " + why);
    };

    if (const auto folder = file.getParentDirectory().createDirectory(); folder.failed())
        return fail (folder.getErrorMessage());

    // A file that could not be read at start-up is kept beside, never silently replaced.
    if (oscFileUnreadable && file.existsAsFile())
    {
        juce::File copy;

        if (const auto kept = core::keepUnreadableCopy (file, copy); kept.failed())
            return fail (kept.getErrorMessage());

        juce::Logger::writeToLog ("OSC output: the unreadable " + file.getFileName() + " was kept as " + copy.getFullPathName());
    }

    oscFileUnreadable = false;

    auto xml = oscConfig.createXml();

    if (xml == nullptr)
        return fail ("the settings could not be written as XML");

    // Written beside and renamed into place, so a failed write never leaves half a file.
    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream out (temp.getFile());

        if (! out.openedOk())
            return fail (out.getStatus().getErrorMessage());

        xml->writeTo (out);
        out.flush();

        if (out.getStatus().failed())
            return fail (out.getStatus().getErrorMessage());
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return fail ("the file could not be replaced");

    return juce::Result::ok();
}

void GloamwoodProcessor::mergeOscFileChanges (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    // A file that cannot be read now (another program is writing it, or it was spoiled) is not
    // merged: this instance's settings are written whole.
    OscConfig onDisk;
    juce::String ignored;

    if (readOscSettings (file, onDisk, ignored))
        oscConfig = core::osc::OscConfig::merge (oscConfig, oscFileBaseline, onDisk);
}

void GloamwoodProcessor::publishStateRoutes()
{
    const juce::ScopedLock sl (stateRoutesLock);

    for (int i = 0; i < numStateRoutes; ++i)
        stateRoutes[(size_t) i] = oscConfig.routes[(size_t) i];
}

//==============================================================================
void GloamwoodProcessor::writeWiresXml (juce::XmlElement& stateRoot) const
{
    for (auto* old = stateRoot.getChildByName ("Wires"); old != nullptr; old = stateRoot.getChildByName ("Wires"))
        stateRoot.removeChildElement (old, true);

    auto wires = WiresConfig::fromRuntime (wiresRuntime).createXml();

    {
        const juce::ScopedLock sl (stateRoutesLock);

        for (int s = 0; s < stateRouteSources; ++s)
            for (int lane = 0; lane < core::osc::OscConfig::numLanes; ++lane)
                stateRoutes[(size_t) (s * core::osc::OscConfig::numLanes + lane)].createXml (*wires, s, lane);
    }

    stateRoot.addChildElement (wires.release());
}

void GloamwoodProcessor::readWiresXml (const juce::XmlElement& stateRoot)
{
    std::vector<std::pair<int, core::osc::Route>> routes;

    if (auto* wires = stateRoot.getChildByName ("Wires"))
    {
        WiresConfig::loadFromXml (*wires).toRuntime (wiresRuntime);

        for (auto* route : wires->getChildWithTagNameIterator ("Route"))
            routes.emplace_back (routeIndexOf (*route), core::osc::Route::fromXml (*route));
    }
    else
    {
        WiresConfig::factoryDefaults().toRuntime (wiresRuntime);
    }

    // The routes are this machine's settings (the page shows them as such and "osc.xml" keeps
    // them). A state or preset that carries no routes, as no factory preset does, leaves them
    // as they are; only a state that carries routes replaces them.
    if (! routes.empty())
        applyWireRoutesAsync (std::move (routes));
}

void GloamwoodProcessor::applyWireRoutesAsync (std::vector<std::pair<int, core::osc::Route>> routes)
{
    // The state's copy follows at once, so that a state written right after this one (from the
    // same host thread) already carries the new routes.
    {
        std::array<core::osc::Route, numStateRoutes> next;

        for (const auto& [index, route] : routes)
            if (juce::isPositiveAndBelow (index, numStateRoutes))
                next[(size_t) index] = route;

        const juce::ScopedLock sl (stateRoutesLock);
        stateRoutes = next;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        applyWireRoutes (routes);
        return;
    }

    juce::MessageManager::callAsync ([this, flag = alive, list = std::move (routes)]
    {
        if (flag->load())
            applyWireRoutes (list);
    });
}

void GloamwoodProcessor::applyWireRoutes (const std::vector<std::pair<int, core::osc::Route>>& routes)
{
    for (auto& r : oscConfig.routes)
        r = core::osc::Route {};

    for (const auto& [index, route] : routes)
        if (juce::isPositiveAndBelow (index, core::osc::OscConfig::numRoutes))
            oscConfig.routes[(size_t) index] = route;

    oscOutput.setConfig (oscConfig);
    publishStateRoutes();
}

//==============================================================================
void GloamwoodProcessor::remapMidiOut (juce::MidiBuffer& midi) noexcept
{
    if (! remapScale.useTuning)
    {
        midiOutRemap.process (midi, wiresRuntime);
        return;
    }

    // With a tuning system each engine key goes out on the equal-tempered key nearest its pitch.
    midiOutRemap.process (midi, wiresRuntime,
                          [] (const void* context, int key) noexcept {
                              const auto& scale = *static_cast<const ScaleState*> (context);
                              return MidiOutRemap::nearestKey (scale.noteToHz (key));
                          },
                          &remapScale);
}

void GloamwoodProcessor::sendWires (juce::MidiBuffer& midi, int numSamples, bool worldPlaying) noexcept
{
    WiresWorldView view;
    view.writePos = engine.writePos.load();
    view.lagSamples = (std::int64_t) engine.lag.load();
    view.context = &engine;
    view.feature = [] (const void* context, std::uint64_t frame, int source) noexcept {
        const auto& world = *static_cast<const WorldEngine*> (context);
        const auto& f = world.features[(size_t) (frame % WorldEngine::historyLength)];
        WireFeature out;

        if (juce::isPositiveAndBelow (source, (int) FeatureFrame::numSources))
        {
            out.x = f.x[source];
            out.y = f.y[source];
            out.event = f.event[source];
            out.detail = f.detail[source];
        }

        return out;
    };
    view.handPull = engine.handPull.load (std::memory_order_relaxed);
    view.handWindGain = engine.handWindGain.load (std::memory_order_relaxed);

    for (int k = 0; k < WiresWorldView::numLenses; ++k)
    {
        const auto& lens = engine.lenses[(size_t) k];
        view.lensOutState[(size_t) k] = (int) lens.outState.load (std::memory_order_relaxed);
        view.lensOutVelocity[(size_t) k] = (float) lens.outVelocity.load (std::memory_order_relaxed);
    }

    wiresSender.process (view, wiresRuntime, soloIndex.load (std::memory_order_relaxed), midi, numSamples,
                         worldPlaying && transportPlaying.load (std::memory_order_relaxed));
}

//==============================================================================
void GloamwoodProcessor::pumpOsc (core::osc::OscOutput& output)
{
    // Every queued event leaves the queue, also while events are off or a lane is soloed.
    wiresSender.drainEvents ([this] (const WireEvent& e) { sendOscEvent (e); });

    const auto& config = output.getConfig();

    if (! config.sendContinuous)
        return;

    const int solo = soloIndex.load (std::memory_order_relaxed);

    for (int s = 0; s < WiresRuntime::numSources; ++s)
    {
        const float x = wiresSender.lastX[(size_t) s].load (std::memory_order_relaxed);
        const float y = wiresSender.lastY[(size_t) s].load (std::memory_order_relaxed);
        auto& sentX = oscLastSent[(size_t) (s * 2)];
        auto& sentY = oscLastSent[(size_t) (s * 2 + 1)];

        if (std::abs (x - sentX) < 0.0001f && std::abs (y - sentY) < 0.0001f)
            continue;

        sentX = x;
        sentY = y;

        const int bits = wiresRuntime.sources[(size_t) s].wires.load (std::memory_order_relaxed);
        const bool xOn = (bits & WireBit::OscX) != 0 && (solo < 0 || solo == s * 2);
        const bool yOn = (bits & WireBit::OscY) != 0 && (solo < 0 || solo == s * 2 + 1);
        const juce::String word (wiresOscWord (s));

        if (xOn)
            output.sendValue (s, 0, core::osc::OscOutput::defaultAddress ("gloamwood", word, "x"), x);

        if (yOn)
            output.sendValue (s, 1, core::osc::OscOutput::defaultAddress ("gloamwood", word, "y"), y);

        if (config.sendCombinedXy && solo < 0 && xOn && yOn)
        {
            if (auto address = output.makeAddress (core::osc::OscOutput::defaultAddress ("gloamwood", word, "xy")))
            {
                juce::OSCMessage message (*address);
                message.addFloat32 (x);
                message.addFloat32 (y);
                output.send (message);
            }
        }
    }
}

void GloamwoodProcessor::sendOscEvent (const WireEvent& e)
{
    const auto& config = oscOutput.getConfig();

    if (! config.sendEvents || soloIndex.load (std::memory_order_relaxed) >= 0 || e.source > 7)
        return;

    const int s = e.source;
    const int note = juce::jlimit (0, 127, (int) wiresRuntime.sources[(size_t) s].note.load (std::memory_order_relaxed));
    const int key = juce::jlimit (0, 127, note + (s == 6 ? (int) e.detail : 0));
    const float velocity = (float) e.velocity / 127.0f;
    const juce::String word (wiresOscWord (s));

    if (auto address = oscOutput.makeAddress (core::osc::OscOutput::defaultAddress ("gloamwood", word, "hit")))
    {
        juce::OSCMessage hit (*address);
        hit.addInt32 (key);
        hit.addFloat32 (velocity);
        hit.addInt32 ((juce::int32) e.detail);
        hit.addInt32 ((juce::int32) e.layer);
        oscOutput.send (hit);
    }

    oscOutput.sendValue (s, 2, core::osc::OscOutput::defaultAddress ("gloamwood", word, "trig"), velocity);
}
