// A multipart/form-data body, read whole from memory (the service keeps
// each upload in a file and maps it): the parts in order, each with its
// field name, its file name when it has one, and its bytes in place.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zandrel::serve {

struct TFormPart {
    std::string name;
    std::string filename;
    bool isFile = false;  // a filename parameter was given, even an empty one
    std::string_view content;
};

// The boundary of a Content-Type such as
// 'multipart/form-data; boundary="x"', or "" when it is not one.
std::string MultipartBoundary(const std::string& contentType);

// Calls onPart for each part in order until it returns false. Returns "" or
// what is wrong with the body (cut off, no boundary where one belongs, a
// part without Content-Disposition).
std::string SplitMultipart(std::string_view body, const std::string& boundary,
                           const std::function<bool(const TFormPart&)>& onPart);

}  // namespace zandrel::serve
