/*
 * Implements TProgress's window in Qt as a non-modal, fixed-size dialog with one progress bar and,
 * if asked for, a cancel button. The cancel button reports to the owning TProgress instead of
 * closing anything, and the title bar cannot close the window. QtProgressFactory gives TProgress a
 * maker of these windows with a fixed parent.
 */
#include "app/gui/progresswindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "app/gui/translations.h"

namespace zandrel {

namespace {
// One bar; the window height scales with it: 1 * 35 + 61 = 96 pixels.
constexpr int kLevels = 1;
constexpr int kClientWidth = 326;
}  // namespace

TMyProgress::TMyProgress(TProgress& owner, bool cancelButton, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint),
      owner_(owner)
{
    setObjectName("MyProgress");
    setModal(false);
    setWindowTitle(TrMessage("进度"));
    setFixedSize(kClientWidth, kLevels * 35 + 61);
    if (QScreen* s = QApplication::primaryScreen())
        move((s->geometry().width() - kClientWidth) / 2, 200);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setGeometry(9, 25, 304, 22);
    if (cancelButton) {
        cancel_ = new QPushButton(tr("取消"), this);
        cancel_->setObjectName("btnCancel");
        cancel_->setGeometry(246, kLevels * 30 + 24, 62, 26);
        cancel_->setAutoDefault(false);
        // The owner decides what a cancel does; the window itself stays open.
        connect(cancel_, &QPushButton::clicked, this, [this] { owner_.CancelClicked(); });
    }
}

void TMyProgress::SetCaption(const std::string& caption)
{
    setWindowTitle(TrMessage(caption));
}

void TMyProgress::Show()
{
    show();
}

void TMyProgress::BringToFront()
{
    // Raised only while one of the application's windows is active.
    if (QApplication::activeWindow())
        raise();
}

void TMyProgress::ProcessEvents()
{
    QCoreApplication::processEvents();
}

void TMyProgress::SetPosition(int percent)
{
    bar_->setValue(percent);
}

void TMyProgress::SetTopmost(bool on)
{
    bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        show();  // changing the flags hides a window
}

void TMyProgress::closeEvent(QCloseEvent* event)
{
    // The window can't be closed from its title bar, so a running job can't lose its progress
    // window.
    event->ignore();
}

TProgressViewFactory QtProgressFactory(QWidget* parent)
{
    // Captures parent by value; every window the factory makes gets it.
    return [parent](TProgress& owner, bool cancelButton) -> std::unique_ptr<TProgressView> {
        return std::make_unique<TMyProgress>(owner, cancelButton, parent);
    };
}

}  // namespace zandrel
