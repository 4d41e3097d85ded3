// The page canvas (a metafile recorded per page and translated when it
// closes) and the services the metafile translator asks of the page.
#include "pdf/content/page.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "pdf/core/errors.h"
#include "pdf/core/misc.h"
#include "pdf/doc/document.h"
#include "pdf/emf/emf.h"
#include "pdf/images/flate.h"

namespace pdf {

// A page's canvas collects the metafiles played into it and, when the canvas closes, turns them
// into PDF operators. PlayEMF wraps each metafile and its placement in a comment record and widens
// the canvas bounds. Metafile puts a header record before these records and an end record after
// them. CloseCanvas translates the result inside its own save level, places the drawing ahead of
// the page's earlier content, and then restores the cached dash and spacing. The page-size setters
// call ResizeCanvas so that the canvas's pixel size keeps following the page. MarkPathStart and
// ClipCurrentPath let a path that is already written become a clip confined to a new save level.
void TPDFPage::ResizeCanvas(bool width, bool height)
{
    if (!canvas_)
        return;
    // Converts points to pixels: at 96 pixels per inch, a 595 pt width gives lround(595 × 96 / 72)
    // = 793 px.
    if (width)
        canvas_->widthPx = static_cast<int>(std::lround(width_ * owner_.HorzPixelsPerInch() / 72.0));
    if (height)
        canvas_->heightPx = static_cast<int>(std::lround(height_ * owner_.VertPixelsPerInch() / 72.0));
}

// ---- canvas ----------------------------------------------------------------

void TPDFPage::OpenCanvas()
{
    CheckWritable();
    // Only one canvas can be open on a page at a time; a second OpenCanvas before CloseCanvas
    // raises.
    if (canvas_)
        Raise(Msg::CanvasCreated);
    canvas_ = std::make_unique<PageCanvas>();
    ResizeCanvas(true, true);
}

void TPDFPage::CloseCanvas()
{
    if (!canvas_)
        return;
    // Moving the canvas out clears canvas_ first, so every early return below still leaves the
    // page without a canvas, ready for another OpenCanvas.
    std::unique_ptr<PageCanvas> canvas = std::move(canvas_);
    if (canvas->records == 0)
        return;  // nothing was played: an empty picture adds nothing
    const std::vector<std::uint8_t> emf = canvas->Metafile();
    if (emf::PictureIsEmpty(*this, emf.data(), emf.size()))
        return;
    EndText();
    // The content so far is set aside and the translation writes into an empty buffer; appending
    // the aside afterwards puts the drawing before everything drawn earlier. A path mark would
    // point into the old buffer, so it is dropped.
    std::string aside;
    aside.swap(content_);
    pathMark_ = std::string::npos;
    // The translator's dash and spacing calls update the page's caches, but the restores below
    // undo them in the PDF state, so the caches are saved here and put back afterwards.
    const TPageStateMemo memo = StateMemo();
    fontDirty_ = true;
    // The drawing goes first, in a save level of its own, so that neither
    // its colours and widths nor a clip it left reach the page's own
    // operations that follow it.
    const int depth = saveDepth_;
    SaveState();
    metafileRecordsSkipped += emf::TranslateMetafile(*this, emf.data(), emf.size()).skipped;
    EndText();
    // Pops every level the translation left open, back to the depth before SaveState, so the
    // levels balance whatever the metafile did.
    while (saveDepth_ > depth)
        RestoreState();
    ResumeStateMemo(memo);
    pathMark_ = std::string::npos;
    content_ += aside;
}

namespace {
// Writes v as four bytes, least significant first.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

std::vector<std::uint8_t> PageCanvas::Metafile() const
{
    std::vector<std::uint8_t> out;
    // The layout is a 108-byte header record, then the recorded records unchanged, then a 20-byte
    // end record; total is the whole length in bytes.
    const std::uint32_t headerSize = 108, eofSize = 20;
    const std::uint32_t total = headerSize + static_cast<std::uint32_t>(emf.size()) + eofSize;
    Put32(out, 1);
    Put32(out, headerSize);
    // These bounds are in canvas pixels: the union of every placement PlayEMF recorded.
    Put32(out, static_cast<std::uint32_t>(left));
    Put32(out, static_cast<std::uint32_t>(top));
    Put32(out, static_cast<std::uint32_t>(right));
    Put32(out, static_cast<std::uint32_t>(bottom));
    // frame in 0.01 mm at 96 pixels per inch
    auto hmm = [](std::int32_t px) { return static_cast<std::uint32_t>(std::lround(px * 2540.0 / 96)); };
    // An empty canvas gets a zero frame; otherwise, for example, 96 px becomes lround(96 × 2540 /
    // 96) = 2540 hundredths of a millimetre.
    Put32(out, empty ? 0 : hmm(left));
    Put32(out, empty ? 0 : hmm(top));
    Put32(out, empty ? 0 : hmm(right));
    Put32(out, empty ? 0 : hmm(bottom));
    Put32(out, 0x464D4520);
    Put32(out, 0x10000);
    Put32(out, total);
    // The record count is the played records plus the header and end records.
    Put32(out, records + 2);
    Put32(out, 1);  // handles (16 bits) and reserved
    Put32(out, 0);  // description
    Put32(out, 0);
    Put32(out, 0);  // palette entries
    // Gives the canvas size in pixels, in millimetres and in micrometres at 96 pixels per inch;
    // for example, 793 px gives 210 mm and 209815 µm.
    Put32(out, static_cast<std::uint32_t>(widthPx));
    Put32(out, static_cast<std::uint32_t>(heightPx));
    Put32(out, static_cast<std::uint32_t>(std::lround(widthPx * 25.4 / 96)));
    Put32(out, static_cast<std::uint32_t>(std::lround(heightPx * 25.4 / 96)));
    Put32(out, 0);  // pixel format
    Put32(out, 0);
    Put32(out, 0);  // OpenGL
    Put32(out, static_cast<std::uint32_t>(std::lround(widthPx * 25400.0 / 96)));
    Put32(out, static_cast<std::uint32_t>(std::lround(heightPx * 25400.0 / 96)));
    out.insert(out.end(), emf.begin(), emf.end());
    Put32(out, 14);
    Put32(out, eofSize);
    Put32(out, 0);
    Put32(out, 16);
    Put32(out, eofSize);
    return out;
}

void TPDFPage::PlayEMF(const std::string& fileName, double x, double y, double width, double height)
{
    CheckNumbers("PlayEMF", {x, y, width, height});
    CheckWritable();
    const std::vector<std::uint8_t> bytes = emf::ReadEMFFile(fileName);
    PlayEMF(bytes.data(), bytes.size(), x, y, width, height);
}

void TPDFPage::PlayEMF(const std::uint8_t* data, std::size_t size, double x, double y, double width, double height)
{
    CheckNumbers("PlayEMF", {x, y, width, height});
    CheckWritable();
    emf::ReadEMFInfo(data, size);  // refuses anything but an enhanced metafile
    if (!canvas_)
        throw Error("The page has no open canvas");
    // Both limits keep the sizes below 2^30 bytes, so the 32-bit dataSize and recSize below cannot
    // overflow.
    if (size > (std::size_t(1) << 30) || canvas_->emf.size() > (std::size_t(1) << 30))
        throw Error("Metafile too large");
    // Device units to canvas pixels.
    const double kx = owner_.HorzPixelsPerInch() / 72.0 / scale_;
    const double ky = owner_.VertPixelsPerInch() / 72.0 / scale_;
    // kx turns device units into canvas pixels: divide by scale_ to get points, then multiply by
    // pixels per inch over 72. At resolution 72 and 96 pixels per inch, kx = 1.333.
    const double place[4] = {x * kx, y * ky, width * kx, height * ky};
    // A non-finite or huge placement would break the int32 bounds below, so it raises before
    // anything is written.
    for (double v : place)
        if (!std::isfinite(v) || std::fabs(v) > 1e9)
            throw Error("Metafile placement out of range");
    std::vector<std::uint8_t>& out = canvas_->emf;
    // Holds a 4-byte identifier, four 8-byte doubles and the metafile, with the size rounded up to
    // a multiple of 4. For example, 101 metafile bytes give dataSize 137 and recSize (12 + 137 +
    // 3) & ~3 = 152.
    const std::uint32_t dataSize = static_cast<std::uint32_t>(4 + 32 + size);
    const std::uint32_t recSize = (12 + dataSize + 3) & ~3u;
    const std::size_t start = out.size();
    Put32(out, 70);  // a comment record
    Put32(out, recSize);
    Put32(out, dataSize);
    Put32(out, 0x4C52445A);
    // Each double is written as its bit pattern, low word first.
    for (double v : place) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Put32(out, static_cast<std::uint32_t>(bits));
        Put32(out, static_cast<std::uint32_t>(bits >> 32));
    }
    out.insert(out.end(), data, data + size);
    out.resize(start + recSize, 0);
    ++canvas_->records;
    // A negative width or height is allowed, so the edges are sorted first. Floor and ceil take in
    // every partial pixel, and the clamp keeps the values inside int32.
    const double l = std::min(place[0], place[0] + place[2]), r = std::max(place[0], place[0] + place[2]);
    const double t = std::min(place[1], place[1] + place[3]), b = std::max(place[1], place[1] + place[3]);
    auto clampi = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -2.0e9, 2.0e9)); };
    const std::int32_t L = clampi(std::floor(l)), T = clampi(std::floor(t));
    const std::int32_t R = clampi(std::ceil(r)), B = clampi(std::ceil(b));
    if (canvas_->empty) {
        canvas_->left = L, canvas_->top = T, canvas_->right = R, canvas_->bottom = B;
        canvas_->empty = false;
    } else {
        canvas_->left = std::min(canvas_->left, L);
        canvas_->top = std::min(canvas_->top, T);
        canvas_->right = std::max(canvas_->right, R);
        canvas_->bottom = std::max(canvas_->bottom, B);
    }
}

