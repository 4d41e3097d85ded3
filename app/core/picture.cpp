#include "app/core/picture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <iostream>
#include <mutex>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/catalogue.h"
#include "app/core/imageops.h"
#include "app/core/jpegfile.h"
#include "app/core/utils.h"
#include "pdf/content/page.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"

#include "pdf/core/memory.h"
#include "pdf/doc/protection.h"
#include "pdf/emf/emf.h"
#include "pdf/images/images.h"
#include "pdf/images/jpeg.h"

namespace zandrel {

namespace {
constexpr std::uint8_t kPaperA4 = 2;
constexpr std::uint8_t kPaperA3 = 3;
}  // namespace

void SetUpDocument(pdf::TPDFDocument& doc, const std::string& output, bool onePass,
                   const pdf::TProtection& protection)
{
    doc.SetFileName(output);
    doc.SetOnePass(onePass);
    doc.SetCompression(pdf::ctNone);
    doc.SetProtectionEnabled(false);
    // Off, as the window leaves it, unless the command line (or a service
    // request) asked for it.
    pdf::ApplyProtection(doc, protection);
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

std::pair<int, int> PaperOf(int paperIndex)
{
    switch (paperIndex) {
    case 0: return pdf::PaperPoints(kPaperA4);
    case 1: return pdf::PaperPoints(kPaperA3);
    default: return {1190, 1684};
    }
}

// A photo being made ready for its page. Made: the file is opened, its
// header read and its fit worked out; a lone upright photo (pipelined)
// starts decoding on a second thread at once, so that the document can be
// set up meanwhile. Finish: the rows are scaled and encoded as the decoder
// hands them over, as a pipe of two programs would overlap; without the
// second thread it all happens there. pageW x pageH: the paper in its
// portrait form.
class TJpegInProgress {
public:
    TJpegInProgress(const std::string& source, int pageW, int pageH, bool pipelined)
        : file_(source), decoder_(OpenDecoder(file_))
    {
        const pdf::TJPEGHeader& header = decoder_.Header();
        CheckPictureSize(header.width, header.height);
        orientation_ = header.orientation;
        // Page and fit follow the picture as a viewer shows it.
        const bool swap = OrientationSwapsSides(orientation_);
        const int upW = swap ? header.height : header.width, upH = swap ? header.width : header.height;
        prepared_.landscape = upW >= upH;
        const int shortSide = std::min(pageW, pageH), longSide = std::max(pageW, pageH);
        prepared_.fit = prepared_.landscape ? ComputePictureFit(upW, upH, longSide, shortSide)
                                            : ComputePictureFit(upW, upH, shortSide, longSide);
        const TPictureFit& fit = prepared_.fit;
        decoder_.Scale(swap ? fit.pixelHeight : fit.pixelWidth, swap ? fit.pixelWidth : fit.pixelHeight);
        if (!pipelined || orientation_ != 1)
            return;
        decoded_ = pdf::TBitmap(decoder_.Width(), decoder_.Height(), pdf::TPixelFormat::pf24bit, false);
        decoderThread_ = std::thread([this] {
            std::exception_ptr failure;
            try {
                decoder_.DecodeInto(decoded_, [this](int done) {
                    if (abandoned_)
                        throw pdf::Error("The picture was abandoned");
                    rows_.Tell(done);
                });
            } catch (...) {
                failure = std::current_exception();
            }
            rows_.Finish(failure);
        });
        // Committed here, well ahead of the decoder's first rows, instead of
        // a page fault at a time on its way.
        pdf::PrefaultMemory(decoded_.Row(0), decoded_.RowBytes() * size_t(decoded_.Height()));
    }

    ~TJpegInProgress()
    {
        abandoned_ = true;
        if (decoderThread_.joinable())
            decoderThread_.join();
    }

    TJpegInProgress(const TJpegInProgress&) = delete;
    TJpegInProgress& operator=(const TJpegInProgress&) = delete;

    TPreparedJpeg Finish()
    {
        const TPictureFit& fit = prepared_.fit;
        if (!decoderThread_.joinable()) {
            pdf::TBitmap decoded(decoder_.Width(), decoder_.Height(), pdf::TPixelFormat::pf24bit);
            decoder_.DecodeInto(decoded, {});
            decoded = OrientBitmap(std::move(decoded), orientation_);
            const pdf::TBitmap sized = ResizeBitmap(decoded, fit.pixelWidth, fit.pixelHeight);
            decoded = pdf::TBitmap();
            prepared_.jpeg = pdf::EncodeJPEG(sized, kIntermediateQuality);
            return std::move(prepared_);
        }
        try {
            TRowScaler scaler(decoded_.Width(), decoded_.Height(), decoded_.PixelFormat(), fit.pixelWidth,
                              fit.pixelHeight);
            prepared_.jpeg = pdf::EncodeJPEGRows(fit.pixelWidth, fit.pixelHeight, kIntermediateQuality,
                                                 [&](int y, std::uint8_t* row) {
                                                     rows_.WaitFor(scaler.SourceRowsNeeded(y));
                                                     scaler.Row(decoded_, y, row);
                                                     return static_cast<const std::uint8_t*>(row);
                                                 });
        } catch (...) {
            decoderThread_.join();
            // The decoder's own error says more than what it caused here.
            rows_.RethrowFailure();
            throw;
        }
        decoderThread_.join();
        rows_.RethrowFailure();
        return std::move(prepared_);
    }

private:
    static pdf::TJPEGScaledDecoder OpenDecoder(const TPictureFile& file)
    {
        if (file.Size() == 0)
            throw pdf::Error("JPEG error: the file is empty");
        return pdf::TJPEGScaledDecoder(file.Fd());
    }

    TPictureFile file_;
    pdf::TJPEGScaledDecoder decoder_;
    int orientation_ = 1;
    TPreparedJpeg prepared_;
    pdf::TBitmap decoded_;
    TRowsInProgress rows_;
    std::atomic<bool> abandoned_{false};
    std::thread decoderThread_;
};

TPreparedJpeg PrepareJpeg(const std::string& source, int pageW, int pageH, bool pipelined)
{
    return TJpegInProgress(source, pageW, pageH, pipelined).Finish();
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

namespace {

bool HasMetafileName(const std::string& path)
{
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(".emf") || lower.ends_with(".wmf");
}

// The first bytes of a file, read without waiting (a pipe is refused later,
// never waited for here); empty when it cannot be opened.
std::vector<unsigned char> FileHead(const std::string& path, size_t count)
{
    std::vector<unsigned char> head(count);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const ssize_t got = fd < 0 ? 0 : read(fd, head.data(), count);
    if (fd >= 0)
        close(fd);
    head.resize(got > 0 ? size_t(got) : 0);
    return head;
}

bool IsEmfHeader(const std::vector<unsigned char>& head)
{
    return head.size() >= 44 && head[0] == 1 && head[1] == 0 && head[2] == 0 && head[3] == 0 && head[40] == ' ' &&
           head[41] == 'E' && head[42] == 'M' && head[43] == 'F';
}

}  // namespace

TPictureKind SniffPicture(const std::string& path)
{
    if (HasMetafileName(path))
        return TPictureKind::pkMetafile;
    const std::vector<unsigned char> head = FileHead(path, 44);
    if (IsEmfHeader(head))
        return TPictureKind::pkMetafile;
    // A file that cannot be opened or is too short for any kind goes to the
    // JPEG reader, which says clearly what is wrong with it.
    if (head.size() < 3 || (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF))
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
    return HasMetafileName(path) || IsEmfHeader(FileHead(path, 44));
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
        Say(std::cerr, "warning: " + std::to_string(page.metafileRecordsSkipped) +
                           " records of the drawing were damaged or too large and were skipped");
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

namespace {

// The file's own JPEG bytes on the page, turned and mirrored as its EXIF
// orientation says, inside the margins as a reduced copy would be.
void PlaceOriginalJpeg(pdf::TPDFDocument& doc, const std::string& source, int paperW, int paperH)
{
    // The header, with the EXIF block, lies in the first kilobytes.
    std::vector<std::uint8_t> head(256 * 1024);
    {
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw pdf::Error("Cannot read the picture \"" + source + "\": " + std::strerror(errno));
        size_t got = 0;
        ssize_t n;
        while (got < head.size() && (n = read(fd, head.data() + got, head.size() - got)) > 0)
            got += static_cast<size_t>(n);
        close(fd);
        head.resize(got);
    }
    const pdf::TJPEGHeader header = pdf::ReadJPEGHeader(head.data(), head.size());
    CheckPictureSize(header.width, header.height);
    const int o = header.orientation >= 1 && header.orientation <= 8 ? header.orientation : 1;
    const bool swap = OrientationSwapsSides(o);
    const int upW = swap ? header.height : header.width, upH = swap ? header.width : header.height;
    const bool landscape = upW >= upH;
    pdf::TPDFPage& page = *doc.CurrentPage();
    page.SetOrientation(landscape ? kLandscape : kPortrait);
    const int shortSide = std::min(paperW, paperH), longSide = std::max(paperW, paperH);
    const TPictureFit fit = landscape ? ComputePictureFit(upW, upH, longSide, shortSide)
                                      : ComputePictureFit(upW, upH, shortSide, longSide);
    const int index = doc.AddImageFile(source, pdf::icJpeg);
    // Where the stored picture's unit square goes: s across and 1 - t up
    // the shown picture, from the stored x (across) and y (up).
    struct TMap {
        double a1, b1, c1, a2, b2, c2;
    };
    static const TMap kMaps[9] = {
        {1, 0, 0, 0, 1, 0},   {1, 0, 0, 0, 1, 0},   {-1, 0, 1, 0, 1, 0}, {-1, 0, 1, 0, -1, 1}, {1, 0, 0, 0, -1, 1},
        {0, -1, 1, -1, 0, 1}, {0, 1, 0, -1, 0, 1},  {0, 1, 0, 1, 0, 0},  {0, -1, 1, 1, 0, 0}};
    const TMap& m = kMaps[o];
    const double w = fit.width, h = fit.height, x0 = fit.x, y0 = page.PageHeight() - fit.y - fit.height;
    page.SaveState();
    page.ConcatMatrix(w * m.a1, h * m.a2, w * m.b1, h * m.b2, x0 + w * m.c1, y0 + h * m.c2);
    // The unit square at the origin of the page's own space.
    page.DrawImage(index, 0, page.PageHeight() - 1, 1, 1, 0);
    page.RestoreState();
}

}  // namespace

void ConvertPictures(const std::vector<std::string>& sources, const std::string& output, int paperIndex,
                     bool openViewer, const TIntermediateObserver& observer, const TStopCheck& stop, bool original,
                     const pdf::TProtection& protection)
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
    // A lone photo is decoding while the document is set up.
    std::unique_ptr<TJpegInProgress> lone;
    if (!original && sources.size() == 1 && kinds[0] == TPictureKind::pkJpeg) {
        const auto [paperW, paperH] = PaperOf(paperIndex);
        lone = std::make_unique<TJpegInProgress>(sources[0], paperW, paperH, true);
    }
    // The document writes beside the output and renames over it once complete.
    SetUpDocument(PdfDocument, output, sources.size() > 1, protection);
    // With several photos, the next ones are decoded, scaled and encoded on
    // worker threads (one per core, at most three) while this one is written.
    std::map<size_t, std::future<TPreparedJpeg>> ahead;
    size_t nextToStart = 0;
    const size_t workers =
        sources.size() > 1 && !original ? std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 3) : 0;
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
            if (original) {
                PlaceOriginalJpeg(PdfDocument, source, paperW, paperH);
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
            } else if (lone) {
                prepared = lone->Finish();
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
        // The viewer is shown the finished file, not the one being written.
        PdfDocument.SetAutoLaunch(false);
        PdfDocument.FinishDocument();
        if (openViewer)
            pdf::LaunchViewer(output);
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
                    const TIntermediateObserver& observer, bool original)
{
    ConvertPictures({source}, output, paperIndex, openViewer, observer, {}, original);
}

}  // namespace zandrel
