/*
 * Converts a PDF file into the document's pages as pictures, with marks drawn over them. The file
 * is first tested by its header. TPdfDrawer then starts the separate drawing program and talks to
 * it over a socket pair: one open, then one draw request per page. The next page is always
 * requested before the current one is placed, so drawing and placing overlap. Failures of that
 * program are turned into errors worded for the user by how it ended. The work folder and progress
 * are cleaned up on every way out, whether by return, stop or throw.
 */
#include "office/pdfinput.h"

#include "office/assembly.h"
#include "office/engine.h"
#include "office/inputs.h"
#include "office/marks.h"
#include "office/pictures.h"
#include "office/process.h"
#include "office/progress.h"
#include "office/sandbox.h"
#include "pdf/core/errors.h"
#include "pdf/doc/document.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace office {

using namespace pdf;

namespace {

// Readers accept the header anywhere in the first kilobyte.
bool BeginsAsPdf(int fd)
{
    char head[1024];
    // Only the bytes that one read returns are searched, at most 1024.
    const ssize_t n = read(fd, head, sizeof head);
    return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

// The drawing program: beside the program that converts (both in the build
// tree's app folder, both in libexec/zandrel when installed), else where
// this build made it (the tests' programs live elsewhere).
std::string PdfDrawProgram()
{
    char exe[4096];
    // readlink does not end the path with a zero, hence the room kept and the length n.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string path(exe, static_cast<size_t>(n));
        // Swaps the file name after the last slash for the drawing program's name.
        path = path.substr(0, path.rfind('/') + 1) + "zandrel-pdfdraw";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
#ifdef ZANDREL_PDFDRAW_BUILT
    return ZANDREL_PDFDRAW_BUILT;
#else
    return {};
#endif
}

// Draws the pages of one PDF file in zandrel-pdfdraw (its protocol is
// described there), started under the engine's limits and, where it can be
// made, in the engine's sandbox with only its working folder: poppler meets
// the stranger's file in a process that can crash, loop or balloon alone.
// While it works we look at the stop request every tenth of a second, so
// that a stop (Ctrl-C, a time-out, a client gone) ends it at once.
class TPdfDrawer {
public:
    struct TPage {
        QImage picture;
        QSizeF size;
    };

    TPdfDrawer(const std::string& inputPath, const std::string& workDir, std::function<bool()> stopRequested)
        : input_(inputPath), stopRequested_(std::move(stopRequested)), limits_(DefaultEngineLimits())
    {
        const std::string program = PdfDrawProgram();
        // Tested again because the built-in fallback path is returned without a test.
        if (program.empty() || access(program.c_str(), X_OK) != 0)
            throw Error("The program that draws PDF pages is missing (zandrel-pdfdraw); reinstall Zandrel");
        // The file reaches the drawer as its standard input through SetStdio, where it is read as
        // its file. O_CLOEXEC keeps it from leaking into other children.
        const int file = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            throw Error("The PDF file " + inputPath + " cannot be read: " + std::strerror(errno));
        int pair[2];
        // pair[0] stays here as the channel. pair[1] becomes the drawer's standard output.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            const int e = errno;
            close(file);
            throw Error(std::string("cannot start the program that draws PDF pages: ") + std::strerror(e));
        }
        channel_ = pair[0];
        // Its home and temporary folder are its own, in the conversion's.
        const std::string folder = workDir + "/draw";
        // Results are not checked; a folder that already exists is fine.
        mkdir(folder.c_str(), 0700);
        mkdir((folder + "/tmp").c_str(), 0700);
        std::vector<std::string> argv {program};
        std::vector<std::string> env {"HOME=" + folder};
        if (SandboxInUse()) {
            env.push_back("TMPDIR=/tmp");
            argv = SandboxCommand(folder, program.substr(0, program.rfind('/')), argv);
        } else {
            env.push_back("TMPDIR=" + folder + "/tmp");
            WarnWhenUnsandboxed();
        }
        // A file size limit of 0 stops the drawer from writing to any file; the socket is not a
        // file and is not held by it. A core size of 0 leaves no core files in the work folder.
        std::vector<TGuardedProcess::TLimit> limits {{RLIMIT_FSIZE, 0}, {RLIMIT_CORE, 0}};
        if (limits_.memoryBytes > 0)
            limits.push_back({RLIMIT_AS, static_cast<rlim_t>(limits_.memoryBytes)});
        if (limits_.cpuSeconds > 0)
            // SIGXCPU at the limit says why; the kernel's SIGKILL a little
            // later ends a drawer that ignores it.
            limits.push_back({RLIMIT_CPU, static_cast<rlim_t>(limits_.cpuSeconds),
                              static_cast<rlim_t>(limits_.cpuSeconds) + 5});
        process_.SetLimits(limits);
        process_.SetEnvironmentOnly(true);
        process_.SetStdio(file, pair[1]);
        try {
            process_.Start(argv, "", EngineEnvironment(env));
        } catch (...) {
            // No destructor runs for a constructor that throws.
            close(file);
            close(pair[1]);
            close(channel_);
            throw;
        }
        // The child holds its own copies now. Closing ours is what lets a read on the channel see
        // the end once the drawer exits.
        close(file);
        close(pair[1]);
    }

    ~TPdfDrawer()
    {
        // With the channel closed, the drawer's ReadLine meets the end and its loop returns.
        if (channel_ >= 0)
            close(channel_);
        process_.KillGroup();
        process_.Stop(0);
    }

    // Opens the file; false when the password does not open it.
    bool Open(const std::string& password, int& pages, std::string& title)
    {
        // The password goes as raw bytes after the line with its length, so it may hold any byte.
        // The drawer refuses one longer than 4096 bytes and exits.
        Send("open " + std::to_string(password.size()) + "\n" + password);
        const std::string answer = Line();
        if (answer == "locked")
            return false;
        // "damaged", an empty answer or anything else ends here.
        if (answer.compare(0, 3, "ok ") != 0)
            throw Error("The PDF file is damaged and cannot be read: " + input_);
        unsigned long titleLength = 0;
        // A title over one MiB, or a head without both numbers, counts as the drawer speaking out
        // of turn.
        if (std::sscanf(answer.c_str(), "ok %d %lu", &pages, &titleLength) != 2 || titleLength > 1u << 20)
            Broken();
        title.resize(titleLength);
        Bytes(title.data(), titleLength);
        return true;
    }

    // Asks for a page drawn at dpi where it is placed; drawn while we place
    // the one before.
    void Request(int number, double dpi)
    {
        char line[64];
        // The drawer accepts only a dpi above 0 and at most 2400, and otherwise exits.
        std::snprintf(line, sizeof line, "draw %d %.4f\n", number, dpi);
        Send(line);
    }

    // The page asked for; false when a stop came first.
    bool Receive(int number, TPage& page)
    {
        const std::string head = Line();
        // Line returns an empty string when a stop came, so the head is not parsed then.
        if (stopped_)
            return false;
        int got = 0;
        double width = 0;
        double height = 0;
        int w = 0;
        int h = 0;
        char why[32] = {};
        // The message names the page asked for. Any reason other than the two known ones reads as
        // unreadable.
        if (std::sscanf(head.c_str(), "fail %d %31s", &got, why) == 2) {
            const std::string reason = why;
            if (reason == "nosize")
                throw Error("Page " + std::to_string(number) + " of the PDF file has no size");
            if (reason == "undrawable")
                throw Error("Page " + std::to_string(number) + " of the PDF file cannot be drawn");
            throw Error("Page " + std::to_string(number) + " of the PDF file cannot be read");
        }
        // The reply must be for the page asked for, because requests run one ahead and answers
        // come in order. Each side is capped at 65536 pixels before memory is taken for it.
        if (std::sscanf(head.c_str(), "page %d %lf %lf %d %d", &got, &width, &height, &w, &h) != 5 ||
            got != number || w < 1 || h < 1 || w > 1 << 16 || h > 1 << 16)
            Broken();
        page.size = QSizeF(width, height);
        page.picture = QImage(w, h, QImage::Format_RGB32);
        if (page.picture.isNull())
            throw Error("Not enough memory for a bitmap of " +
                        std::to_string(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * 4) + " bytes");
        // Rows arrive as the drawer writes them, width x 4 bytes of RGB32 each; for 2480 pixels
        // that is 9920 bytes a row. A stop part way leaves the rest of the picture unfilled.
        for (int y = 0; y < h && !stopped_; ++y)
            Bytes(page.picture.scanLine(y), static_cast<size_t>(w) * 4);
        return !stopped_;
    }

private:
    void Send(const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            // MSG_NOSIGNAL turns writing to a drawer that has ended into EPIPE here, rather than a
            // SIGPIPE that would end this process.
            const ssize_t w = send(channel_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                Broken();
            done += static_cast<size_t>(w);
        }
    }

    // Waits for more from the drawer, a tenth of a second at a time; false
    // when a stop was asked for meanwhile (the drawer is then ended).
    bool Fill()
    {
        for (;;) {
            pollfd p {channel_, POLLIN, 0};
            // A tenth of a second at most. The stop request is only consulted when no data came in
            // that time, or when the wait was interrupted.
            const int r = poll(&p, 1, 100);
            if (r < 0 && errno != EINTR)
                Broken();
            if (r > 0) {
                char chunk[1 << 16];
                const ssize_t n = read(channel_, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR)
                    continue;
                // Zero bytes means the drawer closed its end, that is, it ended.
                if (n <= 0)
                    Broken();
                buffer_.append(chunk, static_cast<size_t>(n));
                return true;
            }
            if (stopRequested_()) {
                stopped_ = true;
                process_.KillGroup();
                return false;
            }
        }
    }

    std::string Line()
    {
        for (;;) {
            // Searched from taken_, since bytes before it are already used.
            const size_t nl = buffer_.find('\n', taken_);
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(taken_, nl - taken_);
                taken_ = nl + 1;
                Compact();
                return line;
            }
            // Heads are short lines, so a long run without a newline means the drawer is off the
            // protocol.
            if (buffer_.size() - taken_ > 256)
                Broken();
            if (!Fill())
                return {};
        }
    }

