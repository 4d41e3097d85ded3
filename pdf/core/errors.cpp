/*
 * Turns each Msg value into its fixed message text and throws TPDFException with that text. Raise
 * is the one path by which the writer's usage errors are thrown, so callers and tests that compare
 * messages depend on these strings staying word for word.
 */
#include "pdf/core/errors.h"

namespace pdf {

const char* MessageText(Msg m)
{
    // A value cast into Msg from outside the listed enumerators matches no case and falls through
    // to "Unknown error".
    switch (m) {
    case Msg::AnnotationOwner: return "Annotation must have TPDFPage as owner";
    case Msg::UrlOnWatermark: return "Cannot create URL to watermark";
    case Msg::CanvasCreated: return "Canvas for this page already created";
    case Msg::PageInProgress: return "Page in progress";
    case Msg::OutOfRange: return "Out of range";
    case Msg::NotActive: return "Generation PDF file not activated";
    case Msg::InProgress: return "Generation PDF file in progress";
    case Msg::InvalidStreamOp: return "Invalid stream operation";
    case Msg::CompressionError: return "Compression error";
    case Msg::RC4KeyLength: return "RC4: Invalid key length";
    case Msg::MaskHasMask: return "Mask Image cannot have mask";
    case Msg::NotValidImage: return "Not valid image.";
    case Msg::UnknownMask: return "Unknown mask image: its index is out of range.";
    case Msg::NotMaskImage: return "Mask Image not marked as \"Mask Image\".";
    case Msg::MaskOnlyBitmap: return "Create Mask available only for bitmap images";
    case Msg::CCITTOnlyBitmap: return "CCITT compression work only for bitmap";
    case Msg::OnePassPageAccess: return "Pages already written cannot be reached in OnePass mode";
    case Msg::PageWritten: return "The page is in the file already and cannot change";
    case Msg::CCITTNotMonochrome: return "Cannot compress not monochrome image via CCITT";
    case Msg::EmptyURL: return "URL cannot be empty";
    }
    return "Unknown error";
}

void Raise(Msg m)
{
    // Raise is declared [[noreturn]], and throwing here keeps that promise on every path.
    throw TPDFException(MessageText(m));
}

}  // namespace pdf
