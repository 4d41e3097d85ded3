#include "pdf/core/readfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/core/errors.h"

namespace pdf {

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, const char* reason)
{
    throw Error(std::string("Cannot read ") + what + " \"" + path + "\": " + reason);
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::string& path, const char* what, std::size_t limit)
{
    // Non-blocking, so that opening a pipe with no writer cannot hang; a
    // regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        Fail(what, path, std::strerror(errno));
    Descriptor guard {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        Fail(what, path, std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        Fail(what, path, std::strerror(EISDIR));
    // A pipe or a device could block or never end.
    if (!S_ISREG(st.st_mode))
        Fail(what, path, "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        Fail(what, path, "file too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(what, path, std::strerror(errno));
        if (n == 0)
            Fail(what, path, "the file became shorter while it was read");
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

}  // namespace pdf
