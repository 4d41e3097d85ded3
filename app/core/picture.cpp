#include "app/core/picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/imageops.h"
#include "app/core/jpegfile.h"
#include "app/core/utils.h"
#include "pdf/document.h"
#include "pdf/errors.h"
#include "pdf/page.h"

#include "pdf/emf/emf.h"
#include "pdf/images.h"
#include "pdf/jpeg.h"
#include "pdf/protection.h"

namespace zandrel {

namespace {
constexpr std::uint8_t kPaperA4 = 2;
constexpr std::uint8_t kPaperA3 = 3;
}  // namespace

void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output, bool onePass)
{
    doc.SetFileName(output);
    doc.SetOnePass(onePass);
    doc.SetCompression(pdf::ctNone);
    doc.SetProtectionEnabled(false);
    // Off, as the window leaves it, unless the command line asked for it.
    pdf::ApplyProtection(doc, pdf::ConversionProtection());
    doc.DocumentInfo().Author = "Mornaveth";
    doc.SetPageMode(pdf::pmUseOutlines);
    doc.SetPageLayout(pdf::plSinglePage);
    doc.SetAutoLaunch(true);
    doc.NonEmbeddedFont().push_back("Impact");
    doc.StartDocument();
}

void SetPaper(pdf::TPDFPage& page, int paperIndex)
{
    switch (paperIndex) {
    case 0:
        page.SetPaperSize(kPaperA4);
        break;
    case 1:
        page.SetPaperSize(kPaperA3);
        break;
    default:
        page.SetPageWidth(1190);
        page.SetPageHeight(1684);
        break;
    }
}

TPictureFit ComputePictureFit(double w, double h, int pw, int ph)
{
    const double boxW = pw - 2 * kPictureLeft, boxH = ph - 2 * kPictureTop;
    if (!(w > 0) || !(h > 0) || boxW <= 0 || boxH <= 0)
        throw pdf::Error("The picture has no pixels");
    const double scale = std::min(boxW / w, boxH / h);
    TPictureFit fit;
    fit.width = w * scale;
    fit.height = h * scale;
    fit.x = kPictureLeft + (boxW - fit.width) / 2;
    fit.y = kPictureTop + (boxH - fit.height) / 2;
    // A side thinner than a point still gets a row of pixels; it is drawn
    // at its true size all the same.
    fit.pixelWidth = std::max(1, static_cast<int>(std::lround(fit.width)));
    fit.pixelHeight = std::max(1, static_cast<int>(std::lround(fit.height)));
    return fit;
}

namespace {

// A JPEG picture made ready for its page: which way the page turns, where
// the picture goes and the intermediate JPEG bytes. Needs no document, so
// that the next picture can be made ready while this one is written.
struct TPreparedJpeg {
    bool landscape = false;
    TPictureFit fit;
    std::vector<std::uint8_t> jpeg;
};

// Rows of a bitmap being decoded on another thread: the decoder tells how
// many are final and then that it has finished (with its error, if any);
// the reader waits for the rows it needs.
class TRowsInProgress {
public:
    void Tell(int rows)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ready_ = rows;
        }
        changed_.notify_one();
    }
    void Finish(std::exception_ptr failure)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            finished_ = true;
            failure_ = failure;
        }
        changed_.notify_one();
    }
    // Returns once rows 0..rows-1 are final; throws the decoder's error.
    void WaitFor(int rows)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ready_ >= rows || finished_; });
        if (failure_)
            std::rethrow_exception(failure_);
        if (ready_ < rows)
            throw pdf::Error("The picture ended before its last row");
    }
    // After the decoder has finished: its error, if any.
    void RethrowFailure()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int ready_ = 0;
    bool finished_ = false;
    std::exception_ptr failure_;
};

// The photo decoded (at least minW x minH) on a second thread while the rows
// already there are scaled to width x height and encoded on this one, as a
// pipe of two programs would overlap.
std::vector<std::uint8_t> EncodeWhileDecoding(const std::vector<std::uint8_t>& data, int minW, int minH, int width,
                                              int height)
{
    pdf::TBitmap decoded = pdf::JPEGScaledBitmap(data.data(), data.size(), minW, minH);
    TRowsInProgress rows;
    std::thread decoder([&] {
        std::exception_ptr failure;
        try {
            pdf::DecodeJPEGScaledInto(data.data(), data.size(), minW, minH, decoded,
                                      [&](int done) { rows.Tell(done); });
        } catch (...) {
            failure = std::current_exception();
        }
        rows.Finish(failure);
    });
    std::vector<std::uint8_t> jpeg;
    try {
        TRowScaler scaler(decoded.Width(), decoded.Height(), decoded.PixelFormat(), width, height);
        jpeg = pdf::EncodeJPEGRows(width, height, kIntermediateQuality, [&](int y, std::uint8_t* row) {
            rows.WaitFor(scaler.SourceRowsNeeded(y));
            scaler.Row(decoded, y, row);
            return static_cast<const std::uint8_t*>(row);
        });
    } catch (...) {
        decoder.join();
        // The decoder's own error says more than what it caused here.
        rows.RethrowFailure();
        throw;
    }
    decoder.join();
    rows.RethrowFailure();
    return jpeg;
}

