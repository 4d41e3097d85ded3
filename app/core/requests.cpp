#include "app/core/requests.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/utils.h"
#include "pdf/core/errors.h"
#include "pdf/doc/staged.h"

namespace zandrel {

int PictureQuality = 100;

void ShowErrorBox(TDialogs& dialogs, const std::string& message)
{
    dialogs.ShowError(ErrorBoxText(message), kAppTitle);
}

namespace {

struct TCheckTexts {
    const char* emptySource;
    const char* missingSource;
};

TCheckTexts TextsOf(TRequestKind kind)
{
    switch (kind) {
    case TRequestKind::rkWord:
        return {"word文档文件不能为空", "%s文档文件不存在"};
    case TRequestKind::rkPpt:
        return {"ppt文档文件不能为空", "%s文档文件不存在"};
    case TRequestKind::rkPicture:
        break;
    }
    return {"图片文件不能为空", "%s图片文件不存在"};
}

// Both paths name one file (the same inode), so deleting the output would
// delete the source.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A folder named as the source is reported as one, not as a missing file.
void CheckNotFolder(const std::string& source)
{
    struct stat st;
    if (!source.empty() && stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw pdf::Error(FormatMessage("%s是文件夹,不是文件", source));
}

// The existing output can be replaced: a new file can be made in its
// folder (the finished file is renamed over it).
bool FolderTakesNewFiles(const std::string& output)
{
    const size_t slash = output.rfind('/');
    std::string probe = (slash == std::string::npos ? std::string() : output.substr(0, slash + 1)) + ".zandrel-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

}  // namespace

void CheckPictureSource(const std::string& source, const std::string& output)
{
    TCheckTexts texts = TextsOf(TRequestKind::rkPicture);
    if (source.empty())
        throw pdf::Error(texts.emptySource);
    CheckNotFolder(source);
    if (!FileExists(source))
        throw pdf::Error(FormatMessage(texts.missingSource, source));
    if (SameFile(source, output))
        throw pdf::Error(FormatMessage("%s源文件与输出的pdf文件相同,不能覆盖", output));
}

std::optional<TRequest> CheckRequest(TRequestKind kind, const std::string& source, const std::string& output,
                                     int qualityPosition, TDialogs& dialogs)
{
    TCheckTexts texts = TextsOf(kind);
    if (source.empty())
        throw pdf::Error(texts.emptySource);
    CheckNotFolder(source);
    if (!FileExists(source))
        throw pdf::Error(FormatMessage(texts.missingSource, source));
    if (output.empty())
        throw pdf::Error("pdf文档文件不能为空");
    struct stat st;
    if (lstat(output.c_str(), &st) == 0) {
        // Only a file (or the file a link points to) is ever replaced: a
        // folder, a device, a pipe or a socket is refused whatever the answer.
        if (const std::string what = pdf::NotARegularFile(output); !what.empty())
            throw pdf::Error(FormatMessage("%s不是普通文件,不能替换", output));
        if (SameFile(source, output))
            throw pdf::Error(FormatMessage("%s源文件与输出的pdf文件相同,不能覆盖", output));
        std::string question = FormatMessage("%s文件已存在是否删除", output);
        if (!dialogs.AskOkCancel(question, question))
            return std::nullopt;
        // Kept until the new file is complete, which is then renamed over it.
        if (!FolderTakesNewFiles(output))
            throw pdf::Error(FormatMessage("%s文档文件已存在,无法删除", output));
    }
    PictureQuality = qualityPosition;
    return TRequest {source, output};
}

bool BrowseOpenFile(std::string& field, const std::string& filter, TDialogs& dialogs)
{
    std::optional<std::string> chosen = dialogs.OpenFileName(filter, field);
    if (!chosen)
        return false;
    field = *chosen;
    return true;
}

void BrowseSaveFile(std::string& field, const std::string& filter, const std::string& ext, TDialogs& dialogs)
{
    std::optional<std::string> chosen = dialogs.SaveFileName(filter, field);
    if (!chosen)
        return;
    field = *chosen;
    if (!ext.empty())
        field = ChangeFileExt(field, ext);
}

void BrowseSource(std::string& source, std::string& output, const std::string& filter, TDialogs& dialogs)
{
    BrowseOpenFile(source, filter, dialogs);
    output = ChangeFileExt(source, ".pdf");
}

}  // namespace zandrel
