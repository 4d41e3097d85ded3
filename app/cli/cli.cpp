#include "app/cli/cli.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/core/dialogs.h"
#include "app/core/picture.h"
#include "app/core/progress.h"
#include "app/core/requests.h"
#include "app/core/utils.h"

namespace zandrel {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  zandrel                          open the converter window\n"
    "  zandrel picture IN.jpg OUT.pdf [--paper A4|A3|A2] [--force] [--open]\n"
    "  zandrel --help                   show this text\n"
    "\n"
    "picture converts one JPEG picture into a one-page PDF file. The picture is\n"
    "scaled so that its longer side fits the page's longer side; the page is\n"
    "landscape when the picture is at least as wide as it is high.\n"
    "  --paper A4|A3|A2  paper size (default A4)\n"
    "  --force           replace OUT.pdf when it exists (otherwise refused)\n"
    "  --open            open the finished file in the PDF viewer\n"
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

// A bar on stderr for the long conversions.
class TTermProgressView : public TProgressView {
public:
    explicit TTermProgressView(std::ostream& err) : err_(err) {}
    ~TTermProgressView() override
    {
        if (showing_)
            err_ << "\n";
    }
    void SetCaption(const std::string& caption) override { caption_ = caption; }
    bool Showing() const override { return showing_; }
    void Show() override { showing_ = true; }
    void BringToFront() override {}
    void ProcessEvents() override {}
    void SetPosition(int percent) override
    {
        int filled = percent * 30 / 100;
        err_ << "\r" << caption_ << " [" << std::string(static_cast<size_t>(filled), '#')
             << std::string(static_cast<size_t>(30 - filled), ' ') << "] " << percent << "%" << std::flush;
    }
    void SetTopmost(bool) override {}

private:
    std::ostream& err_;
    std::string caption_;
    bool showing_ = false;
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

}  // namespace

bool WantsCommandLine(int argc, char** argv)
{
    if (argc < 2)
        return false;
    std::string a = argv[1];
    // Qt's own options (-platform, -style ...) belong to the window.
    return !(a.size() > 1 && a[0] == '-' && a != "--help" && a != "-h" && a != "--version");
}

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> args(argv + 1, argv + argc);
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
    return Usage(err, "unknown command '" + cmd + "'");
}

}  // namespace zandrel
