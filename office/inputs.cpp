/*
 * Sorts an input by its first bytes, and refuses a path that is missing, not a regular file, empty
 * or unreadable, or whose bytes cannot be the kind asked for. It also checks an output's folder.
 * CheckOfficeInput reads at most 4096 bytes and passes them to ClassifyInputBytes. That function
 * matches them against known container signatures and otherwise falls back to the text test. The
 * kind then decides which classes of bytes are accepted. Every refusal is a pdf::Error naming the
 * path.
 */
#include "office/inputs.h"

#include "pdf/core/errors.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace office {

using namespace pdf;

namespace {

bool StartsWith(const std::string& s, const char* prefix, size_t n)
{
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// Text in some common encoding: UTF-16 with its mark, or bytes without NUL
// and with few control characters (the odd form feed or escape is fine).
bool LooksLikeText(const std::string& head)
{
    // A UTF-16 byte-order mark counts as text at once, because the NUL bytes of UTF-16 would fail
    // the loop below.
    if (StartsWith(head, "\xFF\xFE", 2) || StartsWith(head, "\xFE\xFF", 2))
        return true;
    size_t control = 0;
    for (unsigned char c : head) {
        if (c == 0)
            return false;
        if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f')
            ++control;
    }
    // At most one control character per hundred bytes: a full 4096-byte head may hold 40. An empty
    // head counts as text, since 0 <= 0.
    return control * 100 <= head.size();
}

}  // namespace

TInputBytes ClassifyInputBytes(const std::string& head)
{
    static const struct {
        const char* bytes;
        size_t size;
    } kContainers[] = {
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8},  // compound file: .doc, .ppt, .wps
        {"PK\x03\x04", 4},                        // zip package: .docx, .pptx, .odt, .odp
        {"\xDB\xA5", 2},                          // Word 2
        {"\x9B\xA5", 2},                          // Word 1
        {"\x31\xBE\x00\x00", 4},                  // Word for DOS, Write
        {"\x32\xBE\x00\x00", 4},
        {"\xFFWPC", 4},                           // WordPerfect
        {"\x1F\x8B", 2},                          // compressed XML (.zabw and the like)
        {"WordPro", 7},                           // Lotus Word Pro
    };
    // Signatures are tested before the text test, so a head starting with "PK\x03\x04" is a
    // container whatever follows it.
    for (const auto& c : kContainers)
        if (StartsWith(head, c.bytes, c.size))
            return TInputBytes::Container;
    return LooksLikeText(head) ? TInputBytes::Text : TInputBytes::Other;
}

TInputBytes CheckOfficeInput(const std::string& path, TOfficeInput kind)
{
    const std::string noun = kind == TOfficeInput::Document ? "document" : "presentation";
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0)
        throw Error("The " + noun + " does not exist: " + path);
    if (!S_ISREG(st.st_mode))
        throw Error("The " + noun + " is not a file: " + path);
    if (st.st_size == 0)
        throw Error("The " + noun + " is empty: " + path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error("The " + noun + " cannot be read: " + path + ": " + std::strerror(errno));
    std::string head(4096, '\0');
    ssize_t n;
    // A single read, retried only on EINTR: a short read just leaves a shorter head to classify.
    while ((n = read(fd, head.data(), head.size())) < 0 && errno == EINTR) {
    }
    // Saved before close, which may change errno.
    const int readErr = errno;
    close(fd);
    if (n < 0)
        throw Error("The " + noun + " cannot be read: " + path + ": " + std::strerror(readErr));
    // Drops the zero padding past what was read, so a short file's trailing NULs cannot fail the
    // text test.
    head.resize(static_cast<size_t>(n));
    const TInputBytes bytes = ClassifyInputBytes(head);
    if (kind == TOfficeInput::Document) {
        if (bytes == TInputBytes::Other)
            throw Error("The file is not a word-processing document: " + path);
        return bytes;
    }
    // A presentation in text is flat XML; plain text never is one.
    size_t at = StartsWith(head, "\xEF\xBB\xBF", 3) ? 3 : 0;
    // Skips a UTF-8 byte-order mark and leading whitespace, so that the "<" opening flat XML is
    // found.
    while (at < head.size() && std::isspace(static_cast<unsigned char>(head[at])))
        ++at;
    const bool markup = at < head.size() && head[at] == '<';
    // A presentation container must be a compound file or a zip package; Word 1, Word 2,
    // WordPerfect and the other signatures are refused.
    if (bytes == TInputBytes::Other || (bytes == TInputBytes::Text && !markup) ||
        (bytes == TInputBytes::Container && !StartsWith(head, "\xD0\xCF\x11\xE0", 4) && !StartsWith(head, "PK", 2)))
        throw Error("The file is not a presentation: " + path);
    return bytes;
}

void CheckOutputWritable(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw Error("The output is a folder: " + path);
    const size_t slash = path.rfind('/');
    // For example, "out.pdf" gives ".", "/out.pdf" gives "/", and "a/b.pdf" gives "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("The output folder does not exist: " + dir);
    // Creating a file in a folder needs search permission as well as write permission.
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        throw Error("The output folder cannot be written: " + dir);
}

}  // namespace office
