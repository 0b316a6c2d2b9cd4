/*
 * Lets pointers set plugin parameters through a row of cells with pads and level controls, and
 * keeps the live pictures in those cells current. A press picks a control for its pointer key,
 * opens the host gestures and writes the first value; drags write further values and the release
 * closes the gestures. Separately, a timer fetches new world frames, advances the touch
 * demonstration and the passing vehicles, and repaints the cells whose content key changed. Both
 * paths work on the parameter bindings made in the constructor and on the map of held fingers.
 */
#include "ui/world/ControlRail.h"

#include "platform/Environment.h"
#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

using namespace gloam::rail;

ControlRail::ControlRail (WorldEngine& engineToUse, juce::AudioProcessorValueTreeState& parametersToUse)
    : engine (engineToUse), parameters (parametersToUse)
{
    // Both switches are read once, here. With frozen set, the repaint keys leave out the moving
    // passes and use ghostPhase in place of the running demonstration.
    frozen = platform::isSwitchOn ("QX_UITEST_FREEZE");
    ghostPhase = ghostPhaseFromSwitch (platform::readSwitch ("QX_UITEST_GHOST_PHASE"));

    // At most one ghost car and one horn vehicle: with room for both, the tick never allocates.
    passes.reserve (2);
    passes.push_back (firstPass);

    setOpaque (true);
    // The ring gets its full size before the timer starts, because each refresh writes into it
    // through a raw pointer.
    frames.resize ((size_t) FrameHistory::capacity);

    captionFont = juce::Font (10.0f, juce::Font::bold);
    labelFont = juce::Font (8.0f, juce::Font::bold);

    // Every parameter is looked up once; a missing one stays null and is skipped everywhere.
    for (int i = 0; i < numCells; ++i)
    {
        // A binding has the same index as its row in cells(), so a cell number finds both.
        const auto& row = cells()[(size_t) i];
        auto& b = bindings[(size_t) i];
        b.x[0] = parameters.getParameter (row.padX);
        b.y[0] = parameters.getParameter (row.padY);
        b.level = parameters.getParameter (row.level);

        if (row.hasSecondPad())
        {
            b.x[1] = parameters.getParameter (row.pad2X);
            b.y[1] = parameters.getParameter (row.pad2Y);
        }
    }

    applySwitches();
    // Started last, when the ring and the bindings that a tick reads are ready; 33 ms is about 30
    // ticks a second.
    startTimer (33);
}

ControlRail::~ControlRail()
{
    // Ticks stop first. Then gestures still held are closed, so that the host gets an end for each
    // begin even if the rail goes away in mid-drag.
    stopTimer();

    for (const auto& f : fingers)
        letGoGestures (f.second);

    fingers.clear();
}

void ControlRail::applySwitches()
{
    // QX_UITEST_TOUCH first, so that QX_UITEST_PARAMS wins over it.
    auto apply = [this] (const std::vector<Setting>& settings)
    {
        // Values go in as the normalised 0..1 numbers the host call expects. An id the plugin does
        // not have is skipped, and a later entry for the same id wins.
        for (const auto& s : settings)
            if (auto* p = parameters.getParameter (s.id))
                p->setValueNotifyingHost (s.value);
    };

    if (const auto touch = platform::readSwitch ("QX_UITEST_TOUCH"); touch.isNotEmpty())
        apply (touchSwitchSettings (touch));

    if (const auto params = platform::readSwitch ("QX_UITEST_PARAMS"); params.isNotEmpty())
        apply (paramsSwitchSettings (params));
}

//==================================================================================================
RailGeometry ControlRail::geometry() const noexcept
{
    // Built from the present size on each call, so a resize leaves no stale layout behind.
    return { (float) getWidth(), (float) getHeight() };
}

juce::Rectangle<float> ControlRail::cellBounds (int cell) const noexcept
{
    return geometry().cellBounds (cell);
}

juce::Point<float> ControlRail::padPoint (int cell, float x, float y) const noexcept
{
    return geometry().padPoint (cell, x, y);
}

float ControlRail::padValue (int cell, int pad, int axis) const
{
    // An invalid cell or pad and a missing parameter all read as 0.5, so a cell without a second
    // pad still yields a usable position for it.
    if (cell < 0 || cell >= numCells || pad < 0 || pad > 1)
        return 0.5f;

    const auto& b = bindings[(size_t) cell];
    const auto* p = axis == 0 ? b.x[(size_t) pad] : b.y[(size_t) pad];
    return p != nullptr ? p->getValue() : 0.5f;
}

