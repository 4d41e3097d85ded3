// The metafile translator as the rest of the writer sees it: reading the
// header of an enhanced metafile, and translating one onto a page as vector
// content. Everything else under pdf/emf/ is the translator's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/emf/reader.h"

namespace pdf {
class TPDFPage;
}  // namespace pdf

namespace pdf::emf {

// What the header of a metafile says, for callers that place it.
struct TEMFInfo {
    TEMFHeader header;
    double widthPoints = 0;   // the frame, in points
    double heightPoints = 0;
};

// Reads the header of metafile bytes or a file; throws pdf::Error when they
// are not an enhanced metafile (a Windows metafile included).
TEMFInfo ReadEMFInfo(const std::uint8_t* data, std::size_t size);
TEMFInfo ReadEMFInfoFromFile(const std::string& fileName);
std::vector<std::uint8_t> ReadEMFFile(const std::string& fileName);

// What one translation did: records played, and records skipped because
// they were malformed, failed, or went over a bound.
struct TEMFStats {
    std::uint64_t played = 0;
    std::uint64_t skipped = 0;
    TEMFStats& operator+=(const TEMFStats& o)
    {
        played += o.played;
        skipped += o.skipped;
        return *this;
    }
};

// True when the metafile's picture is empty at the page's scale (nothing
// to translate).
bool PictureIsEmpty(TPDFPage& page, const std::uint8_t* data, std::size_t size);

// Plays the metafile onto the page at its own size from the page's corner,
// appending the page's operations (device units).
TEMFStats TranslateMetafile(TPDFPage& page, const std::uint8_t* data, std::size_t size);

}  // namespace pdf::emf
