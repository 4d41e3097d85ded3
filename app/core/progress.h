// Progress of a long conversion: one bar, a stop button with a confirming
// question, and the stop flag the conversion loops test after each step.
// The front ends provide the view (a window, or a line on stderr).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/dialogs.h"
#include "office/progress.h"

namespace zandrel {

class TProgress;

// What a front end shows. Built hidden by ProgressBegin, freed by
// ProgressEnd or the last step.
class TProgressView {
public:
    virtual ~TProgressView() = default;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual bool Showing() const = 0;
    virtual void Show() = 0;
    // Brings the view to the front when the application is active.
    virtual void BringToFront() = 0;
    // Lets pending window events run (a click on the stop button among them).
    virtual void ProcessEvents() = 0;
    virtual void SetPosition(int percent) = 0;
    virtual void SetTopmost(bool on) = 0;
};

// Makes a view; the view calls TProgress::CancelClicked for its stop button.
using TProgressViewFactory =
    std::function<std::unique_ptr<TProgressView>(TProgress& owner, bool cancelButton)>;

// It is also the progress display the office conversions report to.
class TProgress : public office::TProgressSink {
public:
    TProgress(TProgressViewFactory factory, TDialogs& dialogs);
    ~TProgress() override;

    void Begin(int total, const std::string& caption, bool cancelButton);
    // Returns the stop flag as it was on entry.
    bool Step(int count);
    void End(bool force);

    void ProgressBegin(int total, const std::string& caption, bool cancelButton) override
    {
        Begin(total, caption, cancelButton);
    }
    bool ProgressStep(int count) override { return Step(count); }
    void ProgressEnd(bool force) override { End(force); }

    // The view's stop button: confirm, then ask the conversion to stop.
    void CancelClicked();
    // Asks the conversion to stop without a question (the window closing).
    void RequestStop() { stopRequested_ = true; }

    bool StopRequested() const { return stopRequested_; }
    bool HasWindow() const { return view_ != nullptr; }
    TProgressView* View() const { return view_.get(); }
    int Total() const { return total_; }
    int Done() const { return done_; }
    const std::string& Caption() const { return caption_; }

private:
    TProgressViewFactory factory_;
    TDialogs& dialogs_;
    std::unique_ptr<TProgressView> view_;
    int levels_ = 1;
    int total_ = 0;
    int done_ = 0;
    bool stopRequested_ = false;
    std::string caption_;
};

// The process-wide progress the conversions report to; set by the front end.
void SetProgress(TProgress* progress);
TProgress* CurrentProgress();

// Forwarders used by the conversions; without a progress object they do
// nothing and ProgressStep returns false.
void ProgressBegin(int total, const std::string& caption, bool cancelButton);
bool ProgressStep(int count);
void ProgressEnd(bool force);

}  // namespace zandrel
