/*
 * Turns the program's arguments into conversions run from a terminal. RunCommandLine first takes
 * the encryption options out of the whole argument list into a pdf::TProtection, then hands the
 * rest to the picture, word, pdf or ppt runner. Each runner parses its options, answers the
 * checks' questions from --force and shows progress on stderr. Office conversions go through
 * RunOffice, which sets up a private temporary folder, an offscreen Qt application and the
 * interrupt hooks, then tears them down in reverse order; with --outdir a pool of threads shares
 * the files, each thread with an engine of its own. ParseJobOptions reuses the same parsers for
 * HTTP form fields by rewriting them as --name=value arguments, and ConvertJob runs one such job,
 * while g_interrupted, set by the SIGINT and SIGTERM handler, is the state every stop check reads.
 */
#include "app/cli/cli.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cctype>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/catalogue.h"
#include "app/core/dialogs.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#include "app/core/requests.h"
#include "app/core/settings.h"
#include "app/core/utils.h"
#include "pdf/doc/protection.h"

#if ZANDREL_HAVE_OFFICE
#include <QCoreApplication>
#include <QGuiApplication>

#include "office/assembly.h"
#include "office/engine.h"
#include "office/options.h"
#include "office/pdfinput.h"
#include "office/ppt.h"
#include "office/process.h"
#include "app/cli/jobs.h"
#endif

namespace zandrel {

// Declared ahead because the parsers inside the anonymous namespace read password files, while the
// function itself is defined further down, outside that namespace.
std::optional<std::string> ReadPasswordFile(const std::string& path);

namespace {

// The text printed for --help, on standard output with exit status 0. The picture, word, pdf, ppt
// and protection options it names are the ones ParsePictureArgs, kOfficeOptions and
// IsProtectionOption accept, so a change on either side belongs on the other as well.
const char kUsage[] =
    "Usage:\n"
    "  zandrel                          open the converter window\n"
    "  zandrel picture IN.jpg|IN.emf OUT.pdf [--paper A4|A3|A2] [--original] [--force] [--open]\n"
    "  zandrel picture IN... -o OUT.pdf [--paper A4|A3|A2] [--original] [--force] [--open]\n"
    "  zandrel word IN OUT.pdf [--quality N] [OFFICE OPTIONS] [--force] [--open]\n"
    "  zandrel word IN... --outdir DIR [--jobs N] [--quality N] [OFFICE OPTIONS] [--force]\n"
    "  zandrel pdf IN.pdf OUT.pdf [--quality N] [OFFICE OPTIONS] [--force] [--open]\n"
    "  zandrel pdf IN.pdf... --outdir DIR [--quality N] [OFFICE OPTIONS] [--force]\n"
    "  zandrel ppt IN OUT.pdf [--per-page 1|2|3|4|6|9] [OFFICE OPTIONS] [--force] [--open]\n"
    "  zandrel ppt IN... --outdir DIR [--jobs N] [--per-page N] [OFFICE OPTIONS] [--force]\n"
    "  zandrel serve [--listen ADDR:PORT] [--jobs N] [--queue N] [--max-upload SIZE]\n"
    "                [--timeout SECONDS] [--keep SECONDS] [--token-file FILE]\n"
    "                [--keep-max SIZE] [--redis URL] [--secret-file FILE]\n"
    "                [--lease SECONDS] [--recycle-after N] [--recycle-memory SIZE]\n"
    "                [--per-address N] [--no-sandbox]\n"
    "  zandrel --help                   show this text\n"
    "\n"
    "picture converts a picture (JPEG, PNG, BMP, GIF, TIFF, WebP; upright as its\n"
    "EXIF orientation says), or an EMF drawing (kept as vector\n"
    "content), into a one-page PDF file. The whole picture is drawn inside the\n"
    "page's margins, as large as fits, in its own proportions and centred; the\n"
    "page is landscape when it is at least as wide as it is high. Given several\n"
    "pictures and -o, it makes one page of each, in the order given.\n"
    "  --output OUT.pdf, -o OUT.pdf  the PDF file to write\n"
    "  --paper A4|A3|A2  paper size (default A4)\n"
    "  --original        put JPEG photos in as they are, byte for byte, instead\n"
    "                    of a reduced copy at quality 90\n"
    "\n"
    "word converts the first 10 pages of a document (.doc, .docx, .odt, .rtf) or\n"
    "spreadsheet (.xls, .xlsx, .ods) into stamped page pictures, one per A4\n"
    "page, with footers from page 2; a PDF file among them converts as pdf does.\n"
    "  --quality N       JPEG quality of the page pictures, 1-100 (default 100;\n"
    "                    with layered pictures, their background's, less 30 %)\n"
    "  --encoding layered|jpeg  how page pictures go in: text and lines as sharp\n"
    "                    one-bit layers at 300 dpi over a small background picture\n"
    "                    (default), or one JPEG of the page at --quality\n"
    "  --mask-coding jbig2|g4  how the layers are coded: JBIG2, sharing letters\n"
    "                    across pages (default), or CCITT Group 4 for readers\n"
    "                    older than PDF 1.4\n"
    "\n"
    "pdf converts the first 10 pages of a PDF file the same way, drawn without\n"
    "LibreOffice.\n"
    "\n"
    "ppt converts the first 10 slides of a presentation (.ppt, .pptx, .odp)\n"
    "into pictures placed several to a landscape A4 page.\n"
    "  --per-page N      slides per page: 1, 2, 3, 4, 6 or 9 (default 1)\n"
    "\n"
    "word and ppt have LibreOffice lay out the pages: a private copy of it runs\n"
    "during the conversion and ends with it.\n"
    "  --outdir DIR      convert every IN into DIR, each named after its input\n"
    "                    (a.doc becomes DIR/a.pdf), making DIR when it does not\n"
    "                    exist; a file that fails is reported and the others\n"
    "                    are converted\n"
    "  --jobs N          with --outdir: files converted side by side, each by a\n"
    "                    copy of LibreOffice of its own (default: the number of\n"
    "                    cores, at most 4)\n"
    "OFFICE OPTIONS:\n"
    "  --pages RANGE     the pages or slides to convert: 1-3,7 or 5- or all\n"
    "                    (default the first 10)\n"
    "  --dpi N           resolution of the page and slide pictures, 50-600\n"
    "                    (default about 93 dpi for pages, 72 for slides)\n"
    "  --password-file FILE  the password that opens protected documents,\n"
    "                    presentations and PDF files, from the first line of\n"
    "                    FILE (- for standard input)\n"
    "  --title TEXT      the PDF's title (default the document's own title, or\n"
    "                    its file name)\n"
    "  --author TEXT     the PDF's author (default none)\n"
    "  --subject TEXT    the PDF's subject (default none)\n"
    "Marks (each drawn see-through, so that the page under it stays readable;\n"
    "an empty TEXT draws no such mark):\n"
    "  --stamp TEXT      the rotated line over each page\n"
    "  --stamp-color RRGGBB|random  its colour (default random colours)\n"
    "  --link URL        the web address in the footer and the target of its link\n"
    "  --link-text TEXT  the address shown, when it is not the URL itself\n"
    "  --footer TEXT     the footer's contact line\n"
    "  --page-line TEXT  a line drawn on each page picture; given twice, two\n"
    "                    lines (the first replaces the built-in ones)\n"
    "  --logo FILE.png   a picture drawn on every page, with its transparency\n"
    "  --logo-position top-left|top-right|bottom-left|bottom-right|centre\n"
    "                    where the logo goes (default bottom-right)\n"
    "  --logo-opacity N  the logo's opacity, 0-100 percent (default 50)\n"
    "  --mark-mode pdf|picture  marks written as PDF text and graphics over\n"
    "                    the page (default), or drawn into the page pictures,\n"
    "                    where editing the PDF cannot remove them\n"
    "  --no-marks        no stamp, footer, page number, line or logo at all\n"
    "                    (mark options given with it still count)\n"
    "  --marks FILE      the marks and properties kept in a settings file\n"
    "                    written by the window (~/.config/zandrel/zandrel.set)\n"
    "\n"
    "serve converts over HTTP: POST /convert/word|ppt|pdf|picture with the\n"
    "file in the multipart field 'file' and options in fields named as the\n"
    "long options above (per-page=4, dpi=150; password, user-password and\n"
    "owner-password hold passwords themselves) answers the PDF; POST /jobs/KIND\n"
    "answers 202 and a job id, GET /jobs/ID its status, GET /jobs/ID/result the\n"
    "PDF. GET /health, /metrics and /version. SIGTERM finishes what runs, then\n"
    "ends the service.\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:3000; port 0: any)\n"
    "  --jobs N          engines converting side by side (default as with --outdir)\n"
    "  --queue N         jobs waiting at most; more are turned away (default 16)\n"
    "  --max-upload SIZE  largest upload, such as 100M (default 100M)\n"
    "  --timeout SECONDS  longest conversion or upload (default 120)\n"
    "  --keep SECONDS    how long a job's result is kept (default 3600)\n"
    "  --token-file FILE  every request needs Authorization: Bearer and the\n"
    "                    first line of FILE\n"
    "  --redis URL       share the jobs with every instance using this Redis\n"
    "                    (redis://HOST:PORT or unix:///PATH)\n"
    "  --lease SECONDS   with --redis: a job whose instance stops renewing it for\n"
    "                    this long is converted by another (default 60)\n"
    "  --recycle-after N  replace an engine, between jobs, after it has\n"
    "                    converted N documents (default 200; 0: never)\n"
    "  --recycle-memory SIZE  replace an engine, between jobs, once it holds\n"
    "                    more memory than SIZE (default 1G; 0: never)\n"
    "  --keep-max SIZE   results and failures of jobs kept in all, the oldest\n"
    "                    dropped first (default 1G)\n"
    "  --secret-file FILE  with --redis: a line of 32 or more random characters,\n"
    "                    the same on every instance; passwords go to Redis only\n"
    "                    sealed with it\n"
    "  --per-address N   connections at once from one address (default 256)\n"
    "  --no-sandbox      run the office engines without their sandbox (the\n"
    "                    service refuses to start where one cannot be made)\n"
    "\n"
    "Every command:\n"
    "  --force           replace OUT.pdf when it is an existing file (otherwise\n"
    "                    refused; a folder, device or pipe is never replaced);\n"
    "                    the new file takes its place only once complete\n"
    "  --open            open the finished file in the PDF viewer\n"
    "\n"
    "Protection (any command; any of these options encrypts the file):\n"
    "  --user-password-file FILE   the password that opens the file, read from\n"
    "                              the first line of FILE (- for standard input)\n"
    "  --owner-password-file FILE  the password that lifts the restrictions\n"
    "  --encryption rc4-40|rc4-128|aes-128|aes-256\n"
    "                              the cipher (default aes-256, which makes\n"
    "                              PDF 2.0; aes-128 makes PDF 1.6, rc4-128 PDF\n"
    "                              1.4); RC4 is for old readers only\n"
    "  --key-length 40|128         RC4 with that key length (rc4-40, rc4-128)\n"
    "  --allow LIST                permissions, comma-separated: print, modify,\n"
    "                              copy, annotate, fill, extract, assemble,\n"
    "                              print-high (default none)\n"
    "Passwords are taken from files, never from the command line, where other\n"
    "users of the machine could read them; an empty password file is refused.\n"
    "\n"
    "Exit status: 0 success, 1 conversion error, 2 wrong usage.\n";

// Questions are answered by the options; there are no file dialogs here.
class TCliDialogs : public TDialogs {
public:
    // Only a reference to err is kept, so the stream must outlive the dialogs object; force_ is
    // the one answer this class can give.
    TCliDialogs(bool force, std::ostream& err) : force_(force), err_(err) {}

