// The checks an office conversion makes before it starts the engine: they
// cost microseconds, the engine's start seconds, so a wrong input or an
// output that cannot be written is reported at once.
#pragma once

#include <string>

namespace office {

enum class TOfficeInput { Document, Presentation };

// What the first bytes of an input say it is.
enum class TInputBytes {
    Container,  // a compound file, a zip package or another binary office format
    Text,       // text: plain, HTML, XML, RTF
    Other       // neither: pictures, archives of other kinds, random bytes
};

// Classifies the first bytes of a file.
TInputBytes ClassifyInputBytes(const std::string& head);

// A regular, non-empty, readable file whose first bytes may be an input of
// that kind, or pdf::Error with a message that names the file. Returns the
// class of its bytes.
TInputBytes CheckOfficeInput(const std::string& path, TOfficeInput kind);

// The output's folder exists and can be written, and the output is not a
// folder; pdf::Error otherwise.
void CheckOutputWritable(const std::string& path);

}  // namespace office
