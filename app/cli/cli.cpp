#include "app/cli/cli.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <cstdlib>
#include <cstdio>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/core/dialogs.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#include "app/core/requests.h"
#include "app/core/utils.h"
#include "pdf/protection.h"

#if ZANDREL_HAVE_OFFICE
#include "office/assembly.h"
#include "office/engine.h"
#include "office/pictures.h"
#include "office/ppt.h"
#endif

namespace zandrel {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  zandrel                          open the converter window\n"
    "  zandrel picture IN.jpg|IN.emf OUT.pdf [--paper A4|A3|A2] [--force] [--open]\n"
    "  zandrel word IN OUT.pdf [--quality N] [--force] [--open]\n"
    "  zandrel ppt IN OUT.pdf [--per-page 1|2|3|4|6|9] [--force] [--open]\n"
    "  zandrel --help                   show this text\n"
    "\n"
    "picture converts one JPEG picture, or an EMF drawing (kept as vector\n"
    "content), into a one-page PDF file. It is scaled so that its longer side\n"
    "fits the page's longer side; the page is landscape when it is at least as\n"
    "wide as it is high.\n"
    "  --paper A4|A3|A2  paper size (default A4)\n"
    "\n"
    "word converts the first 10 pages of a document (.doc, .docx, .odt, .rtf)\n"
    "into stamped page pictures, one per A4 page, with footers from page 2.\n"
    "  --quality N       JPEG quality of the page pictures, 1-100 (default 100)\n"
    "\n"
    "ppt converts the first 10 slides of a presentation (.ppt, .pptx, .odp)\n"
    "into pictures placed several to a landscape A4 page.\n"
    "  --per-page N      slides per page: 1, 2, 3, 4, 6 or 9 (default 1)\n"
    "\n"
    "word and ppt have LibreOffice lay out the pages: a private copy of it runs\n"
    "during the conversion and ends with it.\n"
    "\n"
    "Every command:\n"
    "  --force           replace OUT.pdf when it exists (otherwise refused)\n"
    "  --open            open the finished file in the PDF viewer\n"
    "\n"
    "Protection (any command; any of these options encrypts the file):\n"
    "  --user-password-file FILE   the password that opens the file, read from\n"
    "                              the first line of FILE (- for standard input)\n"
    "  --owner-password-file FILE  the password that lifts the restrictions\n"
    "  --key-length 40|128         RC4 key length (default 40; 128 makes PDF 1.4)\n"
    "  --allow LIST                permissions, comma-separated: print, modify,\n"
    "                              copy, annotate, fill, extract, assemble,\n"
    "                              print-high (default none)\n"
    "Passwords are taken from files, never from the command line, where other\n"
    "users of the machine could read them.\n"
    "\n"
    "Exit status: 0 success, 1 conversion error, 2 wrong usage.\n";

// Questions are answered by the options; there are no file dialogs here.
class TCliDialogs : public TDialogs {
public:
    TCliDialogs(bool force, std::ostream& err) : force_(force), err_(err) {}

