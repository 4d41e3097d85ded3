// Enumerations and small value types of the writer's settings.
#pragma once

#include "cxx20.h"

#include <cstdint>
#include <initializer_list>

namespace pdf {

// A set of enumeration values, as the writer's options are spelled.
template <typename E>
class Set {
public:
    constexpr Set() = default;
    constexpr Set(std::initializer_list<E> items)
    {
        for (E e : items)
            bits_ |= Bit(e);
    }
    constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
    // Add and Remove return the set itself, so calls can be chained.
    constexpr Set& Add(E e)
    {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr Set& Remove(E e)
    {
        bits_ &= ~Bit(e);
        return *this;
    }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr std::uint32_t Bits() const { return bits_; }
    // Equality compares the bit masks, so order and duplicates in the initializer list do not
    // matter.
    friend constexpr bool operator==(Set a, Set b) { return a.bits_ == b.bits_; }

private:
    // Each enumerator maps to bit 1 << value, so enumerator values must stay below 32. For
    // example, Set<TViewerPreference>{vpFitWindow} has Bits() 8.
    static constexpr std::uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
    std::uint32_t bits_ = 0;
};

enum TCompressionType { ctNone, ctFlate };

enum TPageLayout { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };

enum TPageMode { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen };

// Enumerators number from 0 in order, so a later version compares greater; for example, v20 is
// above v16.
enum TPDFVersion { v13, v14, v15, v16, v20 };

enum TViewerPreference { vpHideToolBar, vpHideMenuBar, vpHideWindowUI, vpFitWindow, vpCenterWindow };
using TViewerPreferences = Set<TViewerPreference>;

struct TPoint {
    double x = 0;
    double y = 0;
};

}  // namespace pdf
