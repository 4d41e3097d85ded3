// PDF files as inputs: their pages drawn by poppler into page pictures and
// placed as a Word document's pages are, with the same marks and footers.
// No office engine is involved.
#pragma once

#include <string>

#include "office/options.h"

namespace office {

class TProgressSink;

// A regular, non-empty, readable file that begins as a PDF file does, or
// pdf::Error naming the file.
void CheckPdfInput(const std::string& path);

// Whether the first bytes of the file say PDF (false for a file that
// cannot be read).
bool IsPdfFile(const std::string& path);

// Converts the pages of the options' range (the first PageLimit by default)
// of the PDF at inputPath into the PDF at outputPath. An encrypted file is
// opened with the options' password (TPasswordNeeded without the right one).
// On any error nothing is left behind; a stop in the progress display
// finishes the pages done so far.
void ConvertPdfDocument(const std::string& inputPath, const std::string& outputPath, TProgressSink& progress,
                        bool autoLaunch = true, const TConversionOptions& options = {});

}  // namespace office
