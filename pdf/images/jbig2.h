// JBIG2 coding of one-bit masks, lossless, as /JBIG2Decode reads them: each
// mask an embedded page stream (page information and region segments, no
// file header, no end-of-page), the symbols the masks of a document share in
// dictionary segments of one /JBIG2Globals stream.
//
// A mask is cut into its 8-connected components; a component becomes a
// symbol, placed by a text region, unless it is large (rules, big shapes),
// and then it goes in a generic region. Symbols are shared only between
// bit-identical bitmaps: every mask decodes to exactly the bits it was made
// from, never to a look-alike. A text region refers to four dictionaries at
// most (several readers misread the longer list); symbols of other ones are
// coded again in the mask's own. A small mask is also coded whole, as one
// generic region, and keeps that when it is smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bitmap.h"

namespace pdf {

// The symbols of a document's JBIG2 masks, in the dictionary segments of
// its globals stream. Append-only while masks are added: a coded mask adds
// one segment with the symbols it needs that were not known yet, so symbol
// numbers of earlier masks never change. A mark taken before coding a group
// of masks lets a caller drop the group and everything it added.
class TJBIG2Store {
public:
    struct TMark {
        size_t symbols = 0;
        size_t dictionaries = 0;
        std::uint32_t nextSegment = 0;
        std::uint64_t serial = 0;
    };

    TJBIG2Store() = default;
    TJBIG2Store(const TJBIG2Store&) = delete;
    TJBIG2Store& operator=(const TJBIG2Store&) = delete;

    TMark Mark() const { return {symbols_.size(), dicts_.size(), nextSegment_, serial_}; }
    // Drops the symbols and segments added since the mark; masks coded since
    // then are refused when added. Throws pdf::Error when a mask already
    // added uses what would be dropped.
    void Rollback(const TMark& mark);
    // Forgets everything (a new document).
    void Clear();

    size_t SymbolCount() const { return symbols_.size(); }
    size_t DictionaryCount() const { return dicts_.size(); }
    // The globals stream: every dictionary segment in order.
    std::vector<std::uint8_t> Globals() const;
    size_t GlobalsBytes() const { return globalsBytes_; }

    // For the document: a mask of this store coded at `serial` and using
    // segments below `endSegment` is being added; refused (pdf::Error) when
    // a rollback dropped it, else what it uses can no longer be rolled back.
    void Commit(std::uint64_t serial, std::uint32_t endSegment);

public:
    struct Symbol {
        int width = 0, height = 0;
        std::uint64_t hash = 0;
        std::vector<std::uint8_t> bits;  // rows of (width + 7) / 8 bytes
    };

private:
    friend class TJBIG2MaskCoder;
    // Rollback without refusing the masks since the mark (none was given out).
    void Truncate(const TMark& mark);
    struct Dictionary {
        std::uint32_t segment = 0;
        size_t first = 0, count = 0;
        std::vector<std::uint8_t> bytes;  // the whole segment, header included
    };
    // Every stored copy of these exact bits (one per dictionary that has it).
    std::vector<std::uint32_t> FindSymbols(const Symbol& s) const;

    std::vector<Symbol> symbols_;
    std::vector<std::uint32_t> dictOf_;  // dictionary index of each symbol
    std::unordered_multimap<std::uint64_t, std::uint32_t> byHash_;
    std::vector<Dictionary> dicts_;
    size_t globalsBytes_ = 0;
    std::uint32_t nextSegment_ = 1;
    std::uint32_t committedSegments_ = 1;  // segments below this one are in use
    std::uint64_t serial_ = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dropped_;  // serials [from, to)
};

// One mask coded against a store.
struct TJBIG2Mask {
    int width = 0, height = 0;
    std::vector<std::uint8_t> page;  // the embedded page stream
    size_t newSymbolBytes = 0;       // what its new dictionary segment added to the globals
    bool usesGlobals = false;        // its text region refers to dictionary segments
    std::uint64_t serial = 0;
    std::uint32_t endSegment = 0;
    size_t symbolInstances = 0, newSymbols = 0;
};

// Codes a 1-bit bitmap (set bits, palette index 1, as JBIG2's 1) against
// the store, adding the symbols it introduces. Throws pdf::Error for an empty
// bitmap or one of another depth.
TJBIG2Mask EncodeJBIG2Mask(const TBitmap& oneBit, TJBIG2Store& store);

// A page stream of one generic region alone, with no symbols: for tests and
// for weighing what symbol coding saves.
std::vector<std::uint8_t> EncodeJBIG2Generic(const TBitmap& oneBit);

}  // namespace pdf
