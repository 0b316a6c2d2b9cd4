/*
 * Keeps a fixed HUD palette, the built-in themes and the one theme that is current. loadTheme
 * picks a theme from a switch or the stored file and returns it without making it current; apply
 * does that, copying it into the shared storage behind currentTheme() and setting the text and
 * accent entries of HudColours. save stores just the theme's name, so its colours come from the
 * built-in table again on the next load.
 */
#include "ui/shell/Theme.h"

#include "platform/Environment.h"
#include "platform/UserFile.h"
#include "platform/UserFolders.h"
#include "processor/XmlText.h"


namespace core::HudTheme
{
    // Themes do not change these. apply compares a theme's text and accent with ink and accent to
    // see whether the fixed variants below fit it.
    const juce::Colour background (argb::background);
    const juce::Colour ink (argb::ink);
    const juce::Colour amber (argb::amber);
    const juce::Colour accent (argb::accent);
    const juce::Colour inkDim (argb::inkDim);
    const juce::Colour inkFaint (argb::inkFaint);
    const juce::Colour inkGhost (argb::inkGhost);
    const juce::Colour accentWash (argb::accentWash);
}

namespace gloam
{
    namespace HudColours
    {
        // Start-up values from the literals, so nothing depends on the order in which this
        // file's and the palette's statics are built.
        juce::Colour text (core::HudTheme::argb::ink);
        juce::Colour textDim (core::HudTheme::argb::inkDim);
        juce::Colour textFaint (core::HudTheme::argb::inkFaint);
        juce::Colour textGhost (core::HudTheme::argb::inkGhost);
        juce::Colour accent (core::HudTheme::argb::accent);
        juce::Colour accentWash (core::HudTheme::argb::accentWash);
        juce::Colour amber (core::HudTheme::argb::amber);
    }

    namespace
    {
        using C = juce::Colour;

        // The theme file holds one short element; anything much larger is not ours.
        constexpr juce::int64 maxThemeFileBytes = 16 * 1024;

        Theme& currentThemeStorage()
        {
            // Built on first use, so currentTheme() already gives the default theme before any
            // apply.
            static Theme current = defaultTheme();
            return current;
        }

        // Each caller returns entry 0 of the built-in themes right after this, which is the theme
        // the message names.
        void logUnreadable (const juce::File& file, const juce::String& reason)
        {
            juce::Logger::writeToLog ("Theme: " + file.getFullPathName() + " was not used (" + reason
                                      + "); the " + juce::String (defaultTheme().name) + " theme is used");
        }

        // The file's text when it is a small UTF-8 text file, else an empty string and the reason.
        juce::String readSmallTextFile (const juce::File& file, juce::String& problem)
        {
            // problem is written only on failure, so it must be empty on entry: loadTheme tells
            // success by it, not by the text.
            juce::MemoryBlock bytes;

            if (const auto read = platform::readUserFile (file, maxThemeFileBytes, bytes); read.failed())
            {
                problem = read.getErrorMessage();
                return {};
            }

            const auto* data = static_cast<const char*> (bytes.getData());
            const auto size = bytes.getSize();

            if (size == 0)
            {
                problem = "it is empty";
                return {};
            }

            // Checked on the raw bytes, before the conversion to a string that expects valid
            // UTF-8.
            if (! core::isWellFormedUtf8 (data, size))
            {
                problem = "it is not a UTF-8 text file";
                return {};
            }

            // A hand-edited file may start with a byte-order mark, which the parser does not expect.
            const size_t skip = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;
            return juce::String::fromUTF8 (data + skip, (int) (size - skip));
        }
    }

    //==============================================================================
    Theme Theme::make (const char* name, C background, C text, C accent, C wind, C rain, C insects,
                       C water, C horizon, C touch, C air, C day, C skyNight, C skyDay, C skyGround)
    {
        // The caller gives fourteen colours; the other eight are mixed from them, so a theme in
        // the table needs no entries for surfaces or dim and light variants.
        Theme t;
        t.name = name;
        t.background = background;
        t.text = text;
        t.accent = accent;
        t.wind = wind;
        t.rain = rain;
        t.insects = insects;
        t.water = water;
        t.horizon = horizon;
        t.touch = touch;
        t.air = air;
        t.day = day;
        t.skyNight = skyNight;
        t.skyDay = skyDay;
        t.skyGround = skyGround;

        const C white (0xffffffff);

        // interpolatedWith moves the given share of the way to the other colour, so surfaces stay
        // close to the background with a hint of the wind. Background 0 with text 236 and wind
        // 208, as in Mono, gives a panel of about 10 of 255. track needs the finished panel, as it
        // lies 40 % of the way there.
        t.panel = background.interpolatedWith (text, 0.025f).interpolatedWith (wind, 0.02f);
        t.track = background.interpolatedWith (t.panel, 0.4f);
        t.raised = background.interpolatedWith (text, 0.045f).interpolatedWith (wind, 0.02f);

        float hue = 0.0f, saturation = 0.0f, brightness = 0.0f;
        background.getHSB (hue, saturation, brightness);
        t.shade = C (hue, saturation, juce::jmin (1.0f, brightness * 0.4f), background.getAlpha());

        // Dim variants go towards the background, light ones towards white. windDim keeps only
        // about a fifth of the wind colour.
        t.windDim = wind.interpolatedWith (background, 0.78f);
        t.insectsLight = insects.interpolatedWith (white, 0.25f);
        t.insectsDim = insects.interpolatedWith (background, 0.55f);
        t.windLight = wind.interpolatedWith (white, 0.35f);
        return t;
    }

