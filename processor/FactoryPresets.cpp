/*
 * Holds the list of presets built into the binary and hands it out by reference. Each row ties a
 * display name to an embedded XML text, its size in bytes and a folder name, where null stands for
 * the root. The rows refer to the embedded data, so no file is read here.
 */
#include "processor/FactoryPresets.h"

#include "FactoryPresetData.h"

namespace gloam
{
    // The order of the rows is part of the contract, with each folder's rows kept together.
    // Counting from 0, the root presets take 0 to 10, DEEP 11 to 16, CAVE 17 to 21, HEARTH 22 to
    // 26, ICE 27 to 31 and RADIO 32 to 36. A row inserted in the middle shifts the position of all
    // that follow. The data and size in a row must come from the same resource, as OPENMOOR_xml
    // goes with OPENMOOR_xmlSize.
    const core::FactoryPresetTable& factoryPresetTable()
    {
        using namespace FactoryPresetData;

        // Filled on first use, once per process; a function-local static is thread-safe.
        static const core::FactoryPresetTable table {
            { "Init", Init_xml, Init_xmlSize, nullptr },
            { "OPEN MOOR", OPENMOOR_xml, OPENMOOR_xmlSize, nullptr },
            { "PINE RIDGE", PINERIDGE_xml, PINERIDGE_xmlSize, nullptr },
            { "SQUALL LINE", SQUALLLINE_xml, SQUALLLINE_xmlSize, nullptr },
            { "DRY LIGHTNING", DRYLIGHTNING_xml, DRYLIGHTNING_xmlSize, nullptr },
            { "SOFT RAIN", SOFTRAIN_xml, SOFTRAIN_xmlSize, nullptr },
            { "CRICKET HOUR", CRICKETHOUR_xml, CRICKETHOUR_xmlSize, nullptr },
            { "SPRING BROOK", SPRINGBROOK_xml, SPRINGBROOK_xmlSize, nullptr },
            { "LEVEL CROSSING", LEVELCROSSING_xml, LEVELCROSSING_xmlSize, nullptr },
            { "STILL POND", STILLPOND_xml, STILLPOND_xmlSize, nullptr },
            { "HEAT HAZE", HEATHAZE_xml, HEATHAZE_xmlSize, nullptr },
            { "KELP FOREST", KELPFOREST_xml, KELPFOREST_xmlSize, "DEEP" },
            { "THE TRENCH", THETRENCH_xml, THETRENCH_xmlSize, "DEEP" },
            { "OPEN OCEAN", OPENOCEAN_xml, OPENOCEAN_xmlSize, "DEEP" },
            { "HARBOUR", HARBOUR_xml, HARBOUR_xmlSize, "DEEP" },
            { "BUBBLE CURTAIN", BUBBLECURTAIN_xml, BUBBLECURTAIN_xmlSize, "DEEP" },
            { "REEF", REEF_xml, REEF_xmlSize, "DEEP" },
            { "DRIPSTONE", DRIPSTONE_xml, DRIPSTONE_xmlSize, "CAVE" },
            { "BAT COLONY", BATCOLONY_xml, BATCOLONY_xmlSize, "CAVE" },
            { "UNDERGROUND RIVER", UNDERGROUNDRIVER_xml, UNDERGROUNDRIVER_xmlSize, "CAVE" },
            { "THE PASSAGE", THEPASSAGE_xml, THEPASSAGE_xmlSize, "CAVE" },
            { "DEEP TIME", DEEPTIME_xml, DEEPTIME_xmlSize, "CAVE" },
            { "FIRESIDE", FIRESIDE_xml, FIRESIDE_xmlSize, "HEARTH" },
            { "EMBER GLOW", EMBERGLOW_xml, EMBERGLOW_xmlSize, "HEARTH" },
            { "STORM OUTSIDE", STORMOUTSIDE_xml, STORMOUTSIDE_xmlSize, "HEARTH" },
            { "KETTLE ON", KETTLEON_xml, KETTLEON_xmlSize, "HEARTH" },
            { "BLAZE", BLAZE_xml, BLAZE_xmlSize, "HEARTH" },
            { "FROZEN LAKE", FROZENLAKE_xml, FROZENLAKE_xmlSize, "ICE" },
            { "WOLF NIGHT", WOLFNIGHT_xml, WOLFNIGHT_xmlSize, "ICE" },
            { "WHITEOUT", WHITEOUT_xml, WHITEOUT_xmlSize, "ICE" },
            { "ICICLES", ICICLES_xml, ICICLES_xmlSize, "ICE" },
            { "ICE SHEET", ICESHEET_xml, ICESHEET_xmlSize, "ICE" },
            { "NATURAL RADIO", NATURALRADIO_xml, NATURALRADIO_xmlSize, "RADIO" },
            { "DAWN CHORUS", DAWNCHORUS_xml, DAWNCHORUS_xmlSize, "RADIO" },
            { "NUMBERS STATION", NUMBERSSTATION_xml, NUMBERSSTATION_xmlSize, "RADIO" },
            { "SHORTWAVE", SHORTWAVE_xml, SHORTWAVE_xmlSize, "RADIO" },
            { "SATELLITE PASS", SATELLITEPASS_xml, SATELLITEPASS_xmlSize, "RADIO" },
        };

        // The table is static, so the reference stays good after the call and every caller sees
        // the same const object.
        return table;
    }
}
