// Program entry: the window, or the command line when given a command.
#include <malloc.h>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>

#include "app/cli/cli.h"
#include "app/core/catalogue.h"
#include "app/core/qtpictures.h"
#include "app/core/utils.h"
#include "app/gui/mainwindow.h"
#include "app/gui/qtdialogs.h"
#include "app/gui/translations.h"
#if ZANDREL_HAVE_SERVE
#include "app/serve/serve.h"
#endif
#if ZANDREL_HAVE_OFFICE
#include "office/engine.h"
#include "office/process.h"
#include <optional>
#endif

namespace {

// While the window's application starts, Qt's messages are held back: when
// no display can be opened Qt ends the program with an abort and a core
// dump after a page of plugin details, and a plain sentence serves better.
std::vector<std::pair<QtMsgType, QString>> gStartMessages;

void HoldStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtFatalMsg) {
        gStartMessages.emplace_back(type, text);
        return;
    }
    zandrel::Say(std::cerr, "the converter window needs a graphical session, and no display could be opened.");
    zandrel::Say(std::cerr, "The commands work without one: see zandrel --help.");
    std::_Exit(1);
}

}  // namespace

// The full program: the window, the office commands and the pictures that
// need Qt's image readers (the lean zandrel hands them here).
int main(int argc, char** argv)
{
    // Every page brings pictures of tens of megabytes (the page drawn at
    // 300 dpi, its copy, the encoder's labels). Taken from and given back
    // to the heap rather than mapped and unmapped each time, the next page
    // reuses them instead of faulting in and zeroing fresh memory: a third
    // less time a page, the same peak.
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    mallopt(M_TRIM_THRESHOLD, 1024 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    zandrel::InstallQtPictureReaders();
#if ZANDREL_HAVE_SERVE
    if (argc >= 2 && std::string(argv[1]) == "serve")
        return zandrel::RunServe(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
#endif
    if (zandrel::WantsCommandLine(argc, argv))
        return zandrel::RunCommandLine(argc, argv, std::cout, std::cerr);
#if ZANDREL_HAVE_OFFICE
    // Everything the window's conversions put on disk lives in one private
    // folder that a guard process removes should we be killed outright.
    std::optional<office::TPrivateRunFolder> runFolder;
    try {
        runFolder.emplace("zandrel-", office::EngineProfileMarker());
        setenv("TMPDIR", runFolder->Path().c_str(), 1);
    } catch (const std::exception& e) {
        zandrel::Say(std::cerr, e.what());
    }
#endif
    QtMessageHandler qtHandler = qInstallMessageHandler(HoldStartMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    // The display opened after all: what Qt had to say goes out as usual.
    for (const auto& [type, text] : gStartMessages)
        qtHandler(type, QMessageLogContext(), text);
    gStartMessages.clear();
    QApplication::setApplicationName(zandrel::kAppTitle);
    zandrel::TTranslations translations(zandrel::SessionLanguageTag());
    zandrel::TQtDialogs dialogs;
    zandrel::TFrmwordtopdf window(dialogs, zandrel::GetSettingsPath());
    dialogs.SetOwner(&window);
    window.SetHelpFile(zandrel::GetDataDir() + translations.HelpPage());
    window.show();
    int rc = app.exec();
#if ZANDREL_HAVE_OFFICE
    // The engine ends with us, before static destruction takes UNO down.
    office::ShutdownSharedEngine();
#endif
    return rc;
}
