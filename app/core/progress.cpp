#include "app/core/progress.h"

namespace zandrel {

namespace {
TProgress* gProgress = nullptr;
}

TProgress::TProgress(TProgressViewFactory factory, TDialogs& dialogs)
    : factory_(std::move(factory)), dialogs_(dialogs)
{
}

TProgress::~TProgress()
{
    if (gProgress == this)
        gProgress = nullptr;
}

void TProgress::Begin(int total, const std::string& caption, bool cancelButton)
{
    if (levels_ < 2) {
        view_.reset();
        view_ = factory_(*this, cancelButton);
        view_->SetCaption("进度");
        stopRequested_ = false;
        levels_ = 1;
        caption_ = caption;
    }
    view_->SetCaption(caption);
    total_ = total;
    done_ = 0;
}

bool TProgress::Step(int count)
{
    bool stop = stopRequested_;
    if (!view_)
        return stop;
    if (!view_->Showing())
        view_->Show();
    if (stopRequested_) {
        End(false);
        return stop;
    }
    done_ += count;
    view_->BringToFront();
    view_->ProcessEvents();
    // The events may have ended the progress (a window closed by the system).
    if (!view_)
        return stop;
    if (total_ < 1)
        total_ = 1;
    view_->SetPosition(done_ * 100 / total_);
    if (done_ == total_)
        End(true);
    return stop;
}

void TProgress::End(bool force)
{
    if (levels_ < 2 || stopRequested_ || force) {
        view_.reset();
        levels_ = 1;
    } else if (done_ >= total_) {
        view_.reset();
    }
}

void TProgress::CancelClicked()
{
    if (view_)
        view_->SetTopmost(false);
    if (dialogs_.AskOkCancel("你确定终止吗", "终止"))
        stopRequested_ = true;
    else if (view_)
        view_->SetTopmost(true);
}

void SetProgress(TProgress* progress)
{
    gProgress = progress;
}

TProgress* CurrentProgress()
{
    return gProgress;
}

void ProgressBegin(int total, const std::string& caption, bool cancelButton)
{
    if (gProgress)
        gProgress->Begin(total, caption, cancelButton);
}

bool ProgressStep(int count)
{
    return gProgress ? gProgress->Step(count) : false;
}

void ProgressEnd(bool force)
{
    if (gProgress)
        gProgress->End(force);
}

}  // namespace zandrel
