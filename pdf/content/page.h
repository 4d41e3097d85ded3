// TPDFPage: one page of the document being generated. Drawing operations
// append content-stream lines; nothing reaches the file until WritePage.
// Callers give device units, origin top-left, y downwards; the page converts
// them to PDF user space.
#pragma once

#include "../core/cxx20.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../core/types.h"
#include "../doc/actions.h"
#include "../fonts/fonts.h"
#include "../images/images.h"

namespace pdf {

class TPDFDocument;

// The page's drawing surface: an enhanced metafile recorded per page, sized
// in pixels of the document's reference screen. Callers play existing
// metafiles onto it; each play is kept as one record that carries the
// played metafile and the rectangle it fills. CloseCanvas translates it all
// into vector content.
struct PageCanvas {
    int widthPx = 0;
    int heightPx = 0;
    // The records after the header, without the EOF record.
    std::vector<std::uint8_t> emf;
    std::uint32_t records = 0;
    // Union of the played rectangles, pixels; empty while nothing was played.
    bool empty = true;
    std::int32_t left = 0, top = 0, right = -1, bottom = -1;

    // The complete metafile: header, records, EOF.
    std::vector<std::uint8_t> Metafile() const;
};

// The graphics-state values a page remembers to leave out redundant
// operators; the metafile translator takes them back when it closes a save
// level it opened.
struct TPageStateMemo {
    std::string dash;
    double charSpacing = 0;
    double wordSpacing = 0;
    double hScaling = 100;
};

// The size in points of paper number 1..19, portrait, as
// TPDFPage::SetPaperSize sets it; {0, 0} for any other number.
std::pair<int, int> PaperPoints(std::uint8_t paper);

class TPDFPage {
public:
    explicit TPDFPage(TPDFDocument& owner);
    ~TPDFPage();
    TPDFPage(const TPDFPage&) = delete;
    TPDFPage& operator=(const TPDFPage&) = delete;

    TPDFDocument& Owner() const { return owner_; }
    int Number() const { return number_; }
    int Resolution() const { return resolution_; }

    // ---- coordinates -----------------------------------------------------
    double ToPdfX(double x);
    double ToPdfY(double y);
    double FromPdfX(double X);
    double FromPdfY(double Y);
    bool DrawingStarted() const { return drawingStarted_; }

    // ---- graphics state --------------------------------------------------
    void SaveState();
    void RestoreState();
    void SetLineWidth(double w);
    void SetLineCap(std::uint8_t c);
    void SetLineJoin(std::uint8_t j);
    // Dash and gap lengths in device units, as the line width; empty for a
    // solid line. Negative lengths, or lengths that are all 0, raise
    // pdf::Error.
    void SetDash(const std::vector<double>& dashes, double phase = 0);
    // The same in PDF's own spelling and units (points), "[3 2] 0": read as
    // numbers and written again, so anything but such a pattern raises
    // pdf::Error.
    void SetDash(const std::string& pattern);
    // SetDash({3, 2}): a braced list is dash and gap lengths, never text.
    void SetDash(std::initializer_list<double> dashes, double phase = 0)
    {
        SetDash(std::vector<double>(dashes), phase);
    }
    void SetDash(const char* pattern) { SetDash(std::string(pattern)); }
    void SetSolidLine() { SetDash(std::vector<double> {}); }
    void SetRGBFillColor(double r, double g, double b);
    void SetRGBStrokeColor(double r, double g, double b);
    void SetRGBColor(double r, double g, double b);
    void ConcatMatrix(double a, double b, double c, double d, double e, double f);

    // ---- path construction (device units) -------------------------------
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void CurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void ClosePath();
    void Rectangle(double x1, double y1, double x2, double y2);
    void RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);
    void Ellipse(double x1, double y1, double x2, double y2);
    TPoint ArcByAngles(double x1, double y1, double x2, double y2, double startAngle, double endAngle);
    TPoint ArcByPoints(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                       double y4);
    void PieByPoints(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                     double y4);

    // ---- path painting ---------------------------------------------------
    void NewPath();
    void Stroke();
    void Fill();
    void EoFill();
    void FillAndStroke();
    void EoFillAndStroke();
    void Clip();

    // ---- text (8-bit and UTF-16) -----------------------------------------
    // A face by name: one of the standard fonts, an installed TrueType face
    // or its metric-compatible stand-in (Arial: Liberation Sans). Any other
    // name raises pdf::Error, unless match is Substitute: then the text is
    // drawn in a stand-in (Helvetica for 8-bit text, Arial's for Unicode).
    void SelectFont(const std::string& faceName, std::uint8_t style, double size, int charset,
                    TFaceMatch match = TFaceMatch::Exact);
    // A face by file: a .ttf or .otf with TrueType outlines, or face `index`
    // of a .ttc collection, for every kind of text that follows. Raises
    // pdf::Error, leaving the selection as it was, when the file cannot be
    // read, is not a font, has no face `index`, or has outlines the writer
    // cannot embed (CFF, bitmaps only).
    void SelectFontFile(const std::string& path, int index, double size);

