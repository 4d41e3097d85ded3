#include "app/core/jpegfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/errors.h"
#include "pdf/memory.h"
#include "pdf/jpeg.h"

namespace zandrel {

std::vector<std::uint8_t> ReadPictureFile(const std::string& path)
{
    // Non-blocking, so that a pipe is refused instead of waited for.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw pdf::Error("\"" + path + "\" is not a file");
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxPictureFile) {
        close(fd);
        throw pdf::Error("\"" + path + "\" is too large for a picture");
    }
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<size_t>(st.st_size));
    pdf::PrefaultMemory(data.data(), data.capacity());
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            throw pdf::Error("Cannot read file \"" + path + "\". " + std::strerror(e));
        }
        if (n == 0)
            break;  // the file shrank while we read it
        got += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(got);
    return data;
}

TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data)
{
    if (data.empty())
        throw pdf::Error("JPEG error: the file is empty");
    const pdf::TJPEGHeader h = pdf::ReadJPEGHeader(data.data(), data.size());
    return {h.width, h.height, h.orientation};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw pdf::Error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(path.c_str());
            throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        int e = errno;
        unlink(path.c_str());
        throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
    }
}

}  // namespace zandrel