    void Theme::apply() const
    {
        // Replaces the contents of the shared storage, so references from currentTheme() see the
        // new theme at once. Nothing is repainted here; that is up to the caller.
        currentThemeStorage() = *this;

        HudColours::text = text;

        if (text == core::HudTheme::ink)
        {
            // The fixed palette's variants are a step off the ink itself; keep them exactly.
            HudColours::textDim = core::HudTheme::inkDim;
            HudColours::textFaint = core::HudTheme::inkFaint;
            HudColours::textGhost = core::HudTheme::inkGhost;
        }
        else
        {
            // The text colour at about 55, 22 and 8 % opacity: 0x8c, for example, is 140 of 255.
            HudColours::textDim = text.withAlpha ((juce::uint8) 0x8c);
            HudColours::textFaint = text.withAlpha ((juce::uint8) 0x38);
            HudColours::textGhost = text.withAlpha ((juce::uint8) 0x14);
        }

        HudColours::accent = accent;
        HudColours::accentWash = accent == core::HudTheme::accent ? core::HudTheme::accentWash
                                                                  : accent.withAlpha ((juce::uint8) 0x2e);
    }

    void Theme::save() const
    {
        juce::XmlElement xml ("GloamwoodTheme");
        // Only the name is written, so loadTheme could not find a theme again that is not in the
        // built-in table.
        xml.setAttribute ("name", juce::String::fromUTF8 (name));

        const auto file = themeFilePath();
        file.getParentDirectory().createDirectory();

        // The theme stays applied either way; a machine that cannot keep it only forgets it.
        if (! xml.writeTo (file))
            juce::Logger::writeToLog ("Theme: could not write " + file.getFullPathName());
    }

    bool Theme::matches (const Theme& o) const
    {
        // The name and seven colours are not compared: track, raised, shade, windDim, windLight,
        // insectsLight and insectsDim. For themes from make these follow from the others. A new
        // independent colour must be added here, or themes differing only in it count as equal.
        return background == o.background && panel == o.panel && text == o.text && accent == o.accent
            && wind == o.wind && rain == o.rain && insects == o.insects && water == o.water
            && horizon == o.horizon && touch == o.touch && air == o.air && day == o.day
            && skyNight == o.skyNight && skyDay == o.skyDay && skyGround == o.skyGround;
    }

    //==============================================================================
    Theme defaultTheme()
    {
        // The colours that make would derive are set by hand here, so a new colour field needs a
        // line in both places. Text and accent come from the HUD literals, which makes apply keep
        // the fixed palette's variants for this theme.
        Theme t;
        t.name = "Gloamwood";
        t.background = C (0xff060b0c);
        t.panel = C (0xff0a1214);
        t.track = C (0xff071012);
        t.raised = C (0xff0d181b);
        t.shade = C (0xff020608);
        t.text = C (core::HudTheme::argb::ink);
        t.accent = C (core::HudTheme::argb::accent);
        t.wind = C (0xff5fd8cf);
        t.windDim = C (0xff123a38);
        t.rain = C (0xffbfe0ff);
        t.insects = C (0xffffc95e);
        t.insectsLight = C (0xffffd97e);
        t.insectsDim = C (0xff7a5a20);
        t.water = C (0xff8fe8a0);
        t.horizon = C (0xffb9a8e0);
        t.touch = C (0xffe8d2b0);
        t.air = C (0xffd8cfe8);
        t.day = C (core::HudTheme::argb::amber);
        t.skyNight = C (0xff071018);
        t.skyDay = C (0xff0a1512);
        t.skyGround = C (0xff040809);
        t.windLight = C (0xff9ff0e8);
        return t;
    }