TPageStateMemo TPDFPage::StateMemo() const
{
    return {dash_, charSpacing_, wordSpacing_, hScaling_};
}

void TPDFPage::ResumeStateMemo(const TPageStateMemo& memo)
{
    dash_ = memo.dash;
    charSpacing_ = memo.charSpacing;
    wordSpacing_ = memo.wordSpacing;
    hScaling_ = memo.hScaling;
    fontDirty_ = true;
}

int TPDFPage::AddPageObject(std::string dictionary, std::string stream, bool compress)
{
    CheckWritable();
    const int number = owner_.NewObjectNumber();
    // An object gets a stream when it has stream text or is to be compressed, so an empty
    // compressed stream is still written as a stream.
    const bool hasStream = !stream.empty() || compress;
    pageObjects_.push_back({number, std::move(dictionary), std::move(stream), hasStream, compress});
    return number;
}

std::string TPDFPage::UseResource(const std::string& category, int objectNumber)
{
    CheckWritable();
    // The name is R plus the object number; an object number already listed is not added again, so
    // repeated calls give the same name.
    const std::string name = "R" + std::to_string(objectNumber);
    for (const auto& r : resources_)
        if (r.second == objectNumber)
            return name;
    resources_.emplace_back(category, objectNumber);
    return name;
}

