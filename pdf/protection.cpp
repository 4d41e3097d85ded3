#include "pdf/protection.h"

#include "pdf/document.h"

namespace pdf {

void ApplyProtection(TPDFDocument& doc, const TProtection& protection)
{
    doc.SetProtectionKeyLength(protection.keyLength);  // 128 bits raise the version to 1.4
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