    const Theme* builtInThemes()
    {
        // Built once and kept for the life of the program, so pointers into it stay valid. The
        // default must stay first, as loadTheme falls back to entry 0. The names are what save
        // stores: after renaming one, files with the old name lead to the default.
        static const Theme themes[numBuiltInThemes] = {
            defaultTheme(),
            //          name      background        text              accent            wind              rain              insects           water             horizon           touch             air               day               skyNight          skyDay            skyGround
            Theme::make ("Dusk",   C (0xff0c0812), C (0xffece4ee), C (0xffff9ad5), C (0xffff8fb4), C (0xffc8b8ff), C (0xffffcf6e), C (0xff7fd6d0), C (0xffff9f6e), C (0xfff0d2c0), C (0xffe0cfe8), C (0xffffb86f), C (0xff0f0a1e), C (0xff241430), C (0xff080510)),
            Theme::make ("Desert", C (0xff0e0a06), C (0xffeee4d4), C (0xffffb35c), C (0xfff2c48d), C (0xffa8c8e8), C (0xffff8a4d), C (0xff6fd0b8), C (0xffd98ab0), C (0xfff0dcc0), C (0xffe8d8c0), C (0xffffc070), C (0xff120c08), C (0xff261808), C (0xff0a0704)),
            Theme::make ("Frost",  C (0xff05090e), C (0xffe6eef4), C (0xff9fd8ff), C (0xffbfe8ff), C (0xffe8f4ff), C (0xffffe08a), C (0xff7ad0e8), C (0xffb8c4ff), C (0xffe8e0d8), C (0xffd8e0f0), C (0xffffd8a0), C (0xff060c1a), C (0xff0e1a2a), C (0xff04070c)),
            Theme::make ("Moss",   C (0xff060a05), C (0xffe6ecdc), C (0xffa8e86f), C (0xff8fd86f), C (0xffb8d8c8), C (0xfff2d65e), C (0xff5fc8a8), C (0xffc8a8d8), C (0xffe0d8b0), C (0xffd0dcc0), C (0xffe8c870), C (0xff06100a), C (0xff0e1c0c), C (0xff040803)),
            Theme::make ("Mono",   C (0xff000000), C (0xffececec), C (0xffffffff), C (0xffd0d0d0), C (0xfff0f0f0), C (0xffb0b0b0), C (0xff909090), C (0xffc0c0c0), C (0xffe0e0e0), C (0xffa8a8a8), C (0xffc8c8c8), C (0xff080808), C (0xff101010), C (0xff030303)),
        };

        return themes;
    }

    const Theme* findBuiltInTheme (const juce::String& name)
    {
        const auto* themes = builtInThemes();

        // The comparison is exact and case-sensitive: "Dusk" is found, while "dusk" or an empty
        // name gives null.
        for (int i = 0; i < numBuiltInThemes; ++i)
            if (name == juce::String::fromUTF8 (themes[i].name))
                return themes + i;

        return nullptr;
    }

    const Theme& currentTheme()
    {
        // A reference to the live storage: the next apply changes what it shows, so copy it to
        // keep a theme.
        return currentThemeStorage();
    }

    juce::File themeFilePath()
    {
        return platform::productFolder().getChildFile ("theme.xml");
    }

    Theme loadTheme()
    {
        // Sources are tried in order: this switch, the freeze switch, then the file. A value that
        // names no built-in theme is passed over without a log entry, and a frozen run still obeys
        // this switch because it is tested first.
        if (const auto* chosen = findBuiltInTheme (platform::readSwitch ("QX_GLOAMWOOD_THEME")))
            return *chosen;

        if (platform::isSwitchOn ("QX_UITEST_FREEZE"))
            return builtInThemes()[0];

        const auto file = themeFilePath();

        // No file is the usual first start: nothing to report.
        if (! file.existsAsFile())
            return builtInThemes()[0];

        juce::String problem;
        const auto text = readSmallTextFile (file, problem);

        if (problem.isNotEmpty())
        {
            logUnreadable (file, problem);
            return builtInThemes()[0];
        }

        juce::String parseError;
        const auto xml = core::parseCompleteXml (text, parseError);

        if (xml == nullptr)
        {
            logUnreadable (file, "not XML: " + parseError);
            return builtInThemes()[0];
        }

        if (xml->getTagName() != "GloamwoodTheme")
        {
            logUnreadable (file, "its root element is " + xml->getTagName() + ", not GloamwoodTheme");
            return builtInThemes()[0];
        }

        // A missing attribute reads as an empty string, which matches no theme and gets its own
        // message below.
        const auto name = xml->getStringAttribute ("name");

        if (const auto* stored = findBuiltInTheme (name))
            return *stored;

        logUnreadable (file, name.isEmpty() ? juce::String ("it names no theme")
                                            : "no built-in theme is called \"" + name + "\"");
        return builtInThemes()[0];
    }
}
