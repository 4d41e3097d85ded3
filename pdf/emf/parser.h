// TEMWParser: plays an enhanced metafile record by record onto a page, as
// vector content (paths, colours, line styles, clipping, text and images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/bitmap.h"
#include "pdf/emf/emf.h"
#include "pdf/emf/path.h"
#include "pdf/emf/plus.h"
#include "pdf/emf/reader.h"
#include "pdf/emf/state.h"
#include "pdf/page.h"

namespace pdf {
class TPDFPage;
class TBitmap;
}  // namespace pdf

namespace pdf::emf {

// Records that draw, clip, build paths or save the clip.
bool DrawsOrClips(std::uint32_t type);

// A colour the page was never sent.
inline constexpr std::uint32_t kNoColor = 0xFFFFFFFFu;

class TEMWParser {
public:
    explicit TEMWParser(TPDFPage& page);
    ~TEMWParser();
    TEMWParser(const TEMWParser&) = delete;
    TEMWParser& operator=(const TEMWParser&) = delete;

    // Takes the metafile bytes (they must outlive the translation). Throws
    // pdf::Error when they are not an enhanced metafile.
    void SetMetafile(const std::uint8_t* data, std::size_t size);
    // Maps the metafile's frame onto the rectangle (page device units)
    // instead of drawing it at its own size from the page's corner.
    void SetPlacement(double x, double y, double width, double height);

    // Scaled size of the bounds; the picture is empty when either is below 1.
    void GetPictureSize(int& width, int& height) const;
    void Translate();

    double KX() const { return kx_; }
    double KY() const { return ky_; }
    // Records played and records that failed, of the last Translate.
    std::uint64_t RecordsPlayed() const { return played_; }
    std::uint64_t RecordsFailed() const { return failed_; }
    TEMFStats Stats() const { return {played_, failed_}; }

private:
    void ResetState();
    void PlayRecord(const TEMFRecord& r);
    void Dispatch(const TEMFRecord& r);

    // mapping: logical units to page device units through the world
    // transform, the window and viewport, and the placement
    const TEMFXForm& XF();
    TPt Map(double x, double y) { return Checked(Apply(XF(), x, y)); }
    TPt Checked(TPt p) const;
    double ScaleX(double x) const { return x * kx_ + ox_; }
    double ScaleY(double y) const { return y * ky_ + oy_; }
    // Device units per logical unit along x and y, and for a length.
    double LengthX();
    double LengthY();
    double LengthScale();
    // One device pixel of the metafile on the page.
    double Pixel() const;
    // The current pen's width on the page: a pen of no width and a cosmetic
    // pen draw one device pixel, others their mapped length.
    double PenWidth();
    // Direction of the logical x axis on the page, degrees anticlockwise,
    // without the mirroring of the mapping (text is never mirrored by it).
    double BaselineAngle();
    bool AxisAligned();

    // colours, pens, painting: the page's state is sent when a figure is
    // painted, from what is current then
    void SendFill(std::uint32_t rgb);
    void SendStroke(std::uint32_t rgb);
    void EnsureFill(std::uint32_t colorref);
    void EnsurePen();
    void ForgetSent();
    void TakeFont(const TEMFFont& font);
    void SelectStock(std::uint32_t index);
    bool PenNull() const { return (s_.pen.style & 0x0F) == 5; }
    bool BrushNull() const { return s_.brush.style == 1; }
    // Paints a path: fill with the brush (even-odd or winding), stroke with
    // the pen, or both; inside a path bracket the figure is kept instead.
    void Paint(const TEMFPath& path, bool fill, bool stroke);
    void PaintOpen(const TEMFPath& path);
    void PaintClosed(const TEMFPath& path);
    void PaintBox(const TEMFPath& path);
    // FILLPATH / STROKEANDFILLPATH of a path WIDENPATH turned into the
    // area its pen covers.
    void PaintWidened(const TEMFPath& path, bool outline);
    void EmitPath(const TEMFPath& path);
    bool FillWithBrush(const TEMFPath& path, const TEMFBrush& brush, bool evenOdd, bool brushOrigin = true);
    TEMFPath& Figure() { return inPath_ ? bracket_ : scratch_; }
    TEMFPath& NewFigure();

