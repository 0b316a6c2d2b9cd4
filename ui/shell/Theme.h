#pragma once

#include <juce_graphics/juce_graphics.h>

//==============================================================================
// The fixed HUD palette: it never follows the theme. Dialogs, popup menus, the preset slot and
// drawer and the scale strip paint with it.
namespace core::HudTheme
{
    // The same colours as plain 32-bit ARGB literals. Anything that needs a colour while the
    // program is still starting up (other files' statics) takes these, never the Colour objects
    // below, whose construction order against another file's statics is unspecified.
    namespace argb
    {
        constexpr juce::uint32 background = 0xff000000;
        constexpr juce::uint32 ink        = 0xffe8e4da;
        constexpr juce::uint32 amber      = 0xffe8b86f;
        constexpr juce::uint32 accent     = 0xff6fe3d6;

        // Ink at 0.55, 0.22 and 0.08 and the accent at 0.18 opacity. The ink variants are one
        // step darker in green and blue than the ink itself, and stay exactly so.
        constexpr juce::uint32 inkDim     = 0x8ce8e3d9;
        constexpr juce::uint32 inkFaint   = 0x38e8e3d9;
        constexpr juce::uint32 inkGhost   = 0x14e8e3d9;
        constexpr juce::uint32 accentWash = 0x2e6fe3d6;
    }

    extern const juce::Colour background;
    extern const juce::Colour ink;
    extern const juce::Colour amber;
    extern const juce::Colour accent;
    extern const juce::Colour inkDim;
    extern const juce::Colour inkFaint;
    extern const juce::Colour inkGhost;
    extern const juce::Colour accentWash;

    class LookAndFeel; // HudLookAndFeel.h
}

namespace gloam
{
    //==============================================================================
    // A named palette. Only built-in themes exist: they are saved and restored by name.
    struct Theme
    {
        const char* name = "";

        juce::Colour background;   // pages and windows
        juce::Colour panel;        // raised surfaces: rail cells, wire rows, the flyout
        juce::Colour track;        // unlit meter segments
        juce::Colour raised;       // the wire builder's ground
        juce::Colour shade;        // laid over the future side of the world view
        juce::Colour text;
        juce::Colour accent;       // selection and active states
        juce::Colour wind;         // also the world's daylight ink
        juce::Colour windDim;      // the world's night ink
        juce::Colour rain;
        juce::Colour insects;
        juce::Colour insectsLight;
        juce::Colour insectsDim;
        juce::Colour water;
        juce::Colour horizon;
        juce::Colour touch;
        juce::Colour air;          // the AIR cell and anything without a colour of its own
        juce::Colour day;
        juce::Colour skyNight;
        juce::Colour skyDay;
        juce::Colour skyGround;
        juce::Colour windLight;    // highlights: the NEW WORLD button, ripples

        // Builds a theme from its fourteen own colours; the other eight are mixed from them.
        static Theme make (const char* name,
                           juce::Colour background, juce::Colour text, juce::Colour accent,
                           juce::Colour wind, juce::Colour rain, juce::Colour insects,
                           juce::Colour water, juce::Colour horizon, juce::Colour touch,
                           juce::Colour air, juce::Colour day,
                           juce::Colour skyNight, juce::Colour skyDay, juce::Colour skyGround);

        // Makes this theme the current one and recomputes HudColours.
        void apply() const;

        // Writes this theme's name to the theme file.
        void save() const;

        // True when the fifteen colours that tell themes apart are equal; the name and the other
        // mixed colours are not compared.
        bool matches (const Theme& other) const;
    };

    constexpr int numBuiltInThemes = 6;

    Theme defaultTheme();

    // The six built-in themes, in their fixed order; the first is defaultTheme().
    const Theme* builtInThemes();

    // The built-in theme with exactly this name (case matters), or null.
    const Theme* findBuiltInTheme (const juce::String& name);

    // The process-wide current theme, read when painting. The default theme until apply().
    const Theme& currentTheme();

    // "theme.xml" in the product's per-user folder.
    juce::File themeFilePath();

    // The theme to start with: QX_GLOAMWOOD_THEME when it names a built-in theme, else the
    // default theme when QX_UITEST_FREEZE is set, else the theme file's choice. Never writes.
    Theme loadTheme();

    //==============================================================================
    // Seven process-wide colours that follow the current theme, for the top bar and the editor's
    // own look-and-feel. They hold the default theme's values until a theme is applied.
    namespace HudColours
    {
        extern juce::Colour text;
        extern juce::Colour textDim;
        extern juce::Colour textFaint;
        extern juce::Colour textGhost;
        extern juce::Colour accent;
        extern juce::Colour accentWash;
        extern juce::Colour amber;
    }
}
