// Errors raised by the PDF writer.
//
// TPDFException carries the writer's own messages about how it is used; their
// texts come from one table so that callers and tests can compare them.
// Problems with outside data (font files, pictures, the disk) use pdf::Error.
#pragma once

#include "cxx20.h"

#include <stdexcept>
#include <string>

namespace pdf {

class TPDFException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// General error for everything that is not a misuse of the writer: unreadable
// input, failed writes, format errors in fonts and pictures.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Msg {
    AnnotationOwner,       // "Annotation must have TPDFPage as owner"
    UrlOnWatermark,        // "Cannot create URL to watermark"
    CanvasCreated,         // "Canvas for this page already created"
    PageInProgress,        // "Page in progress"
    OutOfRange,            // "Out of range"
    NotActive,             // "Generation PDF file not activated"
    InProgress,            // "Generation PDF file in progress"
    InvalidStreamOp,       // "Invalid stream operation"
    CompressionError,      // "Compression error"
    RC4KeyLength,          // "RC4: Invalid key length"
    MaskHasMask,           // "Mask Image cannot have mask"
    NotValidImage,         // "Not valid image."
    UnknownMask,           // "Unknown mask image: its index is out of range."
    NotMaskImage,          // "Mask Image not marked as "Mask Image"."
    MaskOnlyBitmap,        // "Create Mask available only for bitmap images"
    CCITTOnlyBitmap,       // "CCITT compression work only for bitmap"
    OnePassPageAccess,     // "Pages already written cannot be reached in OnePass mode"
    PageWritten,           // "The page is in the file already and cannot change"
    CCITTNotMonochrome,    // "Cannot compress not monochrome image via CCITT"
    EmptyURL,              // "URL cannot be empty"
};

const char* MessageText(Msg m);

[[noreturn]] void Raise(Msg m);

// "Cannot change this value" is not part of the table; it is raised as is.
inline constexpr const char* kCannotChangeValue = "Cannot change this value";

}  // namespace pdf