    // Returns force_ without waiting for anyone: with --force every such question is answered yes
    // without a word, without it the question and the hint go to err_ and the answer is no.
    bool AskOkCancel(const std::string& text, const std::string&) override
    {
        // The question is translated first: it may be written in the
        // other language than the hint.
        if (!force_)
            Say(err_, Translated(text) + " (--force replaces it)");
        return force_;
    }
    // Information and errors both go to err_, so standard output holds only what --help and
    // --version print.
    void ShowInfo(const std::string& text, const std::string&) override { Say(err_, text); }
    void ShowError(const std::string& text, const std::string&) override { Say(err_, text); }
    // No file can be chosen interactively here; every path comes from the arguments, so both
    // pickers answer with nothing.
    std::optional<std::string> OpenFileName(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> SaveFileName(const std::string&, const std::string&) override { return std::nullopt; }

private:
    bool force_;
    std::ostream& err_;
};

// The progress of the long conversions on stderr: on a terminal a bar drawn
// again in place; in a file or a pipe a plain line at each tenth, so that a
// log holds lines rather than one long line of frames.
class TTermProgressView : public TProgressView {
public:
    // Decides once, at construction, whether err is a terminal; the second constructor lets a
    // caller choose either style outright.
    explicit TTermProgressView(std::ostream& err) : TTermProgressView(err, IsTerminal(err)) {}
    TTermProgressView(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
    // On a terminal the bar is left without a newline, so one is written when the view goes away,
    // keeping the next message off the bar's line.
    ~TTermProgressView() override
    {
        if (showing_ && terminal_)
            err_ << "\n";
    }
    // Translated once here rather than on every position update.
    void SetCaption(const std::string& caption) override { caption_ = Translated(caption); }
    bool Showing() const override { return showing_; }
    void Show() override { showing_ = true; }
    // A terminal has no window to raise and no event loop to run, so these do nothing.
    void BringToFront() override {}
    void ProcessEvents() override {}
    void SetPosition(int percent) override
    {
        // Off a terminal a line is written only when the tenth grows: tenthsShown_ starts at 0, so
        // 0-9 % write nothing, 10 % writes the first line, and a jump from 15 % to 37 % writes one
        // line, at 37.
        if (!terminal_) {
            const int tenth = percent / 10;
            if (tenth > tenthsShown_) {
                tenthsShown_ = tenth;
                err_ << caption_ << " " << percent << "%\n" << std::flush;
            }
            return;
        }
        // On a terminal the carriage return redraws a 30-cell bar in place: 47 % fills 47*30/100 =
        // 14 cells and leaves 16 blank; percent is taken to be 0-100.
        int filled = percent * 30 / 100;
        err_ << "\r" << caption_ << " [" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(30 - filled), ' ') << "] " << percent << "%" << std::flush;
    }
    void SetTopmost(bool) override {}

private:
    // Only the three standard streams can be matched to a file descriptor (std::clog writes to
    // stderr too); any other ostream counts as not a terminal.
    static bool IsTerminal(const std::ostream& s)
    {
        if (&s == &std::cerr || &s == &std::clog)
            return isatty(STDERR_FILENO) == 1;
        if (&s == &std::cout)
            return isatty(STDOUT_FILENO) == 1;
        return false;
    }

