// One conversion as a service runs it: the command, its inputs and its
// options, checked as the command line checks its own, carried with the
// job so that jobs with different options can run side by side.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "office/options.h"

namespace office {
class TOfficeEngine;
class TProgressSink;
}  // namespace office

namespace zandrel {

enum class TJobKind { Word, Ppt, Pdf, Picture };

// "word", "ppt", "pdf", "picture"; false for any other name.
bool JobKindByName(const std::string& name, TJobKind& kind);
const char* JobKindName(TJobKind kind);

struct TJobOptions {
    TJobKind kind = TJobKind::Word;
    int quality = 100;    // word and pdf
    int perPage = 1;      // ppt
    int paper = 0;        // picture: A4, A3, A2
    bool original = false;  // picture
    office::TConversionOptions options;
};

// Fills options from fields named as the command's long options without
// their "--" (a flag's value is "", "1" or "true"; "0" or "false" leaves
// it out), and the passwords from "password", "user-password" and
// "owner-password". Options that name files on this machine are refused.
// Returns "" or what is wrong.
std::string ParseJobOptions(TJobKind kind, const std::vector<std::pair<std::string, std::string>>& fields,
                            TJobOptions& options);

// Converts inputs (one, or for pictures one or more) into the PDF at output
// with the engine given (word and ppt; pdf and pictures need none). Throws
// on failure, leaving nothing at output; stops when progress says so.
void ConvertJob(const TJobOptions& job, const std::vector<std::string>& inputs, const std::string& output,
                office::TProgressSink& progress, office::TOfficeEngine* engine);

}  // namespace zandrel
