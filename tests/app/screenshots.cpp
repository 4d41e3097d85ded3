// Saves a picture of each page of the real window and of its marks dialog,
// for the documentation:
//   app_screenshots OUTDIR   (run under an X server, e.g. xvfb-run)
#include <cstdio>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>

#include "app/gui/mainwindow.h"
#include "app/gui/qtdialogs.h"
#include "app/gui/radiogroup.h"
#if ZANDREL_HAVE_OFFICE
#include "app/gui/marksdialog.h"
#endif

namespace {

// The widget as the screen shows it, or as it draws itself where the
// platform cannot grab windows.
bool Save(QWidget& widget, const char* dir, const char* name)
{
    for (int k = 0; k < 10; ++k)
        QApplication::processEvents();
    QPixmap shot = widget.screen()->grabWindow(widget.winId());
    if (shot.isNull() || shot.width() < 10)
        shot = widget.grab();
    QString path = QString::fromLocal8Bit(dir) + "/" + name;
    if (!shot.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

}  // namespace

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
        if (!Save(w, argv[1], names[i]))
            return 1;
    }
#if ZANDREL_HAVE_OFFICE
    // The marks dialog with a stamp of the user's own.
    w.PageControl1->setCurrentIndex(1);
    w.edtpages->setText("1-3,7");
    w.frmmarks->edtstamp->setText("内部资料 请勿外传");
    w.frmmarks->chkstamprandom->setChecked(false);
    w.frmmarks->edtstampcolour->setText("#C02020");
    w.frmmarks->edtauthor->setText("李明");
    w.btnmarks->click();
    if (!Save(*w.frmmarks, argv[1], "marks-dialog.png"))
        return 1;
#endif
    return 0;
}