    // ---- text as people write it (UTF-8, shaped) ------------------------
    // Draws one line of UTF-8 text with its top-left (or baseline origin) at
    // (x, y): ordered by the Unicode bidirectional algorithm (the paragraph
    // direction from its first strong character), shaped by HarfBuzz
    // (joining, ligatures, kerning, mark placement, clusters), each
    // character cluster drawn from the selected face or, when it lacks the
    // cluster, from an installed face that has it. The text extracts in its
    // logical order. Invalid UTF-8 (and encoded surrogates) becomes U+FFFD,
    // one for each maximal bad sequence; control characters draw as spaces.
    // Raises pdf::Error for a line over kMaxUtf8Line bytes, and for a
    // character that only faces the writer cannot embed have (naming both).
    void DrawUtf8Text(double x, double y, double angle, std::string_view utf8);
    // The advance of the line as DrawUtf8Text draws it, device units.
    double Utf8TextWidth(std::string_view utf8);
    static constexpr std::size_t kMaxUtf8Line = std::size_t(16) << 20;
    void DrawText(double x, double y, double angle, const std::string& text);
    double TextWidth(const std::string& text);
    void SetTextRenderMode(int mode);
    void SetCharSpacing(double v);
    void SetWordSpacing(double v);
    void SetHorizontalScaling(double percent);
    void SetBaselineOrigin(bool on) { baselineOrigin_ = on; }
    // Advances in device units, one per character; empty means natural.
    void DrawTextSpaced(double x, double y, double angle, const std::string& text,
                        const std::vector<float>& advances);
    void DrawWideText(double x, double y, double angle, const std::u16string& text);
    double WideTextWidth(const std::u16string& text);
    void DrawWideTextSpaced(double x, double y, double angle, const std::u16string& text,
                            const std::vector<float>& advances);

    // Glyph indices of the face's Unicode form, shown directly.
    void DrawGlyphs(double x, double y, double angle, const std::vector<std::uint16_t>& glyphs,
                    const std::vector<float>& advances);

    double TextWidthPoints(const std::string& text);
    double WideTextWidthPoints(const std::u16string& text);
    const std::vector<TPDFFont*>& FontsUsed() const { return fontsUsed_; }

    // ---- pictures ----------------------------------------------------------
    // Draws the document's image so that, unrotated, it fills the device
    // rectangle with top-left (x, y); angle turns it about its bottom-left.
    void DrawImage(int index, double x, double y, double width, double height, double angle = 0);
    const std::vector<TPDFImage*>& ImagesUsed() const { return imagesUsed_; }

    // ---- links -----------------------------------------------------------
    TPDFActionAnnotation* AddLink(int left, int top, int right, int bottom, TPDFAction* action);
    TPDFActionAnnotation* AddURLLink(int left, int top, int right, int bottom, const std::string& url);
    int AnnotationCount() const { return static_cast<int>(annotations_.size()); }
    TPDFCustomAnnotation* Annotation(int index) const { return annotations_[static_cast<size_t>(index)].get(); }

    // ---- page size -------------------------------------------------------
    void SetPaperSize(std::uint8_t paper);
    void SetPageWidth(double v);
    void SetPageHeight(double v);
    void SetOrientation(std::uint8_t o);
    int PageWidth() const;
    int PageHeight() const;
    int HeightPoints() const { return height_; }
    double Scale() const { return scale_; }
    std::uint8_t Orientation() const { return orientation_; }

    // ---- used by the document and the text operations --------------------
    void OpenCanvas();
    void CloseCanvas();
    PageCanvas* Canvas() const { return canvas_.get(); }

    // Plays an enhanced metafile (a file, or its bytes) onto the open canvas
    // so that its frame fills the rectangle of device units with top-left
    // (x, y). The drawing becomes vector content when the canvas closes,
    // under the page's own operations. Throws pdf::Error when the data is
    // not an enhanced metafile (Windows metafiles included) or the page has
    // no open canvas.
    void PlayEMF(const std::string& fileName, double x, double y, double width, double height);
    void PlayEMF(const std::uint8_t* data, std::size_t size, double x, double y, double width, double height);

    // ---- used by the metafile translator ------------------------------------
    TPageStateMemo StateMemo() const;
    // Takes back remembered values after a restored save level; the font
    // will be selected again.
    void ResumeStateMemo(const TPageStateMemo& memo);
    // Adds an object written with the page: a dictionary's entries, and a
    // stream when one is given (Flate-compressed here when asked). Returns
    // its object number.
    int AddPageObject(std::string dictionary, std::string stream = {}, bool compress = false);
    // Names an object as a resource of the category (ExtGState, Pattern,
    // Shading, XObject); returns the name to use in the content.
    std::string UseResource(const std::string& category, int objectNumber);
    // Marks where a path begins that may later become a clip.
    void MarkPathStart();
    // Opens a save level and clips to the path built since MarkPathStart.
    void ClipCurrentPath();
    void WritePage();
    bool Written() const { return written_; }
    // The generation this page belongs to has ended (finished, aborted or
    // failed): the page keeps its size and annotations for pointers callers
    // still hold, and refuses drawing.
    void Retire();
    bool Retired() const { return retired_ || written_; }

