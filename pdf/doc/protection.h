// Protection settings as one value, for front ends that take them from the
// user and conversions that apply them to the documents they make.
#pragma once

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

// Sets the document's protection properties (before StartDocument).
void ApplyProtection(TPDFDocument& doc, const TProtection& protection);

// The protection the conversions of this program run give their files: off
// unless a front end asked for it (the window never does).
TProtection& ConversionProtection();

}  // namespace pdf