float ControlRail::levelValue (int cell) const
{
    // The fallback here is 0, unlike the 0.5 of the pads.
    if (cell < 0 || cell >= numCells || bindings[(size_t) cell].level == nullptr)
        return 0.0f;

    return bindings[(size_t) cell].level->getValue();
}

juce::Point<float> ControlRail::padPosition (int cell, int pad) const
{
    return padPoint (cell, padValue (cell, pad, 0), padValue (cell, pad, 1));
}

int ControlRail::shownWorld() const noexcept
{
    return engine.requestedWorld.load (std::memory_order_relaxed);
}

std::optional<Captions> ControlRail::worldCaptions (int world, int cell)
{
    // The qualification is needed: the bare name would find this method and recurse without end.
    return gloam::rail::worldCaptions (world, cell);
}

ValueLabels ControlRail::valueLabels (int cell, int pad) const
{
    return gloam::rail::valueLabels (shownWorld(), cell, pad);
}

juce::Colour ControlRail::layerColour (int layer)
{
    // The theme is looked up on each call. Since traceKey includes this colour, a theme change
    // repaints the cells by itself.
    const auto& t = gloam::currentTheme();

    switch (layer)
    {
        case 0: return t.wind;
        case 1: return t.rain;
        case 2: return t.insects;
        case 3: return t.water;
        case 4: return t.horizon;
        case touchLayer: return t.touch;
        default: return t.air;
    }
}

int ControlRail::heldLayer() const
{
    // Fingers on a level control do not count. With several pads held, the first finger in map
    // order decides, and a layer number below -1 reads as none.
    for (const auto& f : fingers)
        if (! f.second.onLevel)
            return std::max (-1, cells()[(size_t) f.second.cell].layer);

    return -1;
}

int ControlRail::gestureHolders (const juce::AudioProcessorParameter* p) const
{
    // Uses find rather than the index operator, so asking about a parameter nobody holds adds no
    // entry. The cast serves the map's non-const key type.
    const auto it = gestureHolds.find (const_cast<juce::AudioProcessorParameter*> (p));
    return it != gestureHolds.end() ? it->second : 0;
}

//==================================================================================================
void ControlRail::handlePointer (const core::ui::PointerEvent& e)
{
    switch (e.phase)
    {
        case core::ui::PointerPhase::down: press (e.key, e.position); break;
        case core::ui::PointerPhase::drag: drag (e.key, e.position); break;
        case core::ui::PointerPhase::up:   release (e.key); break;
        case core::ui::PointerPhase::move:
        case core::ui::PointerPhase::exit: break;
    }
}

void ControlRail::press (const core::ui::PointerKey& key, juce::Point<float> position)
{
    // A press on a key that still holds a control means its release never came: that touch is
    // over, and its gestures end before anything else happens.
    release (key);

    const auto geo = geometry();
    const int cell = geo.cellAt (position);

    if (cell < 0)
        return;

    // The control is chosen once, at the press. Later drags stay with it even when the pointer
    // leaves the cell.
    const auto finger = pickControl (geo, position, padPosition (cell, 0), padPosition (cell, 1));

    if (! finger)
        return;

    // The gesture opens before the first write, so the host sees the value change inside it.
    holdGestures (*finger);
    fingers[key] = *finger;
    setFromPointer (*finger, position);
}

void ControlRail::drag (const core::ui::PointerKey& key, juce::Point<float> position)
{
    // A key without an entry pressed no control, so its drags are ignored.
    const auto it = fingers.find (key);

    if (it != fingers.end())
        setFromPointer (it->second, position);
}

void ControlRail::release (const core::ui::PointerKey& key)
{
    const auto it = fingers.find (key);

    if (it == fingers.end())
        return;

    // Copied because erase destroys the entry. The finger leaves the map before the gestures end,
    // so anything that reacts to the end of a gesture already finds it gone.
    const auto finger = it->second;
    fingers.erase (it);
    letGoGestures (finger);
}

