// Program entry: the window, or the command line when given a command.
#include <iostream>

#include <QApplication>

#include "app/cli/cli.h"
#include "app/core/utils.h"
#include "app/gui/mainwindow.h"
#include "app/gui/qtdialogs.h"

int main(int argc, char** argv)
{
    if (zandrel::WantsCommandLine(argc, argv))
        return zandrel::RunCommandLine(argc, argv, std::cout, std::cerr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(zandrel::kAppTitle);
    zandrel::TQtDialogs dialogs;
    zandrel::TFrmwordtopdf window(dialogs, zandrel::GetSettingsPath());
    dialogs.SetOwner(&window);
    window.show();
    return app.exec();
}
