// What a conversion may be told beyond its paths. The front ends set it
// before a run; conversions only read it, also when several run side by side.
#pragma once

#include <string>

namespace office {

struct TOfficeOptions {
    std::string password;  // opens password-protected documents and presentations
    int dpi = 0;           // resolution of page and slide pictures; 0 keeps the default
};

TOfficeOptions& OfficeOptions();

}  // namespace office
