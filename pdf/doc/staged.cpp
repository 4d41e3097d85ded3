/*
 * Stages output under a hidden temporary name in the destination's folder and renames it over the
 * destination only on Commit. The constructor refuses destinations that exist but are not regular
 * files, resolves links so the link's target is replaced, and reserves the temporary file with
 * mkostemp. The caller writes to Path() by its own means, then calls Commit, which sets
 * umask-based permissions before renaming. Without Commit, the destructor unlinks the temporary
 * file.
 */
#include "pdf/doc/staged.h"

#include "pdf/core/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pdf {

std::string NotARegularFile(const std::string& path)
{
    struct stat st {};
    // stat follows links; when it fails, lstat tells a broken link apart from a missing path,
    // which returns empty because there is nothing to protect.
    if (stat(path.c_str(), &st) != 0) {
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return "a broken symbolic link";
        return "";
    }
    if (S_ISREG(st.st_mode))
        return "";
    if (S_ISDIR(st.st_mode))
        return "a folder";
    if (S_ISFIFO(st.st_mode))
        return "a named pipe";
    if (S_ISSOCK(st.st_mode))
        return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device";
    return "not a regular file";
}

namespace {

// The file a chain of links ends at; the path itself when it is no link.
std::string FollowLinks(const std::string& path)
{
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::vector<char> buf(4096);
        // readlink does not terminate the text, so its length n is used; targets are read up to
        // 4095 bytes.
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size() - 1);
        if (n < 0)
            return p;
        std::string target(buf.data(), static_cast<size_t>(n));
        // A relative target counts from the link's folder: link "out/a.pdf" to "b.pdf" becomes
        // "out/b.pdf".
        if (target.empty() || target[0] != '/') {
            const size_t slash = p.rfind('/');
            target = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + target;
        }
        p = target;
    }
    throw Error("Too many symbolic links: " + path);
}

// Read, not set and set back: another thread may be making files meanwhile.
mode_t CurrentUmask()
{
    // The Umask line holds an octal value, hence base 8; 022 is used when the file or line is
    // missing.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                std::fclose(f);
                return static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
            }
        std::fclose(f);
    }
    return 022;
}

}  // namespace

TStagedFile::TStagedFile(const std::string& destination)
{
    if (destination.empty())
        throw Error("No output file given");
    if (const std::string what = NotARegularFile(destination); !what.empty())
        throw Error(destination + " is " + what + ", not a file: it is not replaced");
    // Renaming over the resolved path replaces the target and leaves the link itself in place.
    destination_ = FollowLinks(destination);
    const size_t slash = destination_.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
    // Hidden, and named after the file it becomes.
    std::string pattern = dir + "." + name.substr(0, 200) + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0)
        throw Error("Cannot write in the folder of " + destination + ": " + std::strerror(errno));
    // Only the name is kept; the file stays reserved and is reopened through Path().
    close(fd);
    temp_ = buf.data();
}

TStagedFile::~TStagedFile()
{
    if (!committed_ && !temp_.empty())
        unlink(temp_.c_str());
}

void TStagedFile::Commit()
{
    // mkstemp made it private; a finished file has the permissions any new
    // file of the user gets.
    const mode_t mask = CurrentUmask();
    // Permissions are set before the rename, so the file appears at the destination already final;
    // with umask 022 it gets 0644. On failure committed_ stays false and the destructor removes
    // the temporary file.
    if (chmod(temp_.c_str(), 0666 & ~mask) != 0 || rename(temp_.c_str(), destination_.c_str()) != 0) {
        const int e = errno;
        throw Error("Cannot put the finished file in place at " + destination_ + ": " + std::strerror(e));
    }
    committed_ = true;
}

}  // namespace pdf
