/*
 * GLSL source text for the passes that paint the sky. The full-screen vertex stage feeds vUv to
 * the sky, blur and composite fragments, while the sprite vertex stage feeds the sprite fragment
 * its colour. Scene positions count from the top, 0 to 1, but OpenGL counts y upwards, so the sky
 * and sprite stages each flip y themselves. The uniform, input and location names are the
 * interface to the C++ side and have to change together with it.
 */
#include "ui/world/SkyShaders.h"

// GLSL's smoothstep is undefined when its first edge is not below the second: a fade from 1 at
// the centre to 0 at the rim is written as 1 - smoothstep with ordered edges (the same curve).

namespace gloam::sky_shaders
{
    // Vertices 0, 1 and 2 give v = (0, 0), (2, 0) and (0, 2), so the corners land at (-1, -1), (3,
    // -1) and (-1, 3). Clipping leaves exactly the viewport, with no diagonal seam. The draw must
    // be three vertices starting at index 0.
    const char* const fullScreenVertex = R"(
out vec2 vUv;

void main()
{
    vec2 v = vec2 (float ((gl_VertexID << 1) & 2), float (gl_VertexID & 2));
    vUv = v;
    gl_Position = vec4 (v * 2.0 - 1.0, 0.0, 1.0);
}
)";

    // Layers are added one on another without a clamp. A star needs a cell hash above 0.975, about
    // one cell in forty, and its brightness falls to zero at the same night and height limits that
    // the if tests, so no edge shows. Horizontal distances are multiplied by the aspect to keep
    // the sun or moon round, which needs a non-zero uRes.y. The fog banks peak at 0.40 and 0.83 of
    // the height.
    const char* const skyFragment = R"(
in vec2 vUv;
out vec4 frag;

uniform vec2 uRes;
uniform float uDay;
uniform float uGust;
uniform float uTilt;
uniform float uFogDensity;
uniform float uFogPhase;
uniform float uHorizonY;
uniform float uThunderLight;
uniform float uTime;
uniform vec4 uCel;
uniform vec3 uInk;
uniform vec3 uSkyNight;
uniform vec3 uSkyDay;
uniform vec3 uSkyGround;

float hash (vec2 p)
{
    return fract (sin (dot (p, vec2 (127.1, 311.7))) * 43758.5453);
}

float noise (vec2 p)
{
    vec2 i = floor (p);
    vec2 f = fract (p);
    vec2 u = f * f * (3.0 - 2.0 * f);
    float a = hash (i);
    float b = hash (i + vec2 (1.0, 0.0));
    float c = hash (i + vec2 (0.0, 1.0));
    float d = hash (i + vec2 (1.0, 1.0));
    return mix (mix (a, b, u.x), mix (c, d, u.x), u.y);
}

float fbm (vec2 p)
{
    float sum = 0.0;
    float a = 0.5;
    for (int octave = 0; octave < 4; ++octave)
    {
        sum += a * noise (p);
        a *= 0.5;
        p *= 2.03;
    }
    return sum;
}

void main()
{
    float yTop = 1.0 - vUv.y;
    float aspect = uRes.x / uRes.y;

    vec3 col = mix (mix (uSkyNight, uSkyDay, uDay), uSkyGround, yTop);

    float night = 1.0 - uDay;
    if (night > 0.15 && yTop < 0.65)
    {
        vec2 sp = vec2 (vUv.x * 90.0 * aspect / 1.6, yTop * 42.0);
        float hs = hash (floor (sp));
        if (hs > 0.975)
        {
            float d = length (fract (sp) - 0.5);
            float tw = 0.6 + 0.4 * sin (uTime * 1.3 + hs * 41.0);
            col += vec3 (0.9, 0.95, 1.0) * (1.0 - smoothstep (0.0, 0.32, d)) * (night - 0.15) * 0.7 * tw * (1.0 - yTop / 0.65);
        }
    }

    float cd = distance (vec2 (vUv.x * aspect, yTop), vec2 (uCel.x * aspect, uCel.y));
    vec3 ink = mix (vec3 (0.81, 0.85, 0.92), vec3 (1.0, 0.94, 0.78), uCel.w);
    col += ink * (exp (-cd * 60.0) * 0.55 + exp (-cd * 7.0) * 0.10) * uCel.z;

    col += uInk * exp (-abs (yTop - uHorizonY) * 6.0) * (0.10 + 0.12 * uGust);

    float f1 = fbm (vec2 (vUv.x * 3.0 * aspect + uFogPhase * 0.020, yTop * 4.0)) * uFogDensity;
    float b1 = (yTop - 0.40) * 2.2;
    col += vec3 (0.42, 0.55, 0.62) * f1 * exp (-b1 * b1) * 0.20;

    float f2 = fbm (vec2 (vUv.x * 4.2 * aspect + uFogPhase * 0.034 + 13.7, yTop * 6.0)) * uFogDensity;
    float b2 = (yTop - 0.83) * 3.0;
    col += vec3 (0.58, 0.72, 0.68) * f2 * exp (-b2 * b2) * 0.13;

    col += vec3 (0.86, 0.91, 1.0) * uThunderLight;

    frag = vec4 (col, 1.0);
}
)";

    // The three locations follow SkySprite's field order at offsets 0, 8 and 12. A point never
    // shrinks below one pixel, so tiny particles stay visible.
    const char* const spriteVertex = R"(
layout (location = 0) in vec2 aPos;
layout (location = 1) in float aSize;
layout (location = 2) in vec4 aCol;

uniform float uSizeScale;

out vec4 vCol;

void main()
{
    vCol = aCol;
    gl_PointSize = max (1.0, aSize * uSizeScale);
    gl_Position = vec4 (aPos.x * 2.0 - 1.0, 1.0 - aPos.y * 2.0, 0.0, 1.0);
}
)";

    // The fade reaches zero at 0.5, the edge of the point's square, so its corners stay clear.
    // Only alpha is faded: the colour leaves here not premultiplied.
    const char* const spriteFragment = R"(
in vec4 vCol;
out vec4 frag;

void main()
{
    float d = length (gl_PointCoord - 0.5);
    float k = 1.0 - smoothstep (0.05, 0.5, d);
    frag = vec4 (vCol.rgb, vCol.a * k);
}
)";

    // The weights add up to almost exactly 1 (0.227027 + 2 x 0.386485), so blurring keeps the
    // overall brightness. uDir is one tap's step in texture coordinates, along one axis for each
    // pass.
    const char* const blurFragment = R"(
in vec2 vUv;
out vec4 frag;

uniform sampler2D uTex;
uniform vec2 uDir;

void main()
{
    const float w0 = 0.227027;
    const float w1 = 0.194594;
    const float w2 = 0.121621;
    const float w3 = 0.054054;
    const float w4 = 0.016216;

    vec4 c = texture (uTex, vUv) * w0;
    c += (texture (uTex, vUv + uDir * 1.0) + texture (uTex, vUv - uDir * 1.0)) * w1;
    c += (texture (uTex, vUv + uDir * 2.0) + texture (uTex, vUv - uDir * 2.0)) * w2;
    c += (texture (uTex, vUv + uDir * 3.0) + texture (uTex, vUv - uDir * 3.0)) * w3;
    c += (texture (uTex, vUv + uDir * 4.0) + texture (uTex, vUv - uDir * 4.0)) * w4;
    frag = c;
}
)";

    // Scales all four channels alike, alpha included.
    const char* const compositeFragment = R"(
in vec2 vUv;
out vec4 frag;

uniform sampler2D uTex;
uniform float uStrength;

void main()
{
    frag = texture (uTex, vUv) * uStrength;
}
)";
}