    // clipping: the clip is the intersection of its terms, applied as one
    // save level of the page; every page save level the translator opens
    // goes through PageSave so that its restore gives back the page's
    // remembered state
    void PageSave();
    void PageRestore();
    void SetClip(std::vector<TClipTerm> clip);
    void CombineClip(TClipTerm term, RegionOp op);
    void ApplyClip();
    void CloseClip();
    TClipTerm LogicalRectTerm(double l, double t, double r, double b);
    void PushTextClip(const TClipTerm& term);
    void PopTextClip();

    // handlers
    void Polys(const TEMFRecord& r);
    void PolyPolys(const TEMFRecord& r);
    void PolyDraw(const TEMFRecord& r);
    void Arcs(const TEMFRecord& r);
    void AngleArc(const TEMFRecord& r);
    void Box(const TEMFRecord& r);
    void SetPixel(const TEMFRecord& r);
    void SelectObject(const TEMFRecord& r);
    void CreateObject(const TEMFRecord& r);
    void SaveDC();
    void RestoreDC(std::int32_t n);
    void WorldTransform(const TEMFRecord& r);
    void ClipRegion(const TEMFRecord& r);
    void Regions(const TEMFRecord& r);
    void GradientFill(const TEMFRecord& r);
    void ExtTextOut(const TEMFRecord& r);
    void SmallTextOut(const TEMFRecord& r);
    void UpdateFont();
    void DrawTextRecord(double x, double y, std::uint32_t options, const std::u16string* wide,
                        const std::string* narrow, const std::vector<std::uint16_t>* glyphs,
                        std::vector<float> advances, double widthLogical, bool align);
    void Bitmap(const TEMFRecord& r);
    // Draws a bitmap whose top-left, top-right and bottom-left corners land
    // on the three page points.
    void PlaceImage(int index, TPt p0, TPt p1, TPt p2);
    void DrawBitmap(TBitmap bitmap, std::uint32_t rop, std::int64_t transparent, TPt p0, TPt p1, TPt p2);
    void EmitBitmap(TBitmap bitmap, std::uint32_t rop, std::int64_t transparent, TPt p0, TPt p1, TPt p2);
    // An ORed mask waits for the ANDed picture that may follow it.
    struct TPendingMask {
        TBitmap bitmap;
        TPt p0, p1, p2;
    };
    void FlushMask();
    void DrawMaskedPair(TBitmap picture);
    // Counts decoded pixels against the drawing's budget; over it, draws a
    // grey box and throws.
    bool ChargePixels(std::uint64_t pixels, TPt p0, TPt p1, TPt p2);
    void FillDestination(double x, double y, double w, double h, std::uint32_t rop);
    // MASKBLT with its mask: the foreground and background operations'
    // truth tables, chosen pixel by pixel.
    void MaskBlt(const TBitmap& source, const TBitmap& mask, std::uint8_t fore, std::uint8_t back, TPt p0, TPt p1,
                 TPt p2);
    void PlaceXObject(const std::string& name, TPt p0, TPt p1, TPt p2);
    // An RGB image with a soft mask of the coverage; returns its resource name.
    std::string AddAlphaImage(const TBitmap& rgb, const std::vector<std::uint8_t>& alpha);
    // A graphics-state resource with the entries (blend mode, alpha).
    std::string GState(const std::string& entries);
    // Tiling patterns of hatched and pattern brushes, in the metafile's
    // device pixels.
    // brushOrigin: the brush origin of the device context applies (not to
    // EMF+ brushes).
    std::string BrushPattern(const TEMFBrush& brush, bool brushOrigin);
    std::string PatternMatrix(double orgX, double orgY) const;
    TEMFBrush BrushAt(std::uint32_t index) const;
    void FillPathWith(const TEMFPath& path, const TEMFBrush& brush, const char* blend);
    void Comment(const TEMFRecord& r);
    // SETROP2, and the XOR-draw-XOR idiom that clips a drawing to a shape:
    // drawn with XOR, the shape filled black, the same drawing XORed again.
    void SetRop2(const TEMFRecord& r);
    bool XorClipIdiom(const TEMFRecord& r);
    // Paints under a binary raster operation other than R2_COPYPEN; false
    // when it is drawn as a plain copy.
    bool PaintRop2(const TEMFPath& path, bool fill, bool stroke);