    void Bytes(void* to, size_t n)
    {
        auto* out = static_cast<char*>(to);
        while (n > 0) {
            // On a stop this returns with the target only partly filled; callers test stopped_.
            if (taken_ == buffer_.size() && !Fill())
                return;
            const size_t k = std::min(n, buffer_.size() - taken_);
            std::memcpy(out, buffer_.data() + taken_, k);
            taken_ += k;
            out += k;
            n -= k;
            Compact();
        }
    }

    void Compact()
    {
        // Resets only once every byte is used, so the buffer does not grow from page to page.
        if (taken_ == buffer_.size()) {
            buffer_.clear();
            taken_ = 0;
        }
    }

    // The drawer ended or spoke out of turn: why, in words, from how it
    // ended (a sandboxed one's status comes through bubblewrap as 128 + the
    // signal).
    [[noreturn]] void Broken()
    {
        // The drawer's memory message may still be unread in the buffer. It is looked for before
        // anything else is done.
        const bool memorySaid = buffer_.find("fail memory", taken_) != std::string::npos;
        process_.Stop(2);
        const int status = process_.ExitStatus();
        int signal = 0;
        int code = -1;
        // Example: bubblewrap reports a SIGKILL as exit 137, which gives signal 9 here.
        if (status >= 0 && WIFSIGNALED(status))
            signal = WTERMSIG(status);
        else if (status >= 0 && WIFEXITED(status)) {
            code = WEXITSTATUS(status);
            if (code > 128)
                signal = code - 128;
        }
        // Exit status 3 is the drawer's own status after a failed allocation.
        if (memorySaid || code == 3)
            throw TLimitExceeded("Drawing the PDF file went over the memory limit (" +
                        std::to_string(limits_.memoryBytes >> 20) + " MB): " + input_);
        // SIGXCPU comes at the soft CPU limit, and SIGKILL comes at the hard one five seconds
        // later.
        if (signal == SIGXCPU || signal == SIGKILL)
            throw TLimitExceeded("Drawing the PDF file went over the CPU time limit (" +
                        std::to_string(static_cast<long long>(limits_.cpuSeconds)) + " seconds): " + input_);
        throw Error("The PDF file is damaged and cannot be read: " + input_);
    }