    std::ostream& err_;
    bool terminal_;
    std::string caption_;
    bool showing_ = false;
    // The highest tenth already written in the line-per-tenth style.
    int tenthsShown_ = 0;
};

// Set by the signal handler and read by every stop check in this file; volatile std::sig_atomic_t
// is the type the language lets a handler write. TInterruptGuard resets it to 0 at the start of
// each run.
volatile std::sig_atomic_t g_interrupted = 0;

// Only sets the flag; the conversion notices it at its next step. C linkage because sigaction
// takes a C function pointer.
extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
}

// Ctrl-C or a termination request stops the conversion at its next step, so
// that the engine, the working folder and the unfinished file are cleaned up
// by the conversion's own stop path instead of being left behind.
class TInterruptibleProgress : public TProgress {
public:
    using TProgress::TProgress;
    // Stops when the base progress asks to stop, or when a signal has arrived since the guard was
    // made.
    bool ProgressStep(int count) override
    {
        const bool stop = TProgress::ProgressStep(count);
        return stop || g_interrupted != 0;
    }
};

// Installs OnInterrupt for SIGINT and SIGTERM for the lifetime of one run and restores the
// previous handlers afterwards, so handling outside the run is what it was before.
class TInterruptGuard {
public:
    TInterruptGuard()
    {
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        // SA_RESTART makes system calls cut short by the signal resume instead of failing with
        // EINTR; the stop is noticed through the flag, not through failed reads and writes.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        // Cleared after the handlers are in place, so a flag left from an earlier run does not
        // stop this one.
        g_interrupted = 0;
    }
    ~TInterruptGuard()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    // The handlers in force before the guard, put back by the destructor.
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The problem in the session's language; the usage text stays English, as
// the manual page made from --help is.
int Usage(std::ostream& err, const std::string& problem)
{
    // The problem stays on screen: the whole help would scroll it away.
    Say(err, problem);
    // kExitUsage is status 2 in the help text; callers pass it straight out as the program's
    // status.
    Say(err, "see zandrel --help");
    return kExitUsage;
}

// The footer's link is followed by whoever reads the PDF: only a web page
// or a mail address, never a script, a local file or another program's
// scheme.
[[maybe_unused]] bool IsWebOrMailLink(const std::string& url)
{
    // Any byte at or below space (control characters and space itself) or DEL refuses the whole
    // address; bytes above 0x7f are let through.
    for (unsigned char c : url)
        if (c <= ' ' || c == 0x7f)
            return false;
    std::string lower;
    for (char c : url.substr(0, 8))
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* scheme : {"http://", "https://", "mailto:"}) {
        const size_t n = std::strlen(scheme);
        if (lower.compare(0, n, scheme) == 0 && url.size() > n)
            return true;
    }
    return false;
}

// The picture command's arguments.
struct TPictureArgs {
    // In the order given; RunPicture puts the first through CheckPictureRequest and the rest
    // through CheckPictureSource.
    std::vector<std::string> inputs;
    std::string output;
    // 0 for A4, 1 for A3, 2 for A2, as ParsePictureArgs sets it.
    int paper = 0;
    bool force = false;
    bool open = false;
    bool original = false;
};

// Returns an empty text when the arguments parse, else the problem.
std::string ParsePictureArgs(const std::vector<std::string>& args, TPictureArgs& r)
{
    // paths collects every argument that is not an option; output is set only by -o or --output,
    // and whether it was set decides how paths are split at the end.
    std::vector<std::string> paths;
    std::optional<std::string> output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            r.force = true;
        } else if (a == "--open") {
            r.open = true;
        } else if (a == "--original") {
            r.original = true;
        } else if (a == "-o" || a == "--output" || a.rfind("--output=", 0) == 0) {
            if (a.rfind("--output=", 0) == 0) {
                // 9 is the length of "--output=", so "--output=x.pdf" gives "x.pdf"; given twice,
                // the last one wins.
                output = a.substr(9);
            } else {
                if (i + 1 >= args.size())
                    return a + " needs OUT.pdf";
                output = args[++i];
            }
        } else if (a == "--paper" || a.rfind("--paper=", 0) == 0) {
            std::string v;
            if (a == "--paper") {
                if (i + 1 >= args.size())
                    return "--paper needs A4, A3 or A2";
                v = args[++i];
            } else {
                // 8 is the length of "--paper="; only the exact spellings A4 and a4 (and likewise
                // A3, A2) are accepted.
                v = a.substr(8);
            }
            if (v == "A4" || v == "a4")
                r.paper = 0;
            else if (v == "A3" || v == "a3")
                r.paper = 1;
            else if (v == "A2" || v == "a2")
                r.paper = 2;
            else
                return "unknown paper size '" + v + "' (A4, A3 or A2)";
        } else if (a == "--") {
            // Everything after "--" is a path even when it begins with a dash, so a file named
            // "-x.jpg" can be given.
            paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            // Anything else is a path, a lone "-" included, since an option needs a second
            // character.
            paths.push_back(a);
        }
    }
    // With -o, every path is an input and -o may stand anywhere: "a.jpg -o x.pdf b.png" converts
    // a.jpg then b.png. Without it exactly two paths are needed, the last being the output; three
    // paths without -o are refused.
    if (output) {
        if (paths.empty())
            return "picture needs at least one IN picture before -o OUT.pdf";
    } else if (paths.size() != 2) {
        return "picture needs IN.jpg and OUT.pdf (or IN... -o OUT.pdf)";
    } else {
        output = paths.back();
        paths.pop_back();
    }
    // Flags set above stay set in r even when a problem is returned; only inputs and output wait
    // for a successful parse.
    r.inputs = std::move(paths);
    r.output = *output;
    return "";
}

// Parses, installs the interrupt handlers and a terminal progress, converts, and maps the outcome
// to an exit status: kExitOk, kExitFailed, kExitUsage, or 130 after a signal.
int RunPicture(const std::vector<std::string>& args, std::ostream& err, const pdf::TProtection& protection)
{
    TPictureArgs a;
    if (std::string problem = ParsePictureArgs(args, a); !problem.empty())
        return Usage(err, problem);
    TInterruptGuard interrupts;
    TCliDialogs dialogs(a.force, err);
    // The progress builds its views through this factory, each a TTermProgressView on err;
    // SetProgress makes it the progress conversions report to until it is cleared after the try.
    TProgress progress([&err](TProgress&, bool) { return std::make_unique<TTermProgressView>(err); }, dialogs);
    SetProgress(&progress);
    int rc = kExitOk;
    try {
        // Every picture is checked before the output is touched.
        std::vector<std::string> sources;
        // The inputs after the first go through CheckPictureSource, whose exceptions end the run
        // through the catch below; the first goes through CheckPictureRequest, which takes the
        // dialogs and so can put the --force question.
        for (size_t i = 1; i < a.inputs.size(); ++i)
            CheckPictureSource(a.inputs[i], a.output);
        std::optional<TRequest> request = CheckPictureRequest(a.inputs[0], a.output, PictureQuality, dialogs);
        if (!request) {
            rc = kExitFailed;
        } else {
            sources = a.inputs;
            // From here on the request's source and output are used rather than the arguments as
            // typed.
            sources[0] = request->source;
            // The stop callback reads the interrupt flag directly, since this command uses a plain
            // TProgress rather than TInterruptibleProgress.
            ConvertPictures(sources, request->output, a.paper, a.open, {}, [] { return g_interrupted != 0; },
                            a.original, protection);
        }
    } catch (const TConversionStopped&) {
        // The partial file and the working folder are gone already.
    } catch (const std::exception& e) {
        Say(err, ErrorBoxText(e.what()));
        rc = kExitFailed;
    }
    // Cleared before returning so nothing reports to this progress once it is destroyed.
    SetProgress(nullptr);
    if (g_interrupted) {
        // An interrupted conversion is not a result: its file goes too.
        if (rc == kExitOk)
            std::remove(a.output.c_str());
        Say(err, "interrupted");
        // 130 is 128 plus SIGINT's number 2, the status shells give a program ended by Ctrl-C; it
        // is returned after SIGTERM too.
        return 130;
    }
    return rc;
}

// The options shared by the office commands, and the value options each
// command takes.
struct TCommonArgs {
    // Every argument that is not an option, in order, plus everything after "--".
    std::vector<std::string> paths;
    bool force = false;
    bool open = false;
    std::map<std::string, std::string> values;               // value options, the last given
    std::map<std::string, std::vector<std::string>> lists;   // every value, in order
    std::set<std::string> flags;                             // options without a value
};