std::vector<juce::RangedAudioParameter*> ControlRail::controlParameters (const RailFinger& finger) const
{
    std::vector<juce::RangedAudioParameter*> out;

    if (finger.cell < 0 || finger.cell >= numCells)
        return out;

    const auto& b = bindings[(size_t) finger.cell];
    const auto pad = (size_t) (finger.pad == 1 ? 1 : 0);

    // A level control has one parameter and a pad has two; nulls are dropped below, so the list
    // may be empty.
    const std::array<juce::RangedAudioParameter*, 2> wanted { finger.onLevel ? b.level : b.x[pad],
                                                              finger.onLevel ? nullptr : b.y[pad] };

    for (auto* p : wanted)
        if (p != nullptr)
            out.push_back (p);

    return out;
}

void ControlRail::holdGestures (const RailFinger& finger)
{
    // Counts holders per parameter, because two fingers can hold the same one. The first takes the
    // count from 0 to 1 and begins the gesture, the second makes it 2 and begins nothing. Letting
    // go counts 2, 1, 0, and the gesture ends at 0.
    for (auto* p : controlParameters (finger))
        if (gestureHolds[p]++ == 0)
            p->beginChangeGesture();
}

void ControlRail::letGoGestures (const RailFinger& finger)
{
    for (auto* p : controlParameters (finger))
    {
        const auto it = gestureHolds.find (p);

        if (it == gestureHolds.end())
            continue;

        if (--it->second <= 0)
        {
            // Erased before the end is announced, so gestureHolders already answers 0 during that
            // call.
            gestureHolds.erase (it);
            p->endChangeGesture();
        }
    }
}

void ControlRail::setFromPointer (const RailFinger& finger, juce::Point<float> position)
{
    // Unlike controlParameters, this indexes the bindings unchecked, so finger.cell must be a
    // valid cell.
    const auto values = valuesAt (geometry(), finger, position);
    const auto& b = bindings[(size_t) finger.cell];
    const auto pad = (size_t) (finger.pad == 1 ? 1 : 0);

    auto write = [] (juce::RangedAudioParameter* p, const std::optional<float>& v)
    {
        // An axis for which no value came back keeps its present setting.
        if (p != nullptr && v.has_value())
            p->setValueNotifyingHost (*v);
    };

    if (finger.onLevel)
    {
        write (b.level, values.level);
    }
    else
    {
        write (b.x[pad], values.x);
        write (b.y[pad], values.y);
    }

    lastTouchMs = clock();
}

//==================================================================================================
void ControlRail::timerCallback()
{
    // A rail hidden by the editor keeps its readouts current; one whose window is hidden or
    // covered whole rests (nothing of it would be seen).
    if (isShowing() && ! core::isInSight (*this))
        return;

    // Only the frames this rail does not have yet cross the history's lock.
    auto from = firstFrame, to = nextFrame;
    lastFramesCopied = engine.frames.refresh (frames.data(), maxFrames, from, to);
    // The range ends before nextFrame: frames 40 up to 52 make a count of 12, the newest being 51.
    firstFrame = from;
    nextFrame = to;
    frameCount = (int) (to - from);

    const double now = clock();
    // From 1000 to 1033 ms is a step of 0.033 s. A long rest counts as 0.1 s at most, so the
    // animation does not leap, and a clock running backwards gives 0.
    const double dt = lastTickMs > 0.0 ? juce::jlimit (0.0, 0.1, (now - lastTickMs) * 0.001) : 0.0;
    lastTickMs = now;

    // jlimit passes NaN through, since comparisons with it are false, so the step is tested again
    // here.
    stepTouchDemo (std::isfinite (dt) ? (float) dt : 0.0f);
    stepPasses (std::isfinite (dt) ? (float) dt : 0.0f);

    repaintChangedCells();
}

void ControlRail::repaintChangedCells()
{
    // Only what changes is painted again: a cell whose readout, words, dots or strip show
    // something new (new world frames, the demonstration moving, a value changed by the host).
    for (int i = 0; i < numCells; ++i)
    {
        gloam::devicepixels::Key k;
        k.add (underKey (i)).add (traceKey (i)).add (overKey (i));

        if (tickKeys[(size_t) i] != k.value())
        {
            tickKeys[(size_t) i] = k.value();
            // Rounded outward, so that partly covered edge pixels are painted again too.
            repaint (cellRoom (i).getSmallestIntegerContainer());
        }
    }
}

