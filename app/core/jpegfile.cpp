/*
 * Opens, reads and writes picture files through POSIX calls. TPictureFile opens a path without
 * blocking and refuses anything but a regular file of at most kMaxPictureFile bytes.
 * ReadPictureFile reads such a file whole through it, and ReadJpegSize parses the header of those
 * bytes. WriteFileBytes creates a new file and removes it again if any write or the close fails.
 */
#include "app/core/jpegfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/core/errors.h"
#include "pdf/core/memory.h"
#include "pdf/images/jpeg.h"

namespace zandrel {

TPictureFile::TPictureFile(const std::string& path)
{
    // Non-blocking, so that a pipe is refused instead of waited for.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw pdf::Error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    struct stat st;
    // The descriptor is closed here on each refusal, because a constructor that throws never runs
    // the destructor.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd_);
        throw pdf::Error("\"" + path + "\" is not a file");
    }
    // The size is fixed at open; ReadPictureFile sizes its buffer from it.
    if (static_cast<unsigned long long>(st.st_size) > kMaxPictureFile) {
        close(fd_);
        throw pdf::Error("\"" + path + "\" is too large for a picture");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

TPictureFile::~TPictureFile()
{
    close(fd_);
}

std::vector<std::uint8_t> ReadPictureFile(const std::string& path)
{
    const TPictureFile file(path);
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<size_t>(file.Size()));
    pdf::PrefaultMemory(data.data(), data.capacity());
    data.resize(static_cast<size_t>(file.Size()));
    size_t got = 0;
    // Reads at most the size seen at open. A file that grew is cut there; one that shrank stops at
    // end of file, and the vector is trimmed to the bytes read.
    while (got < data.size()) {
        ssize_t n = read(file.Fd(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw pdf::Error("Cannot read file \"" + path + "\". " + std::strerror(errno));
        if (n == 0)
            break;  // the file shrank while we read it
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

TJpegSize ReadJpegSize(const std::vector<std::uint8_t>& data)
{
    // An empty vector is refused before the header parser sees it.
    if (data.empty())
        throw pdf::Error("JPEG error: the file is empty");
    const pdf::TJPEGHeader h = pdf::ReadJPEGHeader(data.data(), data.size());
    return {h.width, h.height, h.orientation};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // O_EXCL refuses an existing path, so nothing is overwritten; the new file is readable and
    // writable by its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw pdf::Error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes makes no progress, so it is reported as ENOSPC, and the partial
        // file is removed.
        if (n <= 0) {
            int e = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(path.c_str());
            throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
        }
        done += static_cast<size_t>(n);
    }
    // close can report a failed write too, so its error also removes the file.
    if (close(fd) != 0) {
        int e = errno;
        unlink(path.c_str());
        throw pdf::Error("Cannot write file \"" + path + "\". " + std::strerror(e));
    }
}

}  // namespace zandrel