// Returns an empty text when the arguments parse, else the problem.
std::string ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& options, TCommonArgs& r,
                      const std::vector<std::string>& flags = {})
{
    // options lists the value options this command accepts and flags its bare options; --force and
    // --open are known to every command. A value option takes its value either as the next
    // argument or after "=", so "--dpi 150" and "--dpi=150" are the same; "--dpi" as the last
    // argument is refused for want of a value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            r.force = true;
            continue;
        }
        if (a == "--open") {
            r.open = true;
            continue;
        }
        // Flags are matched only exactly; "--no-marks=1" is not a flag and, matching no option, is
        // refused as unknown.
        if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            r.flags.insert(a);
            continue;
        }
        if (a == "--") {
            r.paths.insert(r.paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        bool matched = false;
        // Each option is tried as a whole word or as a prefix followed by "=", so "--link" does
        // not swallow "--link-text": "--link-text=x" neither equals "--link" nor starts with
        // "--link=".
        for (const auto& option : options) {
            if (a == option || a.rfind(option + "=", 0) == 0) {
                std::string v;
                if (a == option) {
                    if (i + 1 >= args.size())
                        return option + " needs a value";
                    v = args[++i];
                } else {
                    v = a.substr(option.size() + 1);
                }
                // values keeps the last value given, lists every value in order; --page-line given
                // twice is read from lists, every other option from values.
                r.values[option] = v;
                r.lists[option].push_back(v);
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        // A lone "-" is not an option and falls through to the paths.
        if (a.size() > 1 && a[0] == '-')
            return "unknown option '" + a + "'";
        r.paths.push_back(a);
    }
    return "";
}

// A whole decimal number within [lo, hi], or nothing.
std::optional<int> ParseInt(const std::string& s, int lo, int hi)
{
    // At most 6 digits keeps std::stoi within int, 999999 being the largest, so it never throws;
    // signs, spaces and an empty text are refused before it is called. With [50, 600]: "150" gives
    // 150, "0150" gives 150 too, "700" gives nothing.
    if (s.empty() || s.size() > 6)
        return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    int v = std::stoi(s);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

#if ZANDREL_HAVE_OFFICE
// Runs an office conversion: the stamps draw text, which needs a GUI
// application (on the offscreen platform: no display is needed), and the
// engine ends before the program does.
int RunOffice(std::ostream& err, const std::function<bool(TDialogs&, TProgress&)>& convert, bool force,
              const std::string& output)
{
    // The guard comes first, so a Ctrl-C during the setup already sets the flag instead of ending
    // the process at once.
    TInterruptGuard interrupts;
    // Everything this run puts on disk lives in one private folder that a
    // guard process removes should we be killed outright.
    std::optional<office::TPrivateRunFolder> runFolder;
    std::optional<std::string> oldTmp;
    try {
        // A run folder that cannot be made ends the run before the environment or Qt has been
        // touched.
        runFolder.emplace("zandrel-", office::EngineProfileMarker());
    } catch (const std::exception& e) {
        Say(err, ErrorBoxText(e.what()));
        return kExitFailed;
    }
    // The caller's TMPDIR is kept to be put back at the end, or unset there if there was none.
    if (const char* t = std::getenv("TMPDIR"))
        oldTmp = t;
    // From here on this process, and every program it starts, inherits a TMPDIR inside the run
    // folder.
    setenv("TMPDIR", runFolder->Path().c_str(), 1);
    // Qt wants a private runtime folder; without a login session there is
    // none, so one is made for this run and removed with it.
    std::unique_ptr<TWorkDir> runtime;
    // XDG_RUNTIME_DIR is set only when unset or empty, and unset again at the end only in that
    // case, so an existing session's value is left alone.
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) {
        runtime = std::make_unique<TWorkDir>();
        const std::string dir = runtime->Path().substr(0, runtime->Path().size() - 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    std::unique_ptr<QGuiApplication> app;
    // Static, because QGuiApplication keeps references to argc and argv that must stay valid while
    // it lives.
    static int qargc = 1;
    static char qname[] = "zandrel";
    static char* qargv[] = {qname, nullptr};
    // An application the caller already made is used as it is; only one made here is destroyed at
    // the end.
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // In a locale whose characters are not UTF-8 ("C") Qt switches
        // to UTF-8 and says so in English; nothing of ours depends on it.
        static QtMessageHandler previous = nullptr;
        // Qt takes a plain function pointer, so the lambda cannot capture and the handler to pass
        // other messages to is kept in a static. The filter is in place only while the application
        // is built and is removed right after.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!(type == QtWarningMsg && text.startsWith(QLatin1String("Detected locale"))))
                previous(type, context, text);
        });
        app = std::make_unique<QGuiApplication>(qargc, qargv);
        qInstallMessageHandler(previous);
    }
    TCliDialogs dialogs(force, err);
    // Unlike the picture command, a TInterruptibleProgress, so the conversion's own progress steps
    // also check the flag.
    TInterruptibleProgress progress([&err](TProgress&, bool) { return std::make_unique<TTermProgressView>(err); },
                                    dialogs);
    SetProgress(&progress);
    // Ctrl-C also ends a call blocked in the engine (its start, a load).
    office::SetEngineStopFlag(&g_interrupted);
    // Said once, when the first engine starts without the sandbox it was
    // to have.
    office::SetSandboxWarning([&err](const std::string& reason) {
        Say(err, "The office engine runs without its sandbox: " + reason);
    });
    int rc = kExitOk;
    try {
        // False when the user declined (the reason is printed already).
        if (!convert(dialogs, progress))
            rc = kExitFailed;
    } catch (const std::exception& e) {
        // Once interrupted, the error text is not printed; the run reports "interrupted" below
        // instead.
        if (!g_interrupted)
            Say(err, ErrorBoxText(e.what()));
        rc = kExitFailed;
    }
    // Teardown runs in the reverse order of setup: the engine is shut down while the application
    // and the run folder still exist, and the run folder goes last, after TMPDIR no longer points
    // into it.
    SetProgress(nullptr);
    office::ShutdownSharedEngine();
    office::SetEngineStopFlag(nullptr);
    office::SetSandboxWarning(nullptr);
    app.reset();
    if (runtime)
        unsetenv("XDG_RUNTIME_DIR");
    runtime.reset();
    if (oldTmp)
        setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        unsetenv("TMPDIR");
    runFolder.reset();
    if (g_interrupted) {
        // An interrupted conversion is not a result: its file goes too.
        if (rc == kExitOk)
            std::remove(output.c_str());
        // Ends a progress bar that may still be on the line before "interrupted" is written.
        err << "\n";
        Say(err, "interrupted");
        return 130;
    }
    return rc;
}
#endif

// Which conversion an office command runs; word and pdf share RunWord and differ only here.
enum class TOfficeKind { Word, Ppt, Pdf };

// The options of the office commands that reach the conversion itself.
struct TOfficeRun {
    TOfficeKind kind = TOfficeKind::Word;
    // 1-100, from --quality; ConvertOne copies it into each file's options.
    int quality = 100;
    // 1, 2, 3, 4, 6 or 9, from --per-page; only presentations use it.
    int perPage = 1;
    int jobs = 0;  // 0: as many as the machine has cores, at most 4
    // Empty for a single IN and OUT; when set, RunOfficeCommand converts in a batch.
    std::string outdir;
#if ZANDREL_HAVE_OFFICE
    office::TConversionOptions options;
#endif
};

#if ZANDREL_HAVE_OFFICE
// A progress display that shows nothing and stops on Ctrl-C: the many-file
// run prints a line per file instead of a bar per file.
class TQuietInterruptibleProgress : public office::TProgressSink {
public:
    void ProgressBegin(int, const std::string&, bool) override {}
    // Only the stop check does anything, so the workers stop on Ctrl-C without drawing a bar per
    // file.
    bool ProgressStep(int) override { return g_interrupted != 0; }
    void ProgressEnd(bool) override {}
};

void ConvertOne(const TOfficeRun& run, const std::string& in, const std::string& out, office::TProgressSink& progress,
                bool open, office::TOfficeEngine* engine)
{
    // Each call works on a copy, so run.options is shared by every worker thread without being
    // changed.
    office::TConversionOptions options = run.options;
    options.quality = run.quality;
    // PDF files among documents are drawn without the engine.
    if (run.kind == TOfficeKind::Pdf || (run.kind == TOfficeKind::Word && office::IsPdfFile(in)))
        office::ConvertPdfDocument(in, out, progress, open, options);
    else if (run.kind == TOfficeKind::Word)
        office::ConvertWordDocument(in, out, progress, open, engine, options);
    else
        office::ConvertPresentation(in, out, run.perPage, progress, open, engine, options);
}

// Many files in one run: each output named after its input in outdir, a
// few engines side by side, each kept for all the files it converts. A
// file that fails is reported and the others are converted.
int RunOfficeBatch(const TOfficeRun& run, const std::vector<std::string>& inputs, bool force, std::ostream& err)
{
    // RunOffice gets "" as its output, so it removes no file on interruption; each worker removes
    // its own unfinished output instead.
    return RunOffice(
        err,
        [&](TDialogs& dialogs, TProgress&) {
            // size orders the jobs; it is 0 when the source's size cannot be read, which puts that
            // file at the end.
            struct TJob {
                std::string in, out;
                std::uintmax_t size = 0;
            };
            std::vector<TJob> jobs;
            std::vector<std::string> failed;
            // Catches two inputs that map to one output: a.doc and a.docx both become DIR/a.pdf,
            // and the second is reported as failed rather than overwriting the first.
            std::set<std::string> outputs;
            std::mutex printMutex;
            // Counts files reported with either outcome, so the [k/total] lines reach total even
            // when early checks fail; it is changed only under printMutex, since workers report
            // from their own threads.
            size_t finished = 0;
            const size_t total = inputs.size();
            auto report = [&](const std::string& in, const std::string& what) {
                std::lock_guard<std::mutex> lock(printMutex);
                ++finished;
                err << "[" << finished << "/" << total << "] " << in << ": " << what << "\n" << std::flush;
            };
            std::string dir = run.outdir;
            // Trailing slashes are dropped, except for a lone "/", so "out//" with a.doc gives
            // "out/a.pdf".
            while (dir.size() > 1 && dir.back() == '/')
                dir.pop_back();
            // The request checks ask their questions here, one file at a
            // time, before any engine starts.
            for (const auto& in : inputs) {
                const std::string out = dir + "/" + ChangeFileExt(ExtractFileName(in), ".pdf");
                try {
                    if (!outputs.insert(out).second)
                        throw std::runtime_error("another input of this run is converted to " + out);
                    // The checks run in this thread before any worker starts, so questions and
                    // answers come one file at a time; a refused request becomes a failure report
                    // below.
                    std::optional<TRequest> request =
                        run.kind == TOfficeKind::Ppt ? CheckPptRequest(in, out, PictureQuality, dialogs)
                                                     : CheckWordRequest(in, out, run.quality, dialogs);
                    if (!request)
                        throw std::runtime_error(out + " exists (--force replaces it)");
                    std::error_code ignored;
                    const std::uintmax_t size = std::filesystem::file_size(request->source, ignored);
                    // As in the single-file run, the request's source and output are used rather
                    // than in and out.
                    jobs.push_back({request->source, request->output, ignored ? 0 : size});
                } catch (const std::exception& e) {
                    failed.push_back(in);
                    report(in, Translated("failed: " + Translated(ErrorBoxText(e.what()))));
                }
            }
            // The biggest files first, so that the last to start are quick
            // ones and no engine is left alone with a long one at the end.
            std::stable_sort(jobs.begin(), jobs.end(), [](const TJob& a, const TJob& b) { return a.size > b.size; });

            // Each fetch-and-increment hands one worker one job index, so no job is converted
            // twice, and a worker stops when the index reaches jobs.size().
            std::atomic<size_t> next {0};
            std::mutex failedMutex;
            auto worker = [&] {
                // One engine per worker for all its files; it is restarted
                // by the next file when one brings it down.
                office::TOfficeEngine engine;
                TQuietInterruptibleProgress progress;
                // The flag is checked before each job is taken, so after Ctrl-C no worker starts
                // another file.
                for (size_t i; !g_interrupted && (i = next++) < jobs.size();) {
                    const TJob& job = jobs[i];
                    try {
                        ConvertOne(run, job.in, job.out, progress, false, &engine);
                        if (g_interrupted) {
                            // Stopped part-way: not a result.
                            std::remove(job.out.c_str());
                            break;
                        }
                        report(job.in, Translated("converted to " + job.out));
                    } catch (const std::exception& e) {
                        // An exception while interrupted is not counted as a failure; the run as a
                        // whole reports the interruption.
                        if (g_interrupted)
                            break;
                        {
                            std::lock_guard<std::mutex> lock(failedMutex);
                            failed.push_back(job.in);
                        }
                        report(job.in, Translated("failed: " + Translated(ErrorBoxText(e.what()))));
                    }
                }
            };
            // hardware_concurrency may be 0 when unknown, hence at least 1. Example: 3 files on 8
            // cores without --jobs: min(4, 8) = 4 workers, cut to 3 by the file count; the calling
            // thread runs one, so 2 threads are started.
            unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            size_t workers = run.jobs > 0 ? static_cast<size_t>(run.jobs) : std::min(4u, cores);
            workers = std::max<size_t>(1, std::min(workers, jobs.size()));
            if (!jobs.empty()) {
                std::vector<std::thread> threads;
                for (size_t w = 1; w < workers; ++w)
                    threads.emplace_back(worker);
                // The calling thread works too and then waits; every thread is joined before the
                // locals the lambdas share go out of scope.
                worker();
                for (auto& t : threads)
                    t.join();
            }
            // Interrupted: no summary, and RunOffice, seeing the flag, prints "interrupted" and
            // returns 130.
            if (g_interrupted)
                return false;
            // Example: 5 files, 1 failed gives "4 of 5 files converted, 1 failed" and false, so
            // the run exits with kExitFailed.
            const std::string done = std::to_string(total - failed.size()), all = std::to_string(total);
            if (failed.empty())
                Say(err, done + " of " + all + " files converted");
            else
                Say(err, done + " of " + all + " files converted, " + std::to_string(failed.size()) + " failed");
            return failed.empty();
        },
        force, "");
}
#endif

// The options of the office commands, and the flags.
const std::vector<std::string> kOfficeOptions = {
    "--outdir", "--jobs", "--dpi", "--password-file", "--pages", "--marks", "--stamp", "--stamp-color",
    "--link", "--link-text", "--footer", "--page-line", "--logo", "--logo-position", "--logo-opacity",
    "--mark-mode", "--title", "--author", "--subject", "--encoding", "--mask-coding"};
const std::vector<std::string> kOfficeFlags = {"--no-marks"};

// The command's own value option comes first, then the shared ones; word adds --quality and ppt
// --per-page, so each command refuses the other's.
std::vector<std::string> OfficeOptionsWith(std::initializer_list<const char*> more)
{
    std::vector<std::string> all(more.begin(), more.end());
    all.insert(all.end(), kOfficeOptions.begin(), kOfficeOptions.end());
    return all;
}

#if ZANDREL_HAVE_OFFICE
// The marks, pages and properties options; "" or what is wrong.
std::string TakeMarkOptions(TCommonArgs& a, office::TConversionOptions& o)
{
    // The last value of an option, or null when it was not given; the map is left unchanged.
    auto value = [&](const char* name) -> const std::string* {
        auto it = a.values.find(name);
        return it == a.values.end() ? nullptr : &it->second;
    };
    try {
        // Order matters: the settings file from --marks is applied first, --no-marks then clears
        // the marks, and each single option read after that overrides both, which is how mark
        // options given with --no-marks still count.
        if (auto v = value("--pages"))
            o.pages = office::ParsePageRange(*v);
        if (auto v = value("--marks")) {
            if (v->empty())
                return "--marks needs a settings file";
            office::ApplyMarkSettings(ReadSettingsEntries(*v, "frmwordtopdf"), o.marks, o.properties);
        }
        if (a.flags.count("--no-marks"))
            o.marks = office::TMarks::None();
        if (auto v = value("--stamp"))
            o.marks.stamp = *v;
        if (auto v = value("--stamp-color")) {
            // "random" turns random colours on; any other value turns them off and is parsed as a
            // colour.
            o.marks.stampRandomColours = *v == "random";
            if (!o.marks.stampRandomColours)
                o.marks.stampColour = office::ParseColour(*v);
        }
        if (auto v = value("--link")) {
            if (!IsWebOrMailLink(*v))
                return "--link takes http, https and mailto addresses only, not '" + *v + "'";
            // The link sets both the target and the shown text; --link-text is read after it and
            // replaces only the text, whatever the order on the command line.
            o.marks.linkUrl = *v;
            o.marks.linkText = *v;
        }
        if (auto v = value("--link-text"))
            o.marks.linkText = *v;
        if (auto v = value("--footer"))
            o.marks.footer = *v;
        if (auto it = a.lists.find("--page-line"); it != a.lists.end()) {
            // At most office::kMaxPageLines values, kept in the order given.
            if (it->second.size() > static_cast<size_t>(office::kMaxPageLines))
                return "--page-line is given at most " + std::to_string(office::kMaxPageLines) + " times";
            o.marks.pageLines = it->second;
        }
        if (auto v = value("--logo"))
            o.marks.logo = *v;
        if (auto v = value("--logo-position")) {
            static const std::pair<const char*, office::TLogoPosition> kPositions[] = {
                {"top-left", office::TLogoPosition::lpTopLeft},
                {"top-right", office::TLogoPosition::lpTopRight},
                {"bottom-left", office::TLogoPosition::lpBottomLeft},
                {"bottom-right", office::TLogoPosition::lpBottomRight},
                {"centre", office::TLogoPosition::lpCentre},
                {"center", office::TLogoPosition::lpCentre}};
            // Both spellings centre and center are accepted; a name that matches none is refused.
            bool known = false;
            for (const auto& [name, position] : kPositions)
                if (*v == name) {
                    o.marks.logoPosition = position;
                    known = true;
                }
            if (!known)
                return "--logo-position is top-left, top-right, bottom-left, bottom-right or centre, not '" + *v + "'";
        }
        if (auto v = value("--logo-opacity")) {
            auto n = ParseInt(*v, 0, 100);
            if (!n)
                return "--logo-opacity needs a percentage from 0 to 100, not '" + *v + "'";
            o.marks.logoOpacity = *n;
        }
        if (auto v = value("--mark-mode")) {
            if (*v == "pdf")
                o.marks.mode = office::TMarkMode::mmPdf;
            else if (*v == "picture")
                o.marks.mode = office::TMarkMode::mmPicture;
            else
                return "--mark-mode is pdf or picture, not '" + *v + "'";
        }
        if (auto v = value("--encoding")) {
            if (*v == "layered")
                o.encoding = office::TPageEncoding::peLayered;
            else if (*v == "jpeg")
                o.encoding = office::TPageEncoding::peJpeg;
            else
                return "--encoding is layered or jpeg, not '" + *v + "'";
        }
        if (auto v = value("--mask-coding")) {
            if (*v == "jbig2")
                o.maskCoding = pdf::TMaskCoding::mcJBIG2;
            else if (*v == "g4")
                o.maskCoding = pdf::TMaskCoding::mcGroup4;
            else
                return "--mask-coding is jbig2 or g4, not '" + *v + "'";
        }
        if (auto v = value("--title"))
            o.properties.title = *v;
        if (auto v = value("--author"))
            o.properties.author = *v;
        if (auto v = value("--subject"))
            o.properties.subject = *v;
    } catch (const std::exception& e) {
        // An exception from any parsing call in the block, such as ParsePageRange or
        // ApplyMarkSettings, becomes the returned problem, so the commands report it as a usage
        // error rather than a conversion error.
        return e.what();
    }
    return "";
}
#endif

// --quality and --per-page, where the command takes them; "" or what is
// wrong.
std::string TakeQualityAndPerPage(TCommonArgs& a, TOfficeRun& run)
{
    // Each is read only where the command accepted it: ParseArgs refuses --per-page for word and
    // pdf and --quality for ppt, so those never reach values.
    if (auto it = a.values.find("--quality"); it != a.values.end()) {
        auto q = ParseInt(it->second, 1, 100);
        if (!q)
            return "--quality needs a number from 1 to 100, not '" + it->second + "'";
        run.quality = *q;
    }
    if (auto it = a.values.find("--per-page"); it != a.values.end()) {
        auto n = ParseInt(it->second, 1, 9);
        // ParseInt keeps 1-9, then 5, 7 and 8 are refused here: --per-page 5 gives the problem
        // text, --per-page 6 sets perPage to 6.
        if (!n || (*n != 1 && *n != 2 && *n != 3 && *n != 4 && *n != 6 && *n != 9))
            return "--per-page needs 1, 2, 3, 4, 6 or 9, not '" + it->second + "'";
        run.perPage = *n;
    }
    return "";
}

// Reads the option values that reach each conversion: --dpi, --jobs,
// --password-file, the pages, marks and properties. "" or what is wrong.
std::string TakeConversionOptions(TCommonArgs& a, TOfficeRun& run)
{
    // Checked even in a build without the office engine, so the same arguments are refused in
    // every build.
    if (auto it = a.values.find("--dpi"); it != a.values.end()) {
        auto n = ParseInt(it->second, 50, 600);
        if (!n)
            return "--dpi needs a number from 50 to 600, not '" + it->second + "'";
#if ZANDREL_HAVE_OFFICE
        run.options.dpi = *n;
#endif
    }
    if (auto it = a.values.find("--jobs"); it != a.values.end()) {
        auto n = ParseInt(it->second, 1, 16);
        if (!n)
            return "--jobs needs a number from 1 to 16, not '" + it->second + "'";
        run.jobs = *n;
    }
    // Read now, while parsing, so a "-" here takes the first line of standard input before any
    // conversion starts.
    if (auto it = a.values.find("--password-file"); it != a.values.end()) {
        std::optional<std::string> password = ReadPasswordFile(it->second);
        if (!password)
            return "cannot read the password file '" + it->second + "'";
        if (password->empty())
            return "the password file '" + it->second + "' is empty";
#if ZANDREL_HAVE_OFFICE
        run.options.password = *password;
#endif
    }
#if ZANDREL_HAVE_OFFICE
    if (std::string problem = TakeMarkOptions(a, run.options); !problem.empty())
        return problem;
#endif
    return "";
}

// Reads the option values every office command takes: --outdir and those
// of each conversion. "" or what is wrong.
std::string TakeOfficeOptions(TCommonArgs& a, TOfficeRun& run, const char* command)
{
    // Conversion options are checked first, so a bad --dpi is reported before a missing OUT.
    if (std::string problem = TakeConversionOptions(a, run); !problem.empty())
        return problem;
    if (auto it = a.values.find("--outdir"); it != a.values.end()) {
        run.outdir = it->second;
        if (run.outdir.empty())
            return "--outdir needs a folder";
        // A batch has no single file to open, so --open with --outdir is refused.
        if (a.open)
            return "--open opens one file; it does not go with --outdir";
        if (a.paths.empty())
            return std::string(command) + " needs at least one IN with --outdir";
    } else {
        // Without --outdir exactly IN and OUT are needed, and --jobs is refused.
        if (a.values.count("--jobs"))
            return "--jobs goes with --outdir";
        if (a.paths.size() != 2)
            return std::string(command) + " needs IN and OUT.pdf (or IN... --outdir DIR)";
    }
    return "";
}

int RunOfficeCommand(TOfficeRun& run, TCommonArgs& a, std::ostream& err)
{
#if ZANDREL_HAVE_OFFICE
    if (!run.outdir.empty()) {
        // Made when missing, parents too, as soffice --outdir does.
        std::error_code ec;
        // The error code only feeds the message; the stat afterwards decides, so an outdir that is
        // already a folder passes whatever the creation reported.
        std::filesystem::create_directories(run.outdir, ec);
        struct stat st {};
        // Fails when nothing is there or something that is not a folder is: with no error from
        // creation, that thing is a file in the way.
        if (stat(run.outdir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (ec)
                Say(err, "the output folder cannot be made: " + run.outdir + " (" + ec.message() + ")");
            else
                Say(err, "the output folder cannot be made: " + run.outdir + " (a file is in the way)");
            return kExitFailed;
        }
        return RunOfficeBatch(run, a.paths, a.force, err);
    }
    // The window's guard against a leftover engine is not run here: a
    // command line cannot ask, and an engine of ours that is not this
    // run's may be another Zandrel's, busy converting.
    return RunOffice(
        err,
        [&](TDialogs& dialogs, TProgress& progress) {
            // paths[0] and paths[1] exist: TakeOfficeOptions required exactly two without
            // --outdir.
            std::optional<TRequest> request =
                run.kind == TOfficeKind::Ppt ? CheckPptRequest(a.paths[0], a.paths[1], PictureQuality, dialogs)
                                             : CheckWordRequest(a.paths[0], a.paths[1], run.quality, dialogs);
            if (!request)
                return false;
            // No engine is passed for a single file; the output path given to RunOffice is the one
            // it removes after an interruption.
            ConvertOne(run, request->source, request->output, progress, a.open, nullptr);
            return true;
        },
        a.force, a.paths[1]);
#else
    (void)run;
    (void)a;
    Say(err, "this build cannot convert documents or presentations (built without LibreOffice)");
    return kExitFailed;
#endif
}

int RunWord(const std::vector<std::string>& args, std::ostream& err, const pdf::TProtection& protection,
            TOfficeKind kind = TOfficeKind::Word)
{
    TCommonArgs a;
    // Serves both word and pdf; kind picks the conversion and the command name used in messages.
    std::string problem = ParseArgs(args, OfficeOptionsWith({"--quality"}), a, kOfficeFlags);
    if (!problem.empty())
        return Usage(err, problem);
    TOfficeRun run;
    run.kind = kind;
    if (problem = TakeQualityAndPerPage(a, run); !problem.empty())
        return Usage(err, problem);
    if (problem = TakeOfficeOptions(a, run, kind == TOfficeKind::Pdf ? "pdf" : "word"); !problem.empty())
        return Usage(err, problem);
#if ZANDREL_HAVE_OFFICE
    // The protection options were taken out of the arguments by RunCommandLine before this command
    // saw them.
    run.options.protection = protection;
#else
    (void)protection;
#endif
    return RunOfficeCommand(run, a, err);
}

int RunPpt(const std::vector<std::string>& args, std::ostream& err, const pdf::TProtection& protection)
{
    TCommonArgs a;
    // ppt accepts --per-page and not --quality.
    std::string problem = ParseArgs(args, OfficeOptionsWith({"--per-page"}), a, kOfficeFlags);
    if (!problem.empty())
        return Usage(err, problem);
    TOfficeRun run;
    run.kind = TOfficeKind::Ppt;
    if (problem = TakeQualityAndPerPage(a, run); !problem.empty())
        return Usage(err, problem);
    if (problem = TakeOfficeOptions(a, run, "ppt"); !problem.empty())
        return Usage(err, problem);
#if ZANDREL_HAVE_OFFICE
    run.options.protection = protection;
#else
    (void)protection;
#endif
    return RunOfficeCommand(run, a, err);
}

}  // namespace

// Lets a caller choose the bar or the line-per-tenth style outright instead of testing the stream.
std::unique_ptr<TProgressView> MakeCommandLineProgressView(std::ostream& err, bool terminal)
{
    return std::make_unique<TTermProgressView>(err, terminal);
}

bool WantsCommandLine(int argc, char** argv)
{
    // Decides from the first argument alone: nothing, or an option other than --help, -h and
    // --version, means the window, so Qt's own options reach Qt; a word such as "picture", or a
    // lone "-", means the command line.
    if (argc < 2)
        return false;
    std::string a = argv[1];
    // Qt's own options (-platform, -style ...) belong to the window.
    return !(a.size() > 1 && a[0] == '-' && a != "--help" && a != "-h" && a != "--version");
}

// The first line of a file, or of standard input for "-", without its end.
std::optional<std::string> ReadPasswordFile(const std::string& path)
{
    std::string line;
    // Standard input is read once per call: when two options both name "-", the second gets the
    // next line.
    if (path == "-") {
        // Nothing on standard input gives an empty password, which every caller refuses.
        if (!std::getline(std::cin, line) && line.empty())
            return std::string();
    } else {
        // Binary mode keeps the bytes as they are; the carriage return of a file with CRLF line
        // ends is removed below instead.
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened gives nothing; an empty one gives an empty string.
        if (!in)
            return std::nullopt;
        std::getline(in, line);
    }
    // Only one trailing carriage return goes; spaces and other characters in the line are part of
    // the password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Takes the protection options out of args; "" or what is wrong.
// The options that ask for an encrypted file; each takes a value.
bool IsProtectionOption(const std::string& a)
{
    // Each of these takes its value as the next argument; the "--name=value" form is not matched
    // here and reaches the commands unchanged.
    return a == "--user-password-file" || a == "--owner-password-file" || a == "--key-length" ||
           a == "--encryption" || a == "--allow";
}

// The encryption methods asked for: by --encryption, and by --key-length,
// which names an RC4 one.
struct TEncryptionChoice {
    // method comes from --encryption, rc4 from --key-length; FinishProtection reconciles the two.
    std::optional<pdf::TPDFEncryption> method, rc4;
};

// The value of --key-length, --encryption or --allow into protection and
// choice; "" or what is wrong.
std::string TakeProtectionValue(const std::string& a, const std::string& v, pdf::TProtection& protection,
                                TEncryptionChoice& choice)
{
    using pdf::TPDFCriptoOption;
    if (a == "--key-length") {
        if (v == "40")
            choice.rc4 = pdf::TPDFEncryption::RC4_40;
        else if (v == "128")
            choice.rc4 = pdf::TPDFEncryption::RC4_128;
        else
            return "--key-length is 40 or 128, not '" + v + "'";
        return "";
    }
    if (a == "--encryption") {
        pdf::TPDFEncryption e;
        if (!pdf::ParseEncryption(v, e))
            return "--encryption is rc4-40, rc4-128, aes-128 or aes-256, not '" + v + "'";
        choice.method = e;
        return "";
    }
    static const std::pair<const char*, TPDFCriptoOption> kNames[] = {
        {"print", TPDFCriptoOption::coPrint},         {"modify", TPDFCriptoOption::coModifyStructure},
        {"copy", TPDFCriptoOption::coCopyInformation}, {"annotate", TPDFCriptoOption::coModifyAnnotation},
        {"print-high", TPDFCriptoOption::coPrintHi},   {"fill", TPDFCriptoOption::coFillAnnotation},
        {"extract", TPDFCriptoOption::coExtractInfo},  {"assemble", TPDFCriptoOption::coAssemble}};
    // --allow is split at commas and each piece must be a known name: "print,copy" includes two
    // permissions, while an empty piece, as in "print," or an empty value, is refused as unknown
    // permission ''. Several --allow options add up, since permissions are only ever included.
    size_t start = 0;
    // start may equal v.size(), so the empty piece after a final comma is checked too.
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        const std::string name = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const auto& [n, option] : kNames)
            if (name == n) {
                protection.options.Include(option);
                known = true;
            }
        if (!known)
            return "unknown permission '" + name + "' in --allow";
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return "";
}

// AES-256 unless RC4 is asked for; a key length names an RC4 method.
std::string FinishProtection(const TEncryptionChoice& choice, pdf::TProtection& protection)
{
    // Both given and naming different methods is refused: --key-length 40 with --encryption
    // aes-128 fails, --key-length 128 with --encryption rc4-128 passes.
    if (choice.rc4 && choice.method && *choice.method != *choice.rc4)
        return "--key-length " + std::string(*choice.rc4 == pdf::TPDFEncryption::RC4_40 ? "40" : "128") +
               " is RC4, not --encryption " + pdf::EncryptionName(*choice.method);
    // Precedence: --encryption, then --key-length, then AES-256; the method is set even when no
    // protection option was given.
    protection.encryption = choice.method ? *choice.method : choice.rc4 ? *choice.rc4 : pdf::TPDFEncryption::AES256;
    return "";
}

std::string TakeProtection(std::vector<std::string>& args, pdf::TProtection& protection)
{
    using pdf::TPDFCriptoOption;
    // rest keeps the other arguments in order; args is replaced only after the loop, so a problem
    // found inside it leaves args as it was.
    std::vector<std::string> rest;
    TEncryptionChoice choice;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // From "--" on nothing is taken, and the "--" itself stays for the command.
        if (a == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (!IsProtectionOption(a)) {
            rest.push_back(a);
            continue;
        }
        // The value is always the next argument, even when it starts with a dash.
        if (i + 1 >= args.size())
            return a + " needs a value";
        const std::string v = args[++i];
        // Any of the five options turns encryption on, --allow alone included.
        protection.enabled = true;  // any of these asks for an encrypted file
        if (a == "--key-length" || a == "--encryption" || a == "--allow") {
            if (std::string problem = TakeProtectionValue(a, v, protection, choice); !problem.empty())
                return problem;
        } else {
            // User and owner passwords are both read here, each by its own call.
            std::optional<std::string> password = ReadPasswordFile(v);
            if (!password)
                return "cannot read the password file '" + v + "'";
            // An empty password protects nothing.
            if (password->empty())
                return "the password file '" + v + "' is empty";
            (a == "--user-password-file" ? protection.userPassword : protection.ownerPassword) = *password;
        }
    }
    args = std::move(rest);
    return FinishProtection(choice, protection);
}

bool RunsWithoutQt(int argc, char** argv)
{
    if (argc < 2)
        return false;  // the window
    const std::string cmd = argv[1];
    // Help and version need no Qt; every command other than picture needs it.
    if (cmd == "--help" || cmd == "-h" || cmd == "help" || cmd == "--version")
        return true;
    if (cmd != "picture")
        return false;
    std::vector<std::string> args;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Protection options are skipped with their values, as TakeProtection does, so
        // ParsePictureArgs sees what the picture command will.
        if (a == "--") {
            args.insert(args.end(), argv + i, argv + argc);
            break;
        }
        if (IsProtectionOption(a))
            ++i;  // and its value: read by the command itself
        else
            args.push_back(a);
    }
    TPictureArgs a;
    // A usage problem is reported the same way with or without Qt, so none is needed for it.
    if (!ParsePictureArgs(args, a).empty())
        return true;  // the usage message is the same everywhere
    // An input that is no readable file is refused, with its reason, here.
    for (const std::string& in : a.inputs) {
        // Only an existing regular file that SniffPicture reports as pkOther needs Qt; a missing
        // or unreadable input stays on this path, where the picture command reports it.
        struct stat st {};
        if (stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SniffPicture(in) == TPictureKind::pkOther)
            return false;
    }
    return true;
}

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    // argv[0], the program's name, is dropped.
    std::vector<std::string> args(argv + 1, argv + argc);
    pdf::TProtection protection;
    // Protection comes out of the whole list first, so its options may come before or after the
    // command: "zandrel --owner-password-file f picture a.jpg b.pdf" runs picture.
    if (std::string problem = TakeProtection(args, protection); !problem.empty())
        return Usage(err, problem);
    // Reached also when only protection options were given.
    if (args.empty())
        return Usage(err, "no command");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (cmd == "--version") {
        // --version writes to out, like --help; every other message goes to err.
        out << "zandrel " << ProgramVersion() << "\n";
        return kExitOk;
    }
    if (cmd == "picture")
        return RunPicture(std::vector<std::string>(args.begin() + 1, args.end()), err, protection);
    if (cmd == "word")
        return RunWord(std::vector<std::string>(args.begin() + 1, args.end()), err, protection);
    if (cmd == "pdf")
        return RunWord(std::vector<std::string>(args.begin() + 1, args.end()), err, protection, TOfficeKind::Pdf);
    if (cmd == "ppt")
        return RunPpt(std::vector<std::string>(args.begin() + 1, args.end()), err, protection);
    return Usage(err, "unknown command '" + cmd + "'");
}