// pageW x pageH: the paper in its portrait form. pipelined: decoding runs on
// a thread of its own beside the scaling and encoding (for a lone picture;
// several are made ready side by side instead).
TPreparedJpeg PrepareJpeg(const std::string& source, int pageW, int pageH, bool pipelined)
{
    std::vector<std::uint8_t> data = ReadPictureFile(source);
    TJpegSize size = ReadJpegSize(data);
    CheckPictureSize(size.width, size.height);
    // Page and fit follow the picture as a viewer shows it.
    const bool swap = OrientationSwapsSides(size.orientation);
    const int upW = swap ? size.height : size.width, upH = swap ? size.width : size.height;
    TPreparedJpeg p;
    p.landscape = upW >= upH;
    const int shortSide = std::min(pageW, pageH), longSide = std::max(pageW, pageH);
    p.fit = p.landscape ? ComputePictureFit(upW, upH, longSide, shortSide)
                        : ComputePictureFit(upW, upH, shortSide, longSide);
    const int minW = swap ? p.fit.pixelHeight : p.fit.pixelWidth, minH = swap ? p.fit.pixelWidth : p.fit.pixelHeight;
    if (size.orientation != 1 || !pipelined) {
        pdf::TBitmap decoded = pdf::DecodeJPEGScaled(data.data(), data.size(), minW, minH);
        std::vector<std::uint8_t>().swap(data);
        decoded = OrientBitmap(std::move(decoded), size.orientation);
        const pdf::TBitmap sized = ResizeBitmap(decoded, p.fit.pixelWidth, p.fit.pixelHeight);
        decoded = pdf::TBitmap();
        p.jpeg = pdf::EncodeJPEG(sized, kIntermediateQuality);
        return p;
    }
    p.jpeg = EncodeWhileDecoding(data, minW, minH, p.fit.pixelWidth, p.fit.pixelHeight);
    return p;
}

}  // namespace

TPictureFit FitPictureToPage(pdf::TPDFDocument& doc, const std::string& source, const std::string& target)
{
    pdf::TPDFPage& page = *doc.CurrentPage();
    TPreparedJpeg p = PrepareJpeg(source, page.PageWidth(), page.PageHeight(), true);
    page.SetOrientation(p.landscape ? kLandscape : kPortrait);
    WriteFileBytes(target, p.jpeg);
    return p.fit;
}

void CheckPictureSize(std::int64_t width, std::int64_t height)
{
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPicturePixels)
        throw pdf::Error("The picture is too large (" + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels)");
}

TPictureKind SniffPicture(const std::string& path)
{
    if (IsMetafile(path))
        return TPictureKind::pkMetafile;
    unsigned char head[3] = {};
    // A file that cannot be opened or is too short for any kind goes to the
    // JPEG reader, which says clearly what is wrong with it.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return TPictureKind::pkJpeg;
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    if (got < 3 || (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF))
        return TPictureKind::pkJpeg;
    return TPictureKind::pkOther;
}

namespace {
TPicturePlacer g_placer = nullptr;
}  // namespace

void SetReadablePicturePlacer(TPicturePlacer placer)
{
    g_placer = placer;
}

TPicturePlacer ReadablePicturePlacer()
{
    return g_placer;
}

TPictureFit PlaceReadablePicture(pdf::TPDFDocument& doc, const std::string& source)
{
    if (!g_placer)
        throw pdf::Error("Cannot read the picture \"" + source +
                         "\": only JPEG pictures and EMF drawings can be read here");
    return g_placer(doc, source);
}

bool PictureEmbeddingAvailable()
{
    return true;
}

bool IsMetafile(const std::string& path)
{
    // By name, so that a .wmf gets the metafile reader's own clear refusal;
    // by content, for an enhanced metafile under any name.
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.ends_with(".emf") || lower.ends_with(".wmf"))
        return true;
    // Non-blocking: a pipe is refused later, never waited for here.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    unsigned char head[44] = {};
    const ssize_t got = read(fd, head, sizeof head);
    close(fd);
    return got == ssize_t(sizeof head) && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 0 && head[40] == ' ' &&
           head[41] == 'E' && head[42] == 'M' && head[43] == 'F';
}

