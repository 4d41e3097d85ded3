// What documents of strangers may not reach, seen from a test: a loopback
// listener that counts who calls it, and the canary picture's colour in a
// result.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testsupport {

// A loopback listener that counts who connects to it (and answers 404).
class TLoopbackListener {
public:
    TLoopbackListener();
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;
    int Port() const { return port_; }
    int Hits() const { return hits_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ {false};
    std::atomic<int> hits_ {0};
    std::thread thread_;
};

// Pixels of the canary picture's pure magenta (a colour no document of the
// tests has) on the first pages of a PDF drawn by poppler.
int MagentaPixels(const std::string& pdf, int pages);

}  // namespace testsupport
