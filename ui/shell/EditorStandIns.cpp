/*
 * Paints a placeholder: a chamfered outline with its caption centred inside.
 */
#include "ui/shell/EditorStandIns.h"

#include "ui/shell/HudGraphics.h"
#include "ui/shell/Theme.h"

#include <cmath>

namespace gloam::stand_in
{
    Place::Place (juce::String captionToShow) : caption (std::move (captionToShow)) {}

    void Place::paint (juce::Graphics& g)
    {
        // Half a unit inwards keeps the one-unit outline within the bounds; a side of 1 or less
        // leaves nothing to draw.
        const auto box = getLocalBounds().toFloat().reduced (0.5f);

        if (box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
            return;

        core::drawChamferedBox (g, box, juce::Colours::transparentBlack, HudColours::textGhost, 5.0f, 1.0f);
        g.setColour (HudColours::textFaint);
        g.setFont (core::hudFont (10.0f, false));
        g.drawText (caption, getLocalBounds(), juce::Justification::centred, false);
    }
}
