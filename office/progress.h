// What a conversion needs from a progress display: a number of steps, one
// step at a time (true when the user asked to stop), and an end.
#pragma once

#include <string>

namespace office {

class TProgressSink {
public:
    virtual ~TProgressSink() = default;
    virtual void ProgressBegin(int total, const std::string& caption, bool withCancel) = 0;
    // Returns the stop request as it stood when the step began.
    virtual bool ProgressStep(int count) = 0;
    virtual void ProgressEnd(bool force) = 0;
};

// A display that shows nothing and never stops.
class TNoProgress : public TProgressSink {
public:
    void ProgressBegin(int, const std::string&, bool) override {}
    bool ProgressStep(int) override { return false; }
    void ProgressEnd(bool) override {}
};

}  // namespace office
