#include "pdf/doc/protection.h"

#include "pdf/doc/document.h"

namespace pdf {

void ApplyProtection(TPDFDocument& doc, const TProtection& protection)
{
    // Unprotected, nothing of the method reaches the document: neither the
    // method nor the version it would need.
    if (!protection.enabled) {
        doc.SetProtectionEnabled(false);
        return;
    }
    doc.SetProtectionEncryption(protection.encryption);  // the version rises to what it needs
    doc.SetUserPassword(protection.userPassword);
    doc.SetOwnerPassword(protection.ownerPassword);
    doc.SetProtectionOptions(protection.options);
    doc.SetProtectionEnabled(protection.enabled);
}

}  // namespace pdf
