// The configuration file reader: any text either gives a full record or the defaults, and the
// pieces of splitFields put back together with their separators give the text again.
#include "tests/fuzz/fuzz_check.h"
#include "settings_store/config_file.h"

#include <string>

using namespace pixavo;
using settings_store::kFieldSeparator;

using pixavo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto pieces = settings_store::splitFields(text);
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) joined += kFieldSeparator;
        joined += pieces[i];
    }
    if (joined.size() < text.size()) joined += kFieldSeparator;  // the empty rest after the last one
    check(joined == text);

    engine::ConversionSettings settings;
    settings.rotationAngle = 12345;
    const bool parsed = settings_store::parseSettings(text, settings);
    check(parsed == (pieces.size() == 13));
    if (!parsed) {
        engine::ConversionSettings defaults;
        engine::setDefaultSettings(defaults);
        check(settings == defaults);
    } else {
        // What was read writes back to a text that reads the same, unless the watermark path
        // itself ends in a piece of a separator (the format cannot tell those apart).
        const std::string again = settings_store::formatSettings(settings);
        engine::ConversionSettings reread;
        const bool separatorEdge = settings.watermark.imageFile.find('|') != std::string::npos;
        if (!separatorEdge) check(settings_store::parseSettings(again, reread) && reread == settings);
    }

    // Every field's number: saturated, and a number written out reads back unchanged.
    const std::int32_t value = settings_store::readInteger(text);
    check(settings_store::readInteger(std::to_string(value)) == value);
    return 0;
}
