/*
 * Runs a loopback TCP listener on a background thread that counts each connection and answers it
 * with an empty 404. It also counts near-magenta pixels on pages drawn through RenderPage. The
 * listener's port is chosen by the kernel, and the destructor stops the thread before it closes
 * the socket.
 */
#include "support/hostile.h"

#include "support/pdfcheck.h"

#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TLoopbackListener::TLoopbackListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    // Port 0 in sin_port lets bind pick a free port, which getsockname then reads back into port_.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no loopback listener");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
        while (!stop_) {
            pollfd p {fd_, POLLIN, 0};
            // The 50 ms timeout makes the loop look at stop_ at least that often, so the
            // destructor's join waits about one interval at most.
            if (poll(&p, 1, 50) > 0) {
                const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    // Counted before the reply is written, so a connection is recorded even if the
                    // write fails.
                    ++hits_;
                    static const char answer[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                    (void)!write(c, answer, sizeof answer - 1);
                    close(c);
                }
            }
        }
    });
}

TLoopbackListener::~TLoopbackListener()
{
    // Joining before close keeps the thread from polling or accepting on a descriptor that is
    // already closed.
    stop_ = true;
    thread_.join();
    close(fd_);
}

int MagentaPixels(const std::string& pdf, int pages)
{
    int n = 0;
    for (int page = 1; page <= pages; ++page) {
        const auto picture = RenderPage(pdf, page, 40);
        EXPECT_GT(picture.width, 0) << pdf << " page " << page;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t c = picture.At(x, y);
                // At packs a pixel as 0xRRGGBB, so this tests red and blue above 0xC0 and green
                // below 0x50; the comparison adds 1 or 0 to n.
                n += (c >> 16) > 0xC0 && ((c >> 8) & 0xFF) < 0x50 && (c & 0xFF) > 0xC0;
            }
    }
    return n;
}

}  // namespace testsupport
