// Program entry: the window, or the command line when given a command.
#include <iostream>

#include <QApplication>

#include "app/cli/cli.h"
#include "app/core/utils.h"
#include "app/gui/mainwindow.h"
#include "app/gui/qtdialogs.h"
#include "app/gui/translations.h"
#if ZANDREL_HAVE_OFFICE
#include "office/engine.h"
#endif

int main(int argc, char** argv)
{
    if (zandrel::WantsCommandLine(argc, argv))
        return zandrel::RunCommandLine(argc, argv, std::cout, std::cerr);
    QApplication app(argc, argv);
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
    pdf::ShutdownSharedEngine();
#endif
    return rc;
}