void TPDFPage::MarkPathStart()
{
    CheckWritable();
    EndText();
    // The offset where the path's text begins, for ClipCurrentPath; the text object is closed
    // first so that no ET lands inside the path.
    pathMark_ = content_.size();
}

void TPDFPage::ClipCurrentPath()
{
    EndText();
    std::string path;
    // With no mark (npos) the path stays empty. Lines end in CR LF, so a q or Q operator appears
    // as \nq\r or at the start of the text. Moving such text into a new level would unbalance the
    // levels, so it stays where it is and is not copied.
    if (pathMark_ <= content_.size()) {
        path = content_.substr(pathMark_);
        // Only path construction moves inside the new save level.
        const bool plain = path.find("\nq\r") == std::string::npos && path.find("\nQ\r") == std::string::npos &&
                           path.rfind("q\r", 0) != 0 && path.rfind("Q\r", 0) != 0;
        if (plain)
            content_.resize(pathMark_);
        else
            path.clear();
    }
    pathMark_ = std::string::npos;
    // The path's text is cut and written again after q, so the clip that W sets ends with the
    // matching Q. pathBegun_ tells Clip whether there is a path to clip with, and n ends the path
    // unpainted.
    SaveState();
    content_ += path;
    pathBegun_ = !path.empty();
    Clip();
    NewPath();
}

}  // namespace pdf
