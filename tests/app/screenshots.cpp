// Saves a picture of each page of the real window, for the documentation:
//   app_screenshots OUTDIR   (run under an X server, e.g. xvfb-run)
#include <cstdio>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/gui/mainwindow.h"
#include "app/gui/qtdialogs.h"
#include "app/gui/radiogroup.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: app_screenshots OUTDIR\n");
        return 2;
    }
    QTemporaryDir settings;
    zandrel::TQtDialogs dialogs;
    zandrel::TFrmwordtopdf w(dialogs, settings.filePath("zandrel.set").toStdString());
    w.show();
    w.RadioGroup2->SetItemIndex(2);
    w.edtdocFilename->setText("/home/li/文档/年度计划.doc");
    w.edtpdffileName->setText("/home/li/文档/年度计划.pdf");
    w.edtpptFilename->setText("/home/li/文档/汇报.ppt");
    w.edtpptpdf->setText("/home/li/文档/汇报.pdf");
    w.edtpic->setText("/home/li/图片/风景.jpg");
    w.edtpicpdf->setText("/home/li/图片/风景.pdf");
    const char* names[] = {"page1-choose.png", "page2-word.png", "page3-ppt.png", "page4-picture.png"};
    for (int i = 0; i < 4; ++i) {
        w.PageControl1->setCurrentIndex(i);
        for (int k = 0; k < 10; ++k)
            QApplication::processEvents();
        QPixmap shot = w.screen()->grabWindow(w.winId());
        if (shot.isNull() || shot.width() < 10)
            shot = w.grab();
        QString path = QString::fromLocal8Bit(argv[1]) + "/" + names[i];
        if (!shot.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