#if ZANDREL_HAVE_OFFICE
bool JobKindByName(const std::string& name, TJobKind& kind)
{
    // A linear search comparing each kind's JobKindName; kind is left untouched when the name
    // matches none.
    for (TJobKind k : {TJobKind::Word, TJobKind::Ppt, TJobKind::Pdf, TJobKind::Picture})
        if (name == JobKindName(k)) {
            kind = k;
            return true;
        }
    return false;
}

const char* JobKindName(TJobKind kind)
{
    // The commands' names, in the order of TJobKind.
    static const char* const kNames[] = {"word", "ppt", "pdf", "picture"};
    return kNames[static_cast<int>(kind)];
}

std::string ParseJobOptions(TJobKind kind, const std::vector<std::pair<std::string, std::string>>& fields,
                            TJobOptions& job)
{
    // Reset first, so nothing from an earlier call carries over into this job.
    job = TJobOptions();
    job.kind = kind;
    // The command's own options, less those that name files or folders of
    // this machine or shape a run rather than a conversion.
    std::vector<std::string> options = {"--key-length", "--allow"};
    std::vector<std::string> flags;
    // Fields never name files: --outdir, --jobs, --password-file, --marks and --logo are left out,
    // so such fields are unknown. Picture jobs take only --paper, --original, --key-length,
    // --allow and the password fields.
    if (kind == TJobKind::Picture) {
        options.push_back("--paper");
        flags.push_back("--original");
    } else {
        const std::set<std::string> refused = {"--outdir", "--jobs", "--password-file", "--marks", "--logo"};
        options.push_back(kind == TJobKind::Ppt ? "--per-page" : "--quality");
        for (const std::string& o : kOfficeOptions)
            if (!refused.count(o))
                options.push_back(o);
        flags = kOfficeFlags;
    }
    std::vector<std::string> args;
    pdf::TProtection protection;
    TEncryptionChoice choice;
    for (const auto& [name, value] : fields) {
        const std::string option = "--" + name;
        // Password fields carry the password itself, not a file. "password" opens a protected
        // input and is taken only for document kinds; user-password and owner-password turn
        // encryption on. For a picture job a "password" field ends up as an unknown field.
        if (name == "user-password" || name == "owner-password" || (name == "password" && kind != TJobKind::Picture)) {
            // An empty password protects nothing and opens nothing.
            if (value.empty())
                return "the field '" + name + "' is empty";
            if (name == "password")
                job.options.password = value;
            else
                (name == "user-password" ? protection.userPassword : protection.ownerPassword) = value;
            if (name != "password")
                protection.enabled = true;
            continue;
        }
        if (std::find(flags.begin(), flags.end(), option) != flags.end()) {
            // A flag field follows form habits: empty, 1 or true set it, 0 or false leave it off,
            // and any other value, such as "yes", is refused.
            if (value == "" || value == "1" || value == "true")
                args.push_back(option);
            else if (value != "0" && value != "false")
                return option + " is a flag: its field is empty, 1, true, 0 or false, not '" + value + "'";
            continue;
        }
        if (std::find(options.begin(), options.end(), option) == options.end())
            return "unknown field '" + name + "'";
        if (option == "--key-length" || option == "--encryption" || option == "--allow") {
            protection.enabled = true;
            if (std::string problem = TakeProtectionValue(option, value, protection, choice); !problem.empty())
                return problem;
            continue;
        }
        // Every other field becomes one "--name=value" argument checked by the command-line
        // parsers below; a value holding "=" keeps it, since ParseArgs splits after the option's
        // own length: title=a=b gives the title "a=b".
        args.push_back(option + "=" + value);
    }
    if (std::string problem = FinishProtection(choice, protection); !problem.empty())
        return problem;
    if (kind == TJobKind::Picture) {
        // ParsePictureArgs needs an input and an output, so fixed ones are added after the fields,
        // with "--" keeping "in" a path; only the paper and the original flag are taken from its
        // result.
        args.insert(args.end(), {"-o", "out.pdf", "--", "in"});
        TPictureArgs a;
        if (std::string problem = ParsePictureArgs(args, a); !problem.empty())
            return problem;
        job.paper = a.paper;
        job.original = a.original;
        job.options.protection = protection;
        return "";
    }
    TCommonArgs a;
    if (std::string problem = ParseArgs(args, options, a, flags); !problem.empty())
        return problem;
    TOfficeRun run;
    if (std::string problem = TakeQualityAndPerPage(a, run); !problem.empty())
        return problem;
    if (std::string problem = TakeConversionOptions(a, run); !problem.empty())
        return problem;
    // Only quality, perPage and options reach the job; outdir and jobs cannot be set from fields.
    job.quality = run.quality;
    job.perPage = run.perPage;
    job.options = run.options;
    job.options.protection = protection;
    // job.options was just replaced by run.options, which got no password, since --password-file
    // is not among the accepted fields, so the password field is put back; given several times,
    // the last wins.
    for (const auto& [name, value] : fields)
        if (name == "password")
            job.options.password = value;
    return "";
}

