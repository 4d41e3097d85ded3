// Protection settings as one value, for front ends that take them from the
// user and conversions that apply them to the documents they make.
#pragma once

#include "../core/cxx20.h"

#include <string>

#include "../security/security.h"

namespace pdf {

class TPDFDocument;

struct TProtection {
    bool enabled = false;
    std::string userPassword;
    std::string ownerPassword;
    TPDFEncryption encryption = TPDFEncryption::RC4_40;
    TPDFCtiptoOptions options;
};

// Sets the document's protection properties (before StartDocument). With
// enabled false it only turns protection off: the method, and the version
// it would need, stay out of the document.
void ApplyProtection(TPDFDocument& doc, const TProtection& protection);

}  // namespace pdf
