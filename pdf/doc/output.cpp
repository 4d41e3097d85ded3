/*
 * Buffers writes to a file descriptor in a vector of at most 256 KiB, sending larger pieces
 * straight to the file after flushing what is buffered. position_ counts every byte accepted,
 * buffered or not, so Overwrite can split a change between the part already in the file (pwrite)
 * and the part still in the buffer. Open records the device and inode of the file it created,
 * which Discard checks before unlinking. Calls go Open, then Write or Overwrite, then Close or
 * Discard; the destructor only closes the descriptor.
 */
#include "pdf/doc/output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/core/errors.h"

namespace pdf {

namespace {
// Writes of at least this size bypass the buffer, and the buffer is flushed before it would grow
// past it.
constexpr size_t kBufferSize = 256 * 1024;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err)
{
    throw Error(what + " \"" + path + "\": " + std::strerror(err));
}
}  // namespace

OutputFile::~OutputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void OutputFile::Open(const std::string& path)
{
    // Reopening first discards the unfinished previous file, unlinking it if the path still names
    // it.
    if (fd_ >= 0)
        Discard();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        Fail("Cannot create file", path, errno);
    struct stat st {};
    // fstat on the descriptor identifies the file actually opened; when it fails, regular_ stays
    // false, so Overwrite is refused and Discard never unlinks.
    if (::fstat(fd, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        regular_ = S_ISREG(st.st_mode);
    } else {
        regular_ = false;
    }
    fd_ = fd;
    path_ = path;
    position_ = 0;
    buffer_.clear();
    buffer_.reserve(kBufferSize);
}

void OutputFile::Write(std::string_view bytes)
{
    if (fd_ < 0)
        Raise(Msg::InvalidStreamOp);
    // Flushing first keeps byte order. The loop resumes after short writes, and a write of zero
    // bytes is reported as ENOSPC.
    if (bytes.size() >= kBufferSize) {
        Flush();
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                Fail("Cannot write to file", path_, n < 0 ? errno : ENOSPC);
            p += n;
            left -= static_cast<size_t>(n);
        }
    } else {
        // Example: with 200 KiB buffered, a 100 KiB write flushes the 200 KiB and leaves the
        // buffer holding 100 KiB.
        if (buffer_.size() + bytes.size() > kBufferSize)
            Flush();
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    }
    position_ += static_cast<std::int64_t>(bytes.size());
}

void OutputFile::Overwrite(std::int64_t offset, std::string_view bytes)
{
    if (!CanOverwrite())
        Raise(Msg::InvalidStreamOp);
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    if (offset < 0 || end > position_)
        Raise(Msg::OutOfRange);
    // Example: position_ 1000 with 300 bytes buffered gives flushed 700; 100 bytes at offset 650
    // send 50 by pwrite to 650–699 and put 50 into buffer indices 0–49.
    const std::int64_t flushed = position_ - static_cast<std::int64_t>(buffer_.size());
    size_t done = 0;
    while (offset + static_cast<std::int64_t>(done) < std::min(end, flushed)) {
        const size_t left = static_cast<size_t>(std::min(end, flushed) - offset) - done;
        ssize_t n = ::pwrite(fd_, bytes.data() + done, left, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail("Cannot write to file", path_, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    for (; done < bytes.size(); ++done)
        buffer_[static_cast<size_t>(offset + static_cast<std::int64_t>(done) - flushed)] = bytes[done];
}

void OutputFile::Flush()
{
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The buffer is emptied before throwing, so a later Flush has nothing left to resend.
            buffer_.clear();
            Fail("Cannot write to file", path_, n < 0 ? errno : ENOSPC);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
}

void OutputFile::Close()
{
    if (fd_ < 0)
        return;
    Flush();
    // fd_ is cleared before close, so a close that fails is never retried by Discard or the
    // destructor.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        Fail("Cannot write to file", path_, errno);  // still ours: Discard removes it
    // A finished file is the caller's from now on: forget it, so that no
    // later Discard can remove it.
    path_.clear();
    regular_ = false;
}

void OutputFile::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    buffer_.clear();
    if (path_.empty())
        return;
    struct stat st {};
    // lstat does not follow a link now standing at the path; the device and inode must match those
    // taken at Open, so a file put there since is left alone.
    if (regular_ && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ &&
        st.st_ino == ino_)
        ::unlink(path_.c_str());
    path_.clear();
}

}  // namespace pdf
