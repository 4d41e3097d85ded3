// What a conversion is told beyond its paths: one value handed to each
// conversion, so that conversions with different options can run side by
// side (a batch, a service) without sharing any state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "office/maker.h"
#include "pdf/doc/protection.h"
#include "pdf/images/images.h"

namespace office {

// Where the picture mark goes on each page.
enum class TLogoPosition { lpTopLeft, lpTopRight, lpBottomLeft, lpBottomRight, lpCentre };

// How the marks reach the page: written as PDF text and graphics over the
// page pictures, or drawn into the pictures themselves, where editing the
// PDF cannot take them off.
enum class TMarkMode { mmPdf, mmPicture };

// The publisher's marks. Every text may be empty, and then it is not drawn.
struct TMarks {
    // The rotated line over each page.
    std::string stamp = ContactEmail;
    bool stampRandomColours = true;
    std::uint32_t stampColour = 0xFF0000;  // 0xRRGGBB, when not random
    // The footer's web address: the text shown and the link's target (the
    // text itself when the target is empty).
    std::string linkText = WebAddress;
    std::string linkUrl = WebAddress;
    // The footer's contact line.
    std::string footer = ContactLine;
    // The footer's page numbers.
    bool pageNumbers = true;
    // Lines drawn on Word page pictures, at most two.
    std::vector<std::string> pageLines = {std::string(AdvertText) + ContactEmail, ChatIdText};
    // A PNG drawn on every page, with its transparency.
    std::string logo;
    TLogoPosition logoPosition = TLogoPosition::lpBottomRight;
    int logoOpacity = 50;  // percent
    TMarkMode mode = TMarkMode::mmPdf;

    // None at all: no stamp, footer, page number, line or logo.
    static TMarks None();
    bool Empty() const;
    // The built-in stamp and footer texts: they keep their old rules (no
    // footer on a document's first page, no stamp on a presentation of one
    // page); the user's own go on every page.
    bool BuiltInStamp() const;
    bool BuiltInFooter() const;
};

inline constexpr int kMaxPageLines = 2;
// Longer mark texts are cut, with an ellipsis.
inline constexpr std::size_t kMaxMarkChars = 200;

// The pages (or slides) a conversion takes, 1-based. Empty: the first
// PageLimit, as always; all: every one.
struct TPageRange {
    std::vector<std::pair<int, int>> spans;  // [first, last]; last 0: to the end
    bool all = false;
    bool Default() const { return !all && spans.empty(); }
};

// Parses "1-3,7", "5-", "all"; throws pdf::Error saying what is wrong.
TPageRange ParsePageRange(const std::string& text);

// The page numbers of range within a document of count pages, in order, no
// page twice; the default is the first limit pages. Throws pdf::Error when
// the range asks for a page the document does not have.
std::vector<int> SelectPages(const TPageRange& range, int count, int limit);

// The PDF's properties; an empty title is the document's own title, or its
// file name when it has none.
struct TDocumentProperties {
    std::string title;
    std::string author;
    std::string subject;
};

// A colour as RRGGBB in hexadecimal ("#" before it allowed); pdf::Error
// otherwise.
std::uint32_t ParseColour(const std::string& text);

// The marks and properties kept in the settings file, by the names of the
// marks dialog's fields ("edtstamp" -> its text, ...); names not given keep
// their values. Throws pdf::Error for a value that is no value of its field.
void ApplyMarkSettings(const std::map<std::string, std::string>& entries, TMarks& marks,
                       TDocumentProperties& properties);

// How page pictures go into the PDF: as layers (text and line art as
// one-bit masks at 300 dpi over a small background picture: sharp and
// small), or as one JPEG of the page at the chosen quality.
enum class TPageEncoding { peLayered, peJpeg };

// Resolution page pictures are drawn at for the layered encoding.
inline constexpr int kLayeredDpi = 300;

struct TConversionOptions {
    std::string password;  // opens password-protected inputs
    int dpi = 0;           // resolution of page and slide pictures; 0 keeps the default
    int quality = 100;     // JPEG quality of the page pictures (layered: of their background), 1-100
    TPageEncoding encoding = TPageEncoding::peLayered;
    // How the layers' masks are coded: JBIG2 with symbols shared across the
    // document (small), or Group 4 for readers older than PDF 1.4.
    pdf::TMaskCoding maskCoding = pdf::TMaskCoding::mcJBIG2;
    TPageRange pages;
    TMarks marks;
    TDocumentProperties properties;
    pdf::TProtection protection;  // of the PDF written
};

}  // namespace office