    bool AskOkCancel(const std::string& text, const std::string&) override
    {
        if (!force_)
            err_ << text << " (--force replaces it)\n";
        return force_;
    }
    void ShowInfo(const std::string& text, const std::string&) override { err_ << text << "\n"; }
    void ShowError(const std::string& text, const std::string&) override { err_ << text << "\n"; }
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
    explicit TTermProgressView(std::ostream& err) : TTermProgressView(err, IsTerminal(err)) {}
    TTermProgressView(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
    ~TTermProgressView() override
    {
        if (showing_ && terminal_)
            err_ << "\n";
    }
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    bool Showing() const override { return showing_; }
    void Show() override { showing_ = true; }
    void BringToFront() override {}
    void ProcessEvents() override {}
    void SetPosition(int percent) override
    {
        if (!terminal_) {
            const int tenth = percent / 10;
            if (tenth > tenthsShown_) {
                tenthsShown_ = tenth;
                err_ << caption_ << " " << percent << "%\n" << std::flush;
            }
            return;
        }
        int filled = percent * 30 / 100;
        err_ << "\r" << caption_ << " [" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(30 - filled), ' ') << "] " << percent << "%" << std::flush;
    }
    void SetTopmost(bool) override {}

private:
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
    int tenthsShown_ = 0;
};

int Usage(std::ostream& err, const std::string& problem)
{
    err << "zandrel: " << problem << "\n" << kUsage;
    return kExitUsage;
}

int RunPicture(const std::vector<std::string>& args, std::ostream& err)
{
    std::vector<std::string> paths;
    int paper = 0;
    bool force = false, open = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            force = true;
        } else if (a == "--open") {
            open = true;
        } else if (a == "--paper" || a.rfind("--paper=", 0) == 0) {
            std::string v;
            if (a == "--paper") {
                if (i + 1 >= args.size())
                    return Usage(err, "--paper needs A4, A3 or A2");
                v = args[++i];
            } else {
                v = a.substr(8);
            }
            if (v == "A4" || v == "a4")
                paper = 0;
            else if (v == "A3" || v == "a3")
                paper = 1;
            else if (v == "A2" || v == "a2")
                paper = 2;
            else
                return Usage(err, "unknown paper size '" + v + "' (A4, A3 or A2)");
        } else if (a == "--") {
            paths.insert(paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(err, "unknown option '" + a + "'");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2)
        return Usage(err, "picture needs IN.jpg and OUT.pdf");

    TCliDialogs dialogs(force, err);
    TProgress progress([&err](TProgress&, bool) { return std::make_unique<TTermProgressView>(err); }, dialogs);
    SetProgress(&progress);
    try {
        std::optional<TRequest> request = CheckPictureRequest(paths[0], paths[1], PictureQuality, dialogs);
        if (!request)
            return kExitFailed;
        ConvertPicture(request->source, request->output, paper, open);
    } catch (const std::exception& e) {
        err << ErrorBoxText(e.what()) << "\n";
        SetProgress(nullptr);
        return kExitFailed;
    }
    SetProgress(nullptr);
    return kExitOk;
}

// The options shared by the commands, and one value option of their own.
struct TCommonArgs {
    std::vector<std::string> paths;
    bool force = false;
    bool open = false;
    std::string value;  // the command's own option, as given
    bool hasValue = false;
};

// Returns an empty text when the arguments parse, else the problem.
std::string ParseArgs(const std::vector<std::string>& args, const std::string& option, TCommonArgs& r)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--force") {
            r.force = true;
        } else if (a == "--open") {
            r.open = true;
        } else if (a == option || a.rfind(option + "=", 0) == 0) {
            if (a == option) {
                if (i + 1 >= args.size())
                    return option + " needs a value";
                r.value = args[++i];
            } else {
                r.value = a.substr(option.size() + 1);
            }
            r.hasValue = true;
        } else if (a == "--") {
            r.paths.insert(r.paths.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option '" + a + "'";
        } else {
            r.paths.push_back(a);
        }
    }
    return "";
}

// A whole decimal number within [lo, hi], or nothing.
std::optional<int> ParseInt(const std::string& s, int lo, int hi)
{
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
volatile std::sig_atomic_t g_interrupted = 0;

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
    bool ProgressStep(int count) override
    {
        const bool stop = TProgress::ProgressStep(count);
        return stop || g_interrupted != 0;
    }
};

