#pragma once

#include "processor/PresetManager.h"

namespace gloam
{
    // The 37 factory presets in their fixed order: name, embedded XML text, the text's size in
    // bytes and the top-level folder they belong in (null for the root).
    const core::FactoryPresetTable& factoryPresetTable();
}
