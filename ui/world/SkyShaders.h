#pragma once

// The OpenGL sky's shader stages, without their version line (the renderer puts
// "#version 330 core" in front of each).
namespace gloam::sky_shaders
{
    // One triangle that covers the viewport, built from the vertex index alone; vUv runs 0..1
    // over the viewport, y up.
    extern const char* const fullScreenVertex;

    // Sky gradient, stars, sun or moon, the glow behind the wind, two fog banks, thunder light.
    extern const char* const skyFragment;

    // Particles as soft round points.
    extern const char* const spriteVertex;
    extern const char* const spriteFragment;

    // One axis of a nine-tap Gaussian blur, and the blurred glow added to the picture.
    extern const char* const blurFragment;
    extern const char* const compositeFragment;
}