void ConvertJob(const TJobOptions& job, const std::vector<std::string>& inputs, const std::string& output,
                office::TProgressSink& progress, office::TOfficeEngine* engine)
{
    // A picture job makes one page of each input; the stop callback asks the sink, so the caller's
    // progress decides when to stop.
    if (job.kind == TJobKind::Picture) {
        ConvertPictures(inputs, output, job.paper, false, {}, [&progress] { return progress.ProgressStep(0); },
                        job.original, job.options.protection);
        return;
    }
    // A document job converts exactly one input; any other count throws before the engine is
    // touched.
    if (inputs.size() != 1)
        throw pdf::Error("a document job takes one file");
    TOfficeRun run;
    run.kind = job.kind == TJobKind::Ppt ? TOfficeKind::Ppt : job.kind == TJobKind::Pdf ? TOfficeKind::Pdf
                                                                                     : TOfficeKind::Word;
    run.quality = job.quality;
    run.perPage = job.perPage;
    run.options = job.options;
    // A PDF file given as a document is drawn as one, as the command does.
    if (run.kind == TOfficeKind::Pdf)
        office::CheckPdfInput(inputs[0]);
    // engine belongs to the caller and may serve many jobs; ConvertOne sends PDF inputs past it.
    ConvertOne(run, inputs[0], output, progress, false, engine);
}
#endif

}  // namespace zandrel
