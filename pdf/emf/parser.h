// TEMWParser: plays an enhanced metafile record by record onto a page, as
// vector content (paths, colours, line styles, clipping, text and images).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/emf/emf.h"
#include "pdf/emf/reader.h"
#include "pdf/emf/state.h"
#include "pdf/page.h"

namespace pdf {
class TPDFPage;
class TBitmap;
}  // namespace pdf

namespace pdf::emf {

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
    friend struct TEMWHandlers;
    void ResetState();
    void PlayRecord(const TEMFRecord& r);
    void Dispatch(const TEMFRecord& r);

    // mapping
    double MapX(double x) const;
    double MapY(double y) const;
    double ScaleX(double x) const { return x * kx_ + ox_; }
    double ScaleY(double y) const { return y * ky_ + oy_; }
    double RatioX() const;
    double RatioY() const;
    void ReadWorld();

    // colours, pens, painting
    void UseBrushColor(bool force);
    void UseTextColor();
    void UseBackColor();
    void UsePenColor();
    void SendFill(std::uint32_t rgb);
    void TakePen(const TEMFPen& pen);
    void TakeBrush(const TEMFBrush& brush);
    void TakeFont(const TEMFFont& font);
    void SelectStock(std::uint32_t index);
    void EnterTextColorMode() { textColorMode_ = true; }
    void LeaveTextColorMode();
    void PaintOpen();
    void PaintClosed();
    void PaintBox();

    // clipping; every page save level the translator opens goes through
    // PageSave so that its restore gives the page back its remembered state
    void PageSave();
    void PageRestore();
    void CloseClip(bool resend);
    void OpenClipRect(double l, double t, double r, double b);

    // handlers
    void Polys(const TEMFRecord& r);
    void PolyPolys(const TEMFRecord& r);
    void PolyDraw(const TEMFRecord& r);
    void Arcs(const TEMFRecord& r);
    void AngleArc(const TEMFRecord& r);
    void SetPixel(const TEMFRecord& r);
    void SelectObject(const TEMFRecord& r);
    void CreateObject(const TEMFRecord& r);
    void SaveDC();
    void RestoreDC(std::int32_t n);
    void WorldTransform(const TEMFRecord& r);
    void ClipRegion(const TEMFRecord& r);
    void FillRegion(const TEMFRecord& r);
    void ExtTextOut(const TEMFRecord& r);
    void SmallTextOut(const TEMFRecord& r);
    void UpdateFont();
    void DrawTextRecord(double x, double y, std::uint32_t options, const std::u16string* wide,
                        const std::string* narrow, const std::vector<std::uint16_t>* glyphs,
                        std::vector<float> advances, double widthLogical, bool align);
    void Bitmap(const TEMFRecord& r);
    void DrawBitmap(TBitmap bitmap, std::uint32_t rop, std::int64_t transparent, double x, double y, double w,
                    double h);
    void Comment(const TEMFRecord& r);

    TPDFPage& page_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    TEMFHeader header_;
    double kx_ = 1, ky_ = 1, ox_ = 0, oy_ = 0;
    bool placed_ = false;
    double placeX_ = 0, placeY_ = 0, placeW_ = 0, placeH_ = 0;
    std::uint64_t played_ = 0, failed_ = 0;
    int depth_ = 0;  // nesting of played metafiles

    std::vector<TEMFObject> objects_;
    TEMFSurface s_;
    std::vector<TEMFSurface> saved_;

    // translator state
    bool windowScaled_ = false, viewportScaled_ = false;
    double wxNum_ = 1, wxDen_ = 1, wyNum_ = 1, wyDen_ = 1, vxNum_ = 1, vxDen_ = 1, vyNum_ = 1, vyDen_ = 1;
    double m11_ = 1, m22_ = 1, dx_ = 0, dy_ = 0;
    double posX_ = 0, posY_ = 0;
    std::uint32_t penStyle_ = 0;
    double penWidth_ = 0;
    std::uint32_t penColor_ = 0;
    std::uint32_t brushColor_ = 0;
    bool brushHollow_ = false;
    std::uint32_t textColor_ = 0, backColor_ = 0xFFFFFF;
    bool backOpaque_ = true;
    int hAlign_ = 0, vAlign_ = 0;
    bool updateCP_ = false;
    TEMFFont font_;
    bool alternateFill_ = true, counterClockwise_ = true;
    bool inPath_ = false, textColorMode_ = false, clipActive_ = false, clipRectValid_ = false;
    double clipL_ = 0, clipT_ = 0, clipR_ = 0, clipB_ = 0;
    bool fontChanged_ = true;
    std::uint32_t lastFill_ = 0;
    std::vector<TPageStateMemo> memos_;
    // metrics of the selected font, page device units
    double fontAscentDev_ = 0, fontDescentDev_ = 0;
};

}  // namespace pdf::emf
