#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The world view's prepared images: the firefly glow and the film grain. Message thread only.
namespace gloam::sprites
{
    // A cleared ARGB image: a software image when asked for, else the platform's native kind
    // (which on Linux is a software image too).
    juce::Image makeImage (int width, int height, bool software);

    // 64 x 64: the colour, opaque at the centre, fading to clear at the rim.
    juce::Image makeGlow (juce::Colour colour, bool software);

    // The glow at a whole-pixel side, so that a firefly's glow is drawn without resampling.
    juce::Image makeGlowOfSide (const juce::Image& glow, int side, bool software);

    // 128 x 128 film grain from a fixed seed: the same image in every run. Each pixel a grey at
    // an alpha of at most 89.
    juce::Image makeGrain (bool software);

    // A checksum of an image's pixels (for tests: the grain is the same in every run).
    juce::uint64 checksum (const juce::Image& image);
}
