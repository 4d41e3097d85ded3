// The progress window: one bar and a "取消" button, built hidden by
// ProgressBegin and shown at the first step.
#pragma once

#include <memory>

#include <QDialog>

#include "app/core/progress.h"

class QProgressBar;
class QPushButton;

namespace zandrel {

class TMyProgress : public QDialog, public TProgressView {
    Q_OBJECT

public:
    TMyProgress(TProgress& owner, bool cancelButton, QWidget* parent = nullptr);

    void SetCaption(const std::string& caption) override;
    bool Showing() const override { return isVisible(); }
    void Show() override;
    void BringToFront() override;
    void ProcessEvents() override;
    void SetPosition(int percent) override;
    void SetTopmost(bool on) override;

    QProgressBar* Bar() const { return bar_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    // No close box: only the stop button ends a conversion.
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    TProgress& owner_;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The factory the window hands to its TProgress.
TProgressViewFactory QtProgressFactory(QWidget* parent);

}  // namespace zandrel
