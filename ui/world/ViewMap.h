#pragma once

#include <cstdint>

// Where the world view draws a moment of the world. Time runs left to right: the engine's write
// head sits at the right edge and the view spans 29 seconds. A gripped lens bends a layer's axis
// so that the gripped moment sits under the finger and the stretch between it and the play head
// is squeezed or stretched between the finger and the NOW line. Painters place frames with it,
// and the gestures find the frame under a finger with the same mapping, so a finger always
// touches what is drawn under it.
//
// Pure functions of plain values: any thread, no state.
namespace gloam
{
    struct ViewMap
    {
        bool lensWarp = false;     // the axis is bent by a lens that is not following
        float warpBlend = 0.0f;    // 0 plain .. 1 fully bent
        double anchorAPos = 0.0;   // the lens's position (samples) and where it is drawn
        float anchorAX = 0.0f;
        double anchorBPos = 0.0;   // the play head and the NOW line
        float anchorBX = 0.0f;
        double rightPos = 0.0;     // the write head and the right edge
        float rightX = 0.0f;
        float pxPerSample = 0.0f;
    };

    // The lens values a layer's map is built from, as the audio thread publishes them.
    struct LensReading
    {
        int state = 0;             // 0 following the play head, else held, springing back or gliding
        float strength = 0.0f;     // 0 while following
        double position = 0.0;     // absolute samples
    };

    constexpr double viewSeconds = 29.0;
    constexpr int samplesPerFrame = 1024;

    // The unbent axis: width px for 29 seconds, the write head at the right edge.
    ViewMap plainViewMap (float width, double writePos, double sampleRate) noexcept;

    // A layer's axis. The lens's moment is drawn at fingerX when a grip finger holds the layer
    // (hasFinger), else where the plain axis puts it; either is kept inside 0 .. width - 2.
    ViewMap lensViewMap (float width, double writePos, double lag, double sampleRate,
                         const LensReading& lens, bool hasFinger, float fingerX) noexcept;

    // x of an absolute sample position on a map.
    float mapX (const ViewMap& map, double position) noexcept;

    // The end of frame i of a copy of `framesRead` frames whose newest ends before frame index
    // `nextFrameIndex` (frame k covers the samples up to 1024 (k + 1)). Signed: a copy taken early
    // in a run may reach before sample 0 without wrapping.
    double frameEndPosition (int i, int framesRead, std::uint64_t nextFrameIndex) noexcept;

    // Index of the first frame whose mapped x is at or right of x (framesRead when none is);
    // 0 when there are no frames.
    int frameIndexAtX (const ViewMap& map, int framesRead, std::uint64_t nextFrameIndex, float x) noexcept;

    // The frame drawn nearest to x, 0 .. framesRead - 1 (0 when there are no frames).
    int nearestFrameAtX (const ViewMap& map, int framesRead, std::uint64_t nextFrameIndex, float x) noexcept;
}