class TInterruptGuard {
public:
    TInterruptGuard()
    {
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
        g_interrupted = 0;
    }
    ~TInterruptGuard()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

int RunOffice(std::ostream& err, const std::function<bool(TDialogs&, TProgress&)>& convert, bool force,
              const std::string& output)
{
    TInterruptGuard interrupts;
    // Qt wants a private runtime folder; without a login session there is
    // none, so one is made for this run and removed with it.
    std::unique_ptr<TWorkDir> runtime;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (!xdg || !*xdg) {
        runtime = std::make_unique<TWorkDir>();
        const std::string dir = runtime->Path().substr(0, runtime->Path().size() - 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    std::unique_ptr<QGuiApplication> app;
    static int qargc = 1;
    static char qname[] = "zandrel";
    static char* qargv[] = {qname, nullptr};
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(qargc, qargv);
    }
    TCliDialogs dialogs(force, err);
    TInterruptibleProgress progress([&err](TProgress&, bool) { return std::make_unique<TTermProgressView>(err); },
                                    dialogs);
    SetProgress(&progress);
    int rc = kExitOk;
    try {
        // False when the user declined (the reason is printed already).
        if (!convert(dialogs, progress))
            rc = kExitFailed;
    } catch (const std::exception& e) {
        err << ErrorBoxText(e.what()) << "\n";
        rc = kExitFailed;
    }
    SetProgress(nullptr);
    pdf::ShutdownSharedEngine();
    app.reset();
    if (runtime)
        unsetenv("XDG_RUNTIME_DIR");
    if (g_interrupted) {
        // An interrupted conversion is not a result: its file goes too.
        if (rc == kExitOk)
            std::remove(output.c_str());
        err << "\nzandrel: interrupted\n";
        return 130;
    }
    return rc;
}
#endif

int RunWord(const std::vector<std::string>& args, std::ostream& err)
{
    TCommonArgs a;
    std::string problem = ParseArgs(args, "--quality", a);
    if (!problem.empty())
        return Usage(err, problem);
    int quality = 100;
    if (a.hasValue) {
        auto q = ParseInt(a.value, 1, 100);
        if (!q)
            return Usage(err, "--quality needs a number from 1 to 100, not '" + a.value + "'");
        quality = *q;
    }
    if (a.paths.size() != 2)
        return Usage(err, "word needs IN and OUT.pdf");
#if ZANDREL_HAVE_OFFICE
    // The window's guard against a leftover engine is not run here: a
    // command line cannot ask, and an engine of ours that is not this
    // run's may be another Zandrel's, busy converting.
    return RunOffice(
        err,
        [&](TDialogs& dialogs, TProgress& progress) {
            std::optional<TRequest> request = CheckWordRequest(a.paths[0], a.paths[1], quality, dialogs);
            if (!request)
                return false;
            pdf::PictureQuality = PictureQuality;
            pdf::ConvertWordDocument(request->source, request->output, progress, a.open);
            return true;
        },
        a.force, a.paths[1]);
#else
    (void)quality;
    err << "zandrel: this build cannot convert documents (built without LibreOffice)\n";
    return kExitFailed;
#endif
}

int RunPpt(const std::vector<std::string>& args, std::ostream& err)
{
    TCommonArgs a;
    std::string problem = ParseArgs(args, "--per-page", a);
    if (!problem.empty())
        return Usage(err, problem);
    int perPage = 1;
    if (a.hasValue) {
        auto n = ParseInt(a.value, 1, 9);
        if (!n || (*n != 1 && *n != 2 && *n != 3 && *n != 4 && *n != 6 && *n != 9))
            return Usage(err, "--per-page needs 1, 2, 3, 4, 6 or 9, not '" + a.value + "'");
        perPage = *n;
    }
    if (a.paths.size() != 2)
        return Usage(err, "ppt needs IN and OUT.pdf");
#if ZANDREL_HAVE_OFFICE
    return RunOffice(
        err,
        [&](TDialogs& dialogs, TProgress& progress) {
            std::optional<TRequest> request = CheckPptRequest(a.paths[0], a.paths[1], PictureQuality, dialogs);
            if (!request)
                return false;
            pdf::ConvertPresentation(request->source, request->output, perPage, progress, a.open);
            return true;
        },
        a.force, a.paths[1]);
#else
    (void)perPage;
    err << "zandrel: this build cannot convert presentations (built without LibreOffice)\n";
    return kExitFailed;
#endif
}

}  // namespace

std::unique_ptr<TProgressView> MakeCommandLineProgressView(std::ostream& err, bool terminal)
{
    return std::make_unique<TTermProgressView>(err, terminal);
}

bool WantsCommandLine(int argc, char** argv)
{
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
    if (path == "-") {
        if (!std::getline(std::cin, line) && line.empty())
            return std::string();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        std::getline(in, line);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Takes the protection options out of args; "" or what is wrong.
std::string TakeProtection(std::vector<std::string>& args, pdf::TProtection& protection)
{
    using pdf::TPDFCriptoOption;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (a != "--user-password-file" && a != "--owner-password-file" && a != "--key-length" && a != "--allow") {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size())
            return a + " needs a value";
        const std::string v = args[++i];
        protection.enabled = true;  // any of these asks for an encrypted file
        if (a == "--key-length") {
            if (v == "40")
                protection.keyLength = pdf::TPDFKeyLength::kl40;
            else if (v == "128")
                protection.keyLength = pdf::TPDFKeyLength::kl128;
            else
                return "--key-length is 40 or 128, not '" + v + "'";
        } else if (a == "--allow") {
            static const std::pair<const char*, TPDFCriptoOption> kNames[] = {
                {"print", TPDFCriptoOption::coPrint},         {"modify", TPDFCriptoOption::coModifyStructure},
                {"copy", TPDFCriptoOption::coCopyInformation}, {"annotate", TPDFCriptoOption::coModifyAnnotation},
                {"print-high", TPDFCriptoOption::coPrintHi},   {"fill", TPDFCriptoOption::coFillAnnotation},
                {"extract", TPDFCriptoOption::coExtractInfo},  {"assemble", TPDFCriptoOption::coAssemble}};
            size_t start = 0;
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
        } else {
            std::optional<std::string> password = ReadPasswordFile(v);
            if (!password)
                return "cannot read the password file '" + v + "'";
            (a == "--user-password-file" ? protection.userPassword : protection.ownerPassword) = *password;
        }
    }
    args = std::move(rest);
    return "";
}

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    pdf::TProtection protection;
    if (std::string problem = TakeProtection(args, protection); !problem.empty())
        return Usage(err, problem);
    pdf::ConversionProtection() = protection;
    if (args.empty())
        return Usage(err, "no command");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (cmd == "--version") {
        out << "zandrel " << ProgramVersion() << "\n";
        return kExitOk;
    }
    if (cmd == "picture")
        return RunPicture(std::vector<std::string>(args.begin() + 1, args.end()), err);
    if (cmd == "word")
        return RunWord(std::vector<std::string>(args.begin() + 1, args.end()), err);
    if (cmd == "ppt")
        return RunPpt(std::vector<std::string>(args.begin() + 1, args.end()), err);
    return Usage(err, "unknown command '" + cmd + "'");
}

}  // namespace zandrel