TPictureFit FitMetafileToPage(pdf::TPDFDocument& doc, const std::string& source)
{
    const pdf::emf::TEMFInfo info = pdf::emf::ReadEMFInfoFromFile(source);
    const double width = info.header.FrameWidthPx();
    const double height = info.header.FrameHeightPx();
    if (!(width >= 0.5) || !(height >= 0.5) || !std::isfinite(width) || !std::isfinite(height))
        throw pdf::Error("The metafile \"" + source + "\" has an empty frame");
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(width >= height ? kLandscape : kPortrait);
    const TPictureFit fit = ComputePictureFit(width, height, page.PageWidth(), page.PageHeight());
    // Vector content: the drawing is translated when the page's canvas closes.
    page.PlayEMF(source, fit.x, fit.y, fit.width, fit.height);
    page.CloseCanvas();  // translated now, so that records it had to skip are told
    if (page.metafileRecordsSkipped > 0)
        std::fprintf(stderr, "warning: %llu records of the drawing were damaged or too large and were skipped\n",
                     static_cast<unsigned long long>(page.metafileRecordsSkipped));
    return fit;
}

void CheckRegularFile(const std::string& path)
{
    // Opened without waiting (a pipe with no writer would block) and
    // looked at before a byte is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        throw pdf::Error("\"" + path + "\" is not a regular file");
}

void ConvertPictures(const std::vector<std::string>& sources, const std::string& output, int paperIndex,
                     bool openViewer, const TIntermediateObserver& observer, const TStopCheck& stop)
{
    if (sources.empty())
        throw pdf::Error("No picture to convert");
    for (const std::string& source : sources)
        CheckRegularFile(source);
    auto checkStop = [&] {
        if (stop && stop())
            throw TConversionStopped();
    };
    pdf::TPDFDocument PdfDocument;
    std::vector<TPictureKind> kinds;
    for (const std::string& source : sources)
        kinds.push_back(SniffPicture(source));
    // Soft masks (transparency) came with PDF 1.4.
    if (std::find(kinds.begin(), kinds.end(), TPictureKind::pkOther) != kinds.end())
        PdfDocument.SetVersion(pdf::v14);
    SetUpDocument(PdfDocument, output, sources.size() > 1);
    // With several photos, the next ones are decoded, scaled and encoded on
    // worker threads (one per core, at most three) while this one is written.
    std::map<size_t, std::future<TPreparedJpeg>> ahead;
    size_t nextToStart = 0;
    const size_t workers = sources.size() > 1 ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 3) : 0;
    try {
        SetPaper(*PdfDocument.CurrentPage(), paperIndex);
        const int paperW = PdfDocument.CurrentPage()->PageWidth(), paperH = PdfDocument.CurrentPage()->PageHeight();
        auto startAhead = [&] {
            while (ahead.size() < workers && nextToStart < sources.size()) {
                const size_t j = nextToStart++;
                if (kinds[j] == TPictureKind::pkJpeg)
                    ahead[j] = std::async(std::launch::async, PrepareJpeg, sources[j], paperW, paperH, false);
            }
        };
        // A private folder: an intermediate file can never meet a source.
        std::unique_ptr<TWorkDir> work;
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string& source = sources[i];
            checkStop();
            if (i > 0)
                PdfDocument.AddPage();
            SetPaper(*PdfDocument.CurrentPage(), paperIndex);
            const TPictureKind kind = kinds[i];
            if (kind == TPictureKind::pkMetafile) {
                FitMetafileToPage(PdfDocument, source);
                continue;
            }
            if (kind == TPictureKind::pkOther) {
                PlaceReadablePicture(PdfDocument, source);
                continue;
            }
            if (!work)
                work = std::make_unique<TWorkDir>();
            TPreparedJpeg prepared;
            startAhead();
            if (auto it = ahead.find(i); it != ahead.end()) {
                std::future<TPreparedJpeg> mine = std::move(it->second);
                ahead.erase(it);
                prepared = mine.get();
                startAhead();
            } else {
                prepared = PrepareJpeg(source, paperW, paperH, true);
            }
            PdfDocument.CurrentPage()->SetOrientation(prepared.landscape ? kLandscape : kPortrait);
            std::string intermediate = work->Path() + ExtractFileName(source);
            WriteFileBytes(intermediate, prepared.jpeg);
            std::vector<std::uint8_t>().swap(prepared.jpeg);
            const TPictureFit fit = prepared.fit;
            int index = PdfDocument.AddImageFile(intermediate, pdf::icJpeg, -1, false, -1);
            if (observer)
                observer(intermediate);
            unlink(intermediate.c_str());
            PdfDocument.CurrentPage()->DrawImage(index, fit.x, fit.y, fit.width, fit.height, 0);
        }
        checkStop();
        PdfDocument.SetAutoLaunch(openViewer);
        PdfDocument.FinishDocument();
    } catch (...) {
        // Pictures still being made ready are waited for, their results dropped.
        for (auto& [index, future] : ahead)
            future.wait();
        if (PdfDocument.InProgress())
            PdfDocument.Abort();
        throw;
    }
}

void ConvertPicture(const std::string& source, const std::string& output, int paperIndex, bool openViewer,
                    const TIntermediateObserver& observer)
{
    ConvertPictures({source}, output, paperIndex, openViewer, observer);
}

}  // namespace zandrel