    std::string input_;
    std::function<bool()> stopRequested_;
    TEngineLimits limits_;
    TGuardedProcess process_;
    int channel_ = -1;
    std::string buffer_;
    size_t taken_ = 0;
    bool stopped_ = false;
};

}  // namespace

bool IsPdfFile(const std::string& path)
{
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer. fstat then refuses anything but a
    // regular file.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool pdf = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && BeginsAsPdf(fd);
    close(fd);
    return pdf;
}

void CheckPdfInput(const std::string& path)
{
    struct stat st {};
    // Tested in this order so that each kind of wrong path gets its own message.
    if (stat(path.c_str(), &st) != 0)
        throw Error("The PDF file " + path + " does not exist");
    if (S_ISDIR(st.st_mode))
        throw Error(path + " is a folder, not a PDF file");
    if (!S_ISREG(st.st_mode))
        throw Error(path + " is not a regular file");
    if (st.st_size == 0)
        throw Error("The PDF file " + path + " is empty");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("The PDF file " + path + " cannot be read: " + std::strerror(errno));
    const bool pdf = BeginsAsPdf(fd);
    close(fd);
    if (!pdf)
        throw Error("The file is not a PDF file: " + path);
}

void ConvertPdfDocument(const std::string& inputPath, const std::string& outputPath, TProgressSink& progress,
                        bool autoLaunch, const TConversionOptions& options)
{
    CheckPdfInput(inputPath);
    CheckOutputWritable(outputPath);
    CheckMarks(options.marks);
    const std::string workDir = MakePrivateTempDir("zandrel-work-");
    // Its destructor runs on return and on throw alike. Declared before the drawer, it is
    // destroyed after it, so the drawer is killed before its folder is removed.
    struct Cleanup {
        TProgressSink& progress;
        std::string dir;
        ~Cleanup()
        {
            progress.ProgressEnd(false);
            RemoveTree(dir);
        }
    } cleanup {progress, workDir};

    bool stopped = false;
    // Once a stop is seen it stays set, and the sink is no longer asked.
    TPdfDrawer drawer(inputPath, workDir, [&] { return stopped = stopped || progress.ProgressStep(0); });
    int count = 0;
    std::string title;
    // A stop during opening ends quietly rather than asking for a password.
    if (!drawer.Open(options.password, count, title)) {
        if (stopped)
            return;
        throw TPasswordNeeded(options.password.empty() ? "The PDF file is protected by a password: " + inputPath
                                                       : "The password does not open the PDF file: " + inputPath);
    }
    if (stopped)
        return;
    if (count < 1)
        throw Error("The PDF file has no pages: " + inputPath);
    const std::vector<int> pages = SelectPages(options.pages, count, PageLimit);
    TConversionOptions settings = options;
    // The PDF's own title, trimmed, goes to DocumentTitle together with the options and the path.
    settings.properties.title = DocumentTitle(options, QString::fromStdString(title).trimmed().toStdString(), inputPath);
    const double dpi = PagePictureDpi(TPagePlacer::PictureDpi(options));
    const double lineScale = TPagePlacer::LineScale(options);
    const int n = static_cast<int>(pages.size());
    TPDFDocument document;
    progress.ProgressBegin(n, "正在导出Pdf", true);
    WriteConversionDocument(
        document, outputPath, autoLaunch,
        [&] {
            TPagePlacer placer(document, settings, workDir);
            // The first page is asked for here. Each pass asks for the next page before placing
            // the current one, so with pages 1, 2, 3 the drawer draws 2 while 1 is placed.
            drawer.Request(pages[0], dpi);
            for (int k = 0; k < n; ++k) {
                TPdfDrawer::TPage drawn;
                if (!drawer.Receive(pages[static_cast<size_t>(k)], drawn))
                    break;
                if (k + 1 < n)
                    drawer.Request(pages[static_cast<size_t>(k + 1)], dpi);
                const bool landscape = drawn.size.width() > drawn.size.height();
                DrawPageLines(drawn.picture, settings.marks, 10, lineScale);
                // k + 1 is the page's place in the output, not its number in the source: for the
                // range "5-6" the pages are placed as 1 and 2.
                placer.Place(drawn.picture, drawn.size.width(), drawn.size.height(), landscape, k + 1);
                // A true answer from the sink means a stop, and no further page is placed.
                if (progress.ProgressStep(1))
                    break;
            }
        },
        settings, CompactFile(settings));
}

}  // namespace office
