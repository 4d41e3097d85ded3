// Font files: the table directory, the Unicode form's reader and a subset.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/core/errors.h"
#include "pdf/fonts/subset.h"
#include "pdf/fonts/truetype.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        pdf::TFontFile font = pdf::TFontFile::FromBytes(std::string(reinterpret_cast<const char*>(data), size));
        const std::uint16_t codes[] = {0x20, 0x41, 0x61, 0xE9};
        std::string out;
        pdf::MakeFontSubset(font, "Fuzz", 0, out, codes);
        pdf::TTTFData ttf(font, "Fuzz", 0, true);
        ttf.UseChar(0x41);
        std::string program;
        ttf.WriteFontProgram(program);
    } catch (const pdf::Error&) {
    } catch (const pdf::TPDFException&) {
    }
    return 0;
}