    // What the drawing has painted so far, as boxes on the page: where none
    // lies, the destination of a raster operation is the white page, and
    // the operation is worked out against white as GDI does.
    void Ink(const TRectF& box);
    void Ink(const TEMFPath& path, double margin = 0);
    void InkAll();
    bool Blank(const TRectF& box) const;
    static TRectF BoxOf(const TEMFPath& path);
    static TRectF BoxOf(TPt p0, TPt p1, TPt p2);
    // The colour the brush stands for in a raster operation.
    std::uint32_t PatternColour() const;

    // EMF+ (plus.cpp)
    bool PlusComment(const TEMFRecord& r);
    bool PlusSkipsGdi(std::uint32_t type) const;
    void PlusRecord(std::uint16_t type, std::uint16_t flags, const std::uint8_t* data, std::size_t size);
    void PlusObject(std::uint16_t flags, const std::uint8_t* data, std::size_t size);
    TEMFXForm PlusXF() const;
    TPlusBrush PlusBrush(std::uint16_t flags, std::uint32_t value) const;
    TPlusPen PlusPen(std::uint32_t id) const;
    TEMFPath PlusPolyline(const std::vector<TPt>& pts, bool closed) const;
    TEMFPath PlusCurve(const std::vector<TPt>& pts, double tension, bool closed) const;
    TEMFPath PlusPathOf(const TPlusPathData& path, bool& winding) const;
    bool PlusRegionTerms(const TPlusRegion& region, std::vector<TClipTerm>& terms) const;
    void PlusCombine(std::vector<TClipTerm> terms, std::uint32_t mode);
    void WithAlpha(double fill, double stroke, const std::function<void()>& draw);
    void PlusFill(const TEMFPath& path, const TPlusBrush& brush, bool evenOdd);
    void PlusStroke(const TEMFPath& path, const TPlusPen& pen);
    void PlusImage(const TPlusImage& image, double sx, double sy, double sw, double sh, const std::vector<TPt>& corners);
    void PlusSelectFont(const TPlusFont& font, double& emDevice);
    void PlusString(std::uint16_t flags, const std::uint8_t* data, std::size_t size);
    void PlusDriverString(std::uint16_t flags, const std::uint8_t* data, std::size_t size);

    TPDFPage& page_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    TEMFHeader header_;
    double kx_ = 1, ky_ = 1, ox_ = 0, oy_ = 0;
    bool placed_ = false;
    double placeX_ = 0, placeY_ = 0, placeW_ = 0, placeH_ = 0;
    std::uint64_t played_ = 0, failed_ = 0;
    std::uint64_t pixels_ = 0;  // decoded bitmap pixels so far
    int depth_ = 0;  // nesting of played metafiles

    std::vector<TEMFObject> objects_;
    TEMFSurface s_;
    struct Saved {
        TEMFSurface s;
        std::vector<TClipTerm> clip, meta;
    };
    std::vector<Saved> saved_;
    TEMFXForm xf_;
    bool xfDirty_ = true;

    // translator state
    double posX_ = 0, posY_ = 0;
    TEMFFont font_;
    bool inPath_ = false;
    bool widened_ = false;  // the path bracket stands for the area its pen covers
    TEMFPath bracket_, scratch_;
    std::vector<TClipTerm> clip_, meta_;  // the clip is meta_ and clip_ together
    bool clipOpen_ = false, clipDirty_ = false;
    std::vector<TClipTerm> textClipSaved_;
    bool fontChanged_ = true;
    // what the page was last sent, so that nothing goes twice
    std::uint32_t lastFill_ = 0xFFFFFFFFu, lastStroke_ = 0xFFFFFFFFu;
    double lastWidth_ = -1;
    std::string lastDash_;
    int lastCap_ = -1, lastJoin_ = -1;
    std::vector<TPageStateMemo> memos_;
    std::unique_ptr<TPlusState> plus_;
    std::unique_ptr<TPendingMask> pendingMask_;
    std::map<std::string, std::string> gstates_, patterns_;
    std::vector<TRectF> inked_;
    const std::uint8_t* skipUntil_ = nullptr;  // records the XOR idiom already drew
    bool inRop2_ = false;
    // metrics of the selected font, page device units
    double fontAscentDev_ = 0, fontDescentDev_ = 0;
    // The Symbol face is asked for and another face stands in for it.
    bool symbolText_ = false;
};

}  // namespace pdf::emf