    void BeginText();
    void EndText();
    bool InTextObject() const { return inText_; }

    // Appends one content line (the line end is added here).
    void AppendLine(std::string_view line);
    // The content lines as they stand, each ending in CR LF.
    const std::string& Content() const { return content_; }

    // Marks the font as to be selected again before the next text.
    void SetFontDirty() { fontDirty_ = true; }
    bool FontDirty() const { return fontDirty_; }
    int SaveDepth() const { return saveDepth_; }

    // /ProcSet flags.
    bool usesText = false;
    bool usesGreyImage = false;
    bool usesColourImage = false;
    // Metafile records the canvas translation skipped (malformed or over a bound).
    std::uint64_t metafileRecordsSkipped = 0;

private:
    void CheckLock() const;
    void DashInPoints(const char* call, const std::vector<double>& dashes, double phase);
    // Refuses any change to a page already written (OnePass).
    void CheckWritable() const;
    void Release();
    void ResizeCanvas(bool width, bool height);
    void Point(std::string& line, double x, double y);
    void ArcSegment(double cx, double cy, double rx, double ry, double theta, double phi, bool moveFirst);
    TPoint ArcOfBox(double X1, double Y1, double X2, double Y2, double theta, double sweep);
    TPoint ArcOfRays(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                     TPoint& centre);
    void SetPaint(const char* op);
    TPDFActionAnnotation* NewAnnotation();

    // text helpers
    struct TextItem;
    struct ShapedLine;
    ShapedLine Shape(std::string_view utf8, const char* call, bool draw);
    TPDFFont* PrimaryFont(TFontForm form);
    void UseFont(TFontForm form);
    void UseFallback(TPDFFont* font);
    void SetFont(TPDFFont* font, TFontForm form);
    void SelectFor(const TextItem& item);
    TPDFFont* MeasureFont(TFontForm form);
    std::vector<TextItem> TextItems(const std::u16string& text, bool measuring);
    double ItemWidth(const TextItem& item) const;
    void SyncSpacing();
    void SetTextMatrix(double X, double Y, double angle);
    double AscentOffset();
    double PlaceLine(double x, double y, double angle);
    void ShowText(std::string text);
    void ShowWideText(std::u16string text);
    void DrawDecorations(double width);
    double Finish(double sum, int chars, int spaces) const;
    void SetCharSpacingText(double value);
    std::u16string ConvertCharset(const std::string& text) const;
    void AutoLinks(double x, double y, double asc, const std::string& lower,
                   const std::function<std::string(size_t, size_t)>& linkText,
                   const std::function<double(size_t, size_t, bool)>& widthOf);
    std::vector<double> TextAdvances(const std::vector<float>& advances, size_t count);
    void SpacedWide(std::u16string text, const std::vector<double>& t);
    void SpacedRuns(const std::vector<TextItem>& items, const std::vector<double>& t,
                    const std::function<double(size_t, std::string&)>& take);

    TPDFDocument& owner_;
    int number_ = 0;
    int resourcesNumber_ = 0;
    int contentsNumber_ = 0;
    int resolution_ = 72;
    double scale_ = 1;
    int width_ = 595;
    int height_ = 842;
    std::uint8_t orientation_ = 0;
    bool drawingStarted_ = false;
    int saveDepth_ = 1;
    bool inText_ = false;
    bool pathBegun_ = false;
    bool written_ = false;
    bool retired_ = false;
    std::string dash_ = "[] 0";
    std::string content_;
    std::unique_ptr<PageCanvas> canvas_;
    std::size_t pathMark_ = std::string::npos;

    std::vector<std::unique_ptr<TPDFActionAnnotation>> annotations_;
    std::vector<TPDFFont*> fontsUsed_;
    std::vector<TPDFImage*> imagesUsed_;
    struct PageObject {
        int number;
        std::string dictionary, stream;
        bool hasStream, compress;
    };
    std::vector<PageObject> pageObjects_;
    std::vector<std::pair<std::string, int>> resources_;  // category, object

    // text state
    std::string faceName_ = "Helvetica";
    std::string faceFile_;  // set by SelectFontFile; the name is then the face's own
    int faceIndex_ = 0;
    std::uint8_t style_ = 0;
    double size_ = 0;
    int charset_ = 0;
    bool fontDirty_ = true;
    TPDFFont* currentFont_ = nullptr;
    TFontForm fontForm_ = TFontForm::Ansi;
    int fontSaveLevel_ = 0;
    double charSpacing_ = 0;  // last Tc and Tw written, in text space units
    double wordSpacing_ = 0;
    double charPoints_ = 0;   // spacing asked for, in points as seen
    double wordPoints_ = 0;
    bool fallbackActive_ = false;  // the current font stands in for missing characters
    double hScaling_ = 100;
    int renderMode_ = 0;
    double textX_ = 0, textY_ = 0, textAngle_ = 0;
    bool baselineOrigin_ = false;
};

}  // namespace pdf