std::uint64_t ControlRail::traceKey (int cell)
{
    const auto& row = cells()[(size_t) cell];
    gloam::devicepixels::Key k;
    // Whatever a trace draws must be part of this key; a value left out would change without a
    // repaint.
    k.add (getWidth()).add (getHeight()).add (layerColour (row.layer)).add (heldPad (cell) >= 0);

    // A world frame never changes once in the ring, so the traces are known by which frames
    // they show.
    const auto newest = frameCount > 0 ? firstFrame + (std::uint64_t) frameCount - 1 : ~(std::uint64_t) 0;

    // With firstFrame 40 and 12 frames, newest is 51. Without frames it has all bits set, which
    // keeps it apart from ordinary frame numbers.
    switch (row.layer)
    {
        case 0:
        case 1:
        case 3:
            k.add (frameCount).add (firstFrame);
            break;

        case 2:
            k.add (frameCount >= 2).add (newest);
            break;

        case 4:
            // A frozen rail leaves the passes out, so their movement causes no repaint.
            k.add (padValue (4, 0, 1)).add (frozen).add (newest);
            if (! frozen)
                for (const auto& p : passes)
                    k.add (p.direction).add (p.progress).add (p.length).add (p.hornStart).add (p.hornLength).add (p.horn);
            break;

        case airLayer:
        {
            // The count is clamped because it sets how many bytes of the buffer enter the key.
            // Without a reader it is 0.
            const int n = readAirFrames ? juce::jlimit (0, airFramesShown, readAirFrames (airFrames.data(), airFramesShown)) : 0;
            k.add (padValue (5, 0, 1)).add (n).add (airFrames.data(), sizeof (gloam::AirFrame) * (size_t) n);
            break;
        }

        case touchLayer:
            k.add (frameCount >= 2);
            addTouchKey (k);
            break;

        default:
            break;
    }

    return k.value();
}

void ControlRail::addTouchKey (gloam::devicepixels::Key& k)
{
    const auto model = touchModel (touchArea());
    k.add (model.scale).add (model.pps).add (model.reachRadius).add (model.touch.verb).add (model.touch.mass)
     .add (model.touch.reach).add (model.touch.focus).add (model.touch.energy);

    for (int layer = 0; layer < gloam::rail::numLensRows; ++layer)
        k.add (layerColour (layer));

    // From here the key follows one of three pictures: the frozen ghost, the real lenses or the
    // demonstration. Each adds just the state its picture depends on.
    if (frozen)
    {
        k.add (ghostPhase);
        return;
    }

    // The opposite of the condition under which stepTouchDemo advances the demonstration, so both
    // must change together.
    const bool real = (railActivity && railActivity() > 0) || ! everyLensFollows();
    k.add (real);

    if (real)
    {
        for (int layer = 0; layer < gloam::rail::numLensRows; ++layer)
        {
            const auto& lens = engine.lenses[(size_t) layer];
            k.add (lens.outState.load (std::memory_order_relaxed) != LayerLens::Follow)
             .add (lens.outVelocity.load (std::memory_order_relaxed)).add (lensDrift[(size_t) layer]);
        }
        return;
    }

    // The demonstration; once the finger has faded and every row rests, its picture no longer
    // moves with the time of the cycle.
    const auto& d = touchDemo;
    bool resting = d.press <= 0.0f && ! d.throwActive && d.ripples.empty();
    for (const auto& lens : d.lenses)
    {
        resting = resting && lens.state == gloam::rail::DemoLens::idle;
        k.add (lens.state).add (lens.weight).add (lens.position).add (lens.rate);
    }

    k.add (d.fingerX).add (d.fingerY).add (d.press).add (d.speedNorm).add (d.grabbedLayer).add (d.throwActive)
     .add (d.throwX).add (d.throwY);

    for (const auto& r : d.ripples)
        k.add (r.x).add (r.y).add (r.size).add (r.alpha).add (r.birth).add (r.layer);

    // The cycle time moves with the steps, so adding it while all rests would repaint an unchanged
    // picture tick after tick.
    if (! resting)
        k.add (d.t);
}

gloam::rail::FrameWindow ControlRail::recentFrames() const noexcept
{
    // Passes on the ring's own pointer, not a copy. Ask for the window again after a tick, which
    // may have overwritten frames.
    return { frames.data(), frames.size(), firstFrame, frameCount };
}

bool ControlRail::worldIsTouched() const
{
    return railActivity && railActivity() >= 1;
}

