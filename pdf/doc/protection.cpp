#include "pdf/doc/protection.h"

#include "pdf/doc/document.h"

namespace pdf {

void ApplyProtection(TPDFDocument& doc, const TProtection& protection)
{
    doc.SetProtectionEncryption(protection.encryption);  // the version rises to what it needs
    doc.SetUserPassword(protection.userPassword);
    doc.SetOwnerPassword(protection.ownerPassword);
    doc.SetProtectionOptions(protection.options);
    doc.SetProtectionEnabled(protection.enabled);
}

TProtection& ConversionProtection()
{
    static TProtection protection;
    return protection;
}

}  // namespace pdf
