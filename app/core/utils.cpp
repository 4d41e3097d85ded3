/*
 * Finds the program, data and configuration folders from /proc/self/exe and the environment,
 * builds the settings path, formats version and message texts, and deletes folder trees. TWorkDir
 * creates a private temporary folder with mkdtemp when constructed and removes it with everything
 * inside when destroyed, using DeleteDirTree. DeleteDirTree walks the tree by directory
 * descriptors and does not follow links.
 */
#include "app/core/utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pdf/core/errors.h"

#ifndef ZANDREL_VERSION
#define ZANDREL_VERSION "1.5.0.18"
#endif

namespace zandrel {

namespace {

std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '/')
        s += '/';
    return s;
}

std::string ReadLink(const std::string& path)
{
    // readlink does not add a NUL and fills the whole buffer when the target is longer, so a full
    // result is retried with a doubled buffer, up to 1 MiB. An error gives an empty string.
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= (1u << 20))
            return {};
        buf.resize(buf.size() * 2);
    }
}

// Returns 0 on success. It stops at the first entry that fails and returns -1, leaving the
// remaining entries in place.
int DeleteTreeAt(int parentFd, const char* name)
{
    // Open without following links; a link or file is simply unlinked.
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A folder without read permission gets owner bits 0700 and is opened again.
        if (errno == EACCES) {
            fchmodat(parentFd, name, 0700, 0);
            fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0)
            return -1;
    }
    // Entries of a write-protected folder cannot be removed otherwise.
    struct stat st;
    // Owner rwx is added so the entries can be listed and removed.
    if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
        fchmod(fd, st.st_mode | 0700);
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -1;
    }
    int result = 0;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat es;
        if (fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
            result = -1;
            break;
        }
        // Subfolders are deleted by recursion on the descriptor; files and links are unlinked.
        // AT_SYMLINK_NOFOLLOW means a link to a folder is never entered.
        if (S_ISDIR(es.st_mode)) {
            if (DeleteTreeAt(fd, e->d_name) != 0) {
                result = -1;
                break;
            }
        } else if (unlinkat(fd, e->d_name, 0) != 0) {
            result = -1;
            break;
        }
    }
    closedir(dir);
    if (result != 0)
        return -1;
    // The folder itself is removed last, once it is empty.
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 ? 0 : -1;
}

}  // namespace

std::string GetExeDir()
{
    std::string exe = ReadLink("/proc/self/exe");
    if (exe.empty())
        return "./";
    // The trailing slash is kept: "/usr/bin/zandrel" gives "/usr/bin/". If readlink fails, the
    // result is "./".
    size_t slash = exe.rfind('/');
    return exe.substr(0, slash + 1);
}

std::string GetDataDir()
{
    // From bin/ (the lean program) or libexec/zandrel/ (the full one).
    for (const char* up : {"../share/zandrel/", "../../share/zandrel/"}) {
        std::string installed = GetExeDir() + up;
        if (DirectoryExists(installed))
            return installed;
    }
    return GetExeDir();
}

#ifndef ZANDREL_LIBEXEC_SUBDIR
#define ZANDREL_LIBEXEC_SUBDIR "libexec/zandrel"
#endif

std::string FullProgramPath()
{
    const std::string beside = GetExeDir() + "zandrel-full";
    if (access(beside.c_str(), X_OK) == 0)
        return beside;
    // The libexec path is returned without checking that it exists.
    return GetExeDir() + "../" ZANDREL_LIBEXEC_SUBDIR "/zandrel-full";
}

std::string GetConfigDir()
{
    // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the order is HOME, then
    // the password entry, then /tmp.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return WithSlash(xdg) + "zandrel/";
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (passwd* pw = getpwuid(getuid()))
            h = pw->pw_dir ? pw->pw_dir : "";
    }
    if (h.empty())
        h = "/tmp";
    return WithSlash(h) + ".config/zandrel/";
}

std::string GetSettingsPath()
{
    return GetConfigDir() + "zandrel.set";
}

std::string GetFileVersionText(std::string_view fullVersion)
{
    // Keeps the major part, the dot and one more character: "2.7.1" gives "2.7". Without a dot,
    // only the first character is kept.
    size_t dot = fullVersion.find('.');
    if (dot == std::string_view::npos)
        return std::string(fullVersion.substr(0, 1));
    return std::string(fullVersion.substr(0, dot + 2));
}

std::string ProgramVersion()
{
    return ZANDREL_VERSION;
}

std::string MainCaption()
{
    return std::string("Zandrel V") + GetFileVersionText(ProgramVersion());
}

std::string ErrorBoxText(std::string_view message)
{
    std::string r(message);
    // A period is added only when the last byte sorts above '.', as letters and digits do:
    // "failed" becomes "failed.". "done!" is left unchanged because '!' sorts below '.'.
    if (!r.empty() && static_cast<unsigned char>(r.back()) > static_cast<unsigned char>('.'))
        r += '.';
    return r;
}

std::string FormatMessage(std::string_view pattern, std::string_view text)
{
    std::string r;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Every "%s" is replaced with text. A lone '%' is copied as it is.
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
            r += text;
            ++i;
        } else {
            r += pattern[i];
        }
    }
    return r;
}

std::string ChangeFileExt(std::string_view path, std::string_view ext)
{
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    std::string r(path);
    // Only a dot inside the file name counts: with ext ".pdf", "/a.b/c" gives "/a.b/c.pdf" and
    // "x.doc" gives "x.pdf".
    if (dot != std::string_view::npos && dot >= nameStart)
        r.resize(dot);
    r += ext;
    return r;
}

std::string ExtractFileName(std::string_view path)
{
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DeleteDirTree(const std::string& folder)
{
    try {
        struct stat st;
        // A path that does not exist counts as success. lstat is used so a link to a folder is not
        // followed, and any non-folder gives -1.
        if (folder.empty() || lstat(folder.c_str(), &st) != 0)
            return 0;
        if (!S_ISDIR(st.st_mode))
            return -1;
        return DeleteTreeAt(AT_FDCWD, folder.c_str());
    } catch (...) {
        return -1;
    }
}

TWorkDir::TWorkDir()
{
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when it is an absolute path.
    std::string tmpl = WithSlash(base && base[0] == '/' ? base : "/tmp") + "zandrel-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw pdf::Error("Cannot create a working folder in " + tmpl.substr(0, tmpl.rfind('/')) + ": " +
                         std::strerror(errno));
    path_ = WithSlash(buf.data());
}

TWorkDir::~TWorkDir()
{
    // The trailing slash that the constructor stored is removed before deletion.
    DeleteDirTree(path_.substr(0, path_.size() - 1));
}

}  // namespace zandrel