bool ControlRail::everyLensFollows() const noexcept
{
    // Each lens is read by itself with relaxed order, so the answer is no snapshot of all of them
    // at one instant. That is enough for drawing.
    for (const auto& lens : engine.lenses)
        if (lens.outState.load (std::memory_order_relaxed) != LayerLens::Follow)
            return false;

    return true;
}

float ControlRail::parameterOr (const juce::RangedAudioParameter* p, float fallback) const
{
    return p != nullptr ? p->getValue() : fallback;
}

juce::Rectangle<float> ControlRail::touchArea() const noexcept
{
    const auto parts = geometry().parts (touchCell);
    const auto pad = parts.pad;
    // A 4-pixel inset on each side. A pad 6 pixels wide would come out at -2, hence the floor at
    // 0.
    return { pad.getX() + 4.0f, pad.getY() + 4.0f, std::max (0.0f, pad.getWidth() - 8.0f), std::max (0.0f, pad.getHeight() - 8.0f) };
}

ControlRail::TouchModel ControlRail::touchModel (juce::Rectangle<float> area) const
{
    const auto& b = bindings[(size_t) touchCell];
    gloam::rail::TouchSettings s;
    // The first pad gives verb and mass, the level gives reach, and the second pad gives focus and
    // energy. A missing parameter counts as 0.5, the level included.
    s.verb = parameterOr (b.x[0], 0.5f);
    s.mass = parameterOr (b.y[0], 0.5f);
    s.reach = parameterOr (b.level, 0.5f);
    s.focus = parameterOr (b.x[1], 0.5f);
    s.energy = parameterOr (b.y[1], 0.5f);

    std::optional<float> height;
    if (canvasHeight)
        height = canvasHeight();

    return TouchModel::make (area, height, s);
}

void ControlRail::stepTouchDemo (float dt)
{
    const auto model = touchModel (touchArea());

    for (int k = 0; k < WorldEngine::numLayers; ++k)
    {
        const auto& lens = engine.lenses[(size_t) k];

        if (lens.outState.load (std::memory_order_relaxed) != LayerLens::Follow)
        {
            // Adds up how far a lens has fallen behind normal speed, in seconds: velocity 0 for 2
            // s adds 2, velocity 1 adds nothing, and velocity 3 for half a second takes off 1. A
            // result that is not finite starts over at 0.
            const double drift = lensDrift[(size_t) k] + (1.0 - lens.outVelocity.load (std::memory_order_relaxed)) * (double) dt;
            lensDrift[(size_t) k] = std::isfinite (drift) ? drift : 0.0;
        }
        else
        {
            lensDrift[(size_t) k] = 0.0;
        }
    }

    // Real activity resets the demonstration rather than pausing it, so it starts afresh once the
    // world is left alone and the lenses follow again.
    if (! worldIsTouched() && everyLensFollows())
        touchDemo.step (std::min (dt, 0.1f), model);
    else
        touchDemo.reset();
}

void ControlRail::stepPasses (float dt)
{
    const auto& b = bindings[4];
    const float rate = gloam::rail::passRateFactor (parameterOr (b.x[0], 0.5f));
    const float day = gloam::rail::passDayFactor (engine.dayPhaseAtPlayHead());
    // Index 0 is the oldest frame held and frameCount - 1 the newest. Before the first frame
    // arrives this is null.
    const auto* newest = frameCount > 0 ? &recentFrames()[frameCount - 1] : nullptr;

    gloam::rail::stepPasses (passes, passRng, dt, rate, day, gloam::rail::realVehicleShows (newest));
}

std::optional<juce::Point<float>> ControlRail::climateGhost (int cell) const
{
    // The climate comes from the second pad of cell 5 but is applied to whichever cell is asked
    // about, together with that cell's own first-pad values.
    const float climate = parameterOr (bindings[5].x[1], 0.5f);
    const auto ghost = gloam::rail::climateGhost (cell, climate, padValue (cell, 0, 0), padValue (cell, 0, 1));

    if (! ghost)
        return std::nullopt;

    return padPoint (cell, ghost->x, ghost->y);
}

int ControlRail::heldPad (int cell) const
{
    // As in heldLayer, level fingers are passed over and the first match in map order wins when
    // both pads of a cell are held.
    for (const auto& f : fingers)
        if (f.second.cell == cell && ! f.second.onLevel)
            return f.second.pad;

    return -1;
}
