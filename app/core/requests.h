// The checks every convert command runs first, and the path proposals of
// the browse buttons.
#pragma once

#include <optional>
#include <string>

#include "app/core/dialogs.h"

namespace zandrel {

// JPEG quality of Word page pictures, copied from the Word page's slider by
// every request check.
extern int PictureQuality;

struct TRequest {
    std::string source;
    std::string output;
};

enum class TRequestKind { rkWord, rkPpt, rkPicture };

// Returns the paths when the conversion may start and nothing when the user
// declined to replace an existing output file; throws pdf::Error with the
// check's message otherwise. An existing output file is deleted after the
// user agrees. qualityPosition is the Word page's slider position.
std::optional<TRequest> CheckRequest(TRequestKind kind, const std::string& source, const std::string& output,
                                     int qualityPosition, TDialogs& dialogs);

inline std::optional<TRequest> CheckWordRequest(const std::string& s, const std::string& o, int q, TDialogs& d)
{
    return CheckRequest(TRequestKind::rkWord, s, o, q, d);
}
inline std::optional<TRequest> CheckPptRequest(const std::string& s, const std::string& o, int q, TDialogs& d)
{
    return CheckRequest(TRequestKind::rkPpt, s, o, q, d);
}
inline std::optional<TRequest> CheckPictureRequest(const std::string& s, const std::string& o, int q,
                                                   TDialogs& d)
{
    return CheckRequest(TRequestKind::rkPicture, s, o, q, d);
}

// The checks of one more picture of a several-picture request: empty,
// missing, or the output file itself. Throws pdf::Error with the picture
// check's messages.
void CheckPictureSource(const std::string& source, const std::string& output);

// Dialog filters of the browse buttons; the engine also reads the newer
// and the open formats, listed after the classic ones. The Word page takes
// PDF files (drawn without the engine) and spreadsheets too.
inline constexpr const char* kWordFilter = "*.doc|*.doc|*.docx|*.docx|*.odt|*.odt|*.rtf|*.rtf|*.pdf|*.pdf|"
                                           "*.xls;*.xlsx;*.ods|*.xls;*.xlsx;*.ods";
inline constexpr const char* kPptFilter = "*.ppt|*.ppt|*.pptx|*.pptx|*.odp|*.odp";
// Pictures: every kind the conversion reads together first, then each.
inline constexpr const char* kPictureFilter =
    "*.jpg;*.jpeg;*.jpe;*.png;*.bmp;*.gif;*.tif;*.tiff;*.webp;*.emf|"
    "*.jpg;*.jpeg;*.jpe;*.png;*.bmp;*.gif;*.tif;*.tiff;*.webp;*.emf|"
    "*.jpg|*.jpg|*.jpeg|*.jpeg|*.jpe|*.jpe|*.png|*.png|*.bmp|*.bmp|*.gif|*.gif|*.tif;*.tiff|*.tif;*.tiff|"
    "*.webp|*.webp|*.wmf|*.wmf|*.emf|*.emf";
inline constexpr const char* kPdfFilter = "*.pdf|*.pdf";

// The open dialog with the field's text proposed; the chosen path replaces
// the text. True when a file was chosen.
bool BrowseOpenFile(std::string& field, const std::string& filter, TDialogs& dialogs);
// The save dialog; the chosen path replaces the text and, when ext is not
// empty, its extension is replaced by ext.
void BrowseSaveFile(std::string& field, const std::string& filter, const std::string& ext, TDialogs& dialogs);
// A source browse button: BrowseOpenFile, then the output proposal from the
// source text (whether or not a file was chosen).
void BrowseSource(std::string& source, std::string& output, const std::string& filter, TDialogs& dialogs);

}  // namespace zandrel
