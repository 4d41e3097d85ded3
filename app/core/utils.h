// File, folder and text utilities shared by the front ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// Folder of the running executable, ending in "/".
std::string GetExeDir();

// Folder of the installed data (help page): <prefix>/share/zandrel/ for an
// installed program, else the executable's own folder (a build tree).
// Ends in "/".
std::string GetDataDir();

// The full program (window, office commands, Qt's picture readers):
// zandrel-full beside the executable in a build tree, else
// <prefix>/libexec/zandrel/zandrel-full.
std::string FullProgramPath();

// $XDG_CONFIG_HOME/zandrel/ (default ~/.config/zandrel/), ending in "/".
std::string GetConfigDir();

// The settings file: GetConfigDir() + "zandrel.set".
std::string GetSettingsPath();

// The short version shown in the caption: the text up to and including the
// first character after its first "." ("1.5.0.18" gives "1.5").
std::string GetFileVersionText(std::string_view fullVersion);

// The project's full version ("1.5.0.18").
std::string ProgramVersion();

// "Zandrel V" followed by the short version.
std::string MainCaption();

// The application title: caption of the error and information boxes.
inline constexpr const char* kAppTitle = "Zandrel";

// The error box's text rule: a "." is appended unless the text is empty or
// ends in "." or a character that sorts before it.
std::string ErrorBoxText(std::string_view message);

// Replaces every "%s" in a message by the text, taken literally.
std::string FormatMessage(std::string_view pattern, std::string_view text);

// Replaces the extension of the path's last component (or appends one).
std::string ChangeFileExt(std::string_view path, std::string_view ext);
// The last component of a path.
std::string ExtractFileName(std::string_view path);

// A regular file (or a link to one) exists at the path.
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Removes the folder with everything in it, read-only entries included.
// Never follows symbolic links. 0 when the folder is gone (or never
// existed), -1 when something could not be removed. Never throws.
int DeleteDirTree(const std::string& folder);

// A private working folder made for one conversion (mode 0700 under
// $TMPDIR), removed with its contents when the object goes.
class TWorkDir {
public:
    TWorkDir();
    ~TWorkDir();
    TWorkDir(const TWorkDir&) = delete;
    TWorkDir& operator=(const TWorkDir&) = delete;
    // Ends in "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace zandrel
