/*
 * Splits a multipart/form-data body held in memory into its parts without copying their bytes.
 * MultipartBoundary takes the boundary parameter from a Content-Type, and SplitMultipart walks the
 * body from delimiter to delimiter, reads each part's header lines and hands the part to a
 * callback. Both read parameters through ForEachParameter, which with the Lower and Trim helpers
 * handles case, blanks and quoting. Each part's content is a view into the caller's body, so that
 * body must outlive any use of the part.
 */
#include "app/serve/multipart.h"

#include <algorithm>
#include <cctype>

namespace zandrel::serve {

namespace {

// Each byte goes to tolower as an unsigned char, so bytes above 127 arrive as values tolower
// accepts rather than as negative ones.
std::string Lower(std::string_view s)
{
    std::string o(s);
    std::transform(o.begin(), o.end(), o.begin(), [](unsigned char c) { return std::tolower(c); });
    return o;
}

// Only spaces and tabs are stripped; the result is a view into s, so s must outlive it.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The parameters after the first ';' of a header value: name (lower case)
// and value, quotes and their escapes undone.
void ForEachParameter(std::string_view value, const std::function<void(const std::string&, const std::string&)>& f)
{
    size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        const size_t eq = value.find('=', at);
        const size_t semi = value.find(';', at);
        // A parameter without '=' before the next ';' is skipped: "form-data; x; name=a" passes
        // over "x" and still reads name=a. When no '=' is left, at becomes npos and the loop ends.
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            at = semi;
            continue;
        }
        const std::string name = Lower(Trim(value.substr(at, eq - at)));
        std::string v;
        size_t i = eq + 1;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        // In a quoted value a backslash takes the next byte as it is, so "a\"b" gives a"b; a quote
        // left open runs to the end of the value.
        if (i < value.size() && value[i] == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                v += value[i];
            }
            // Anything between the closing quote and the next ';' is dropped.
            at = value.find(';', i);
        } else {
            const size_t end = value.find(';', i);
            v = std::string(Trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i)));
            at = end;
        }
        // A name given twice reaches f twice, so a caller that assigns keeps the last one.
        f(name, v);
    }
}

}  // namespace

std::string MultipartBoundary(const std::string& contentType)
{
    // The type is compared without regard to case or surrounding blanks: "Multipart/Form-Data ;
    // boundary=x" passes. With no boundary parameter the result is "", which SplitMultipart
    // refuses.
    const std::string type = Lower(Trim(std::string_view(contentType).substr(0, contentType.find(';'))));
    if (type != "multipart/form-data")
        return "";
    std::string boundary;
    ForEachParameter(contentType, [&](const std::string& name, const std::string& value) {
        if (name == "boundary")
            boundary = value;
    });
    // RFC 2046: 1 to 70 characters.
    return boundary.size() <= 70 ? boundary : "";
}

std::string SplitMultipart(std::string_view body, const std::string& boundary,
                           const std::function<bool(const TFormPart&)>& onPart)
{
    if (boundary.empty())
        return "no boundary";
    // A body that starts with the boundary needs no line break before it; every later delimiter
    // must follow CRLF, so boundary text in the middle of a line does not split a part.
    const std::string dash = "--" + boundary;
    const std::string delimiter = "\r\n" + dash;
    // The first delimiter may open the body, or follow a preamble.
    size_t at;
    if (body.substr(0, dash.size()) == dash) {
        at = dash.size();
    } else {
        at = body.find(delimiter);
        if (at == std::string_view::npos)
            return "no boundary in the body";
        at += delimiter.size();
    }
    for (;;) {
        // "--" right after a delimiter closes the body; any epilogue after it is not read.
        if (body.substr(at, 2) == "--")
            return "";
        // Transport padding, then the line's end.
        while (at < body.size() && (body[at] == ' ' || body[at] == '\t'))
            ++at;
        if (body.substr(at, 2) != "\r\n")
            return "the body is cut off or a boundary line is malformed";
        at += 2;
        TFormPart part;
        bool disposition = false;
        // Header lines up to an empty one.
        for (;;) {
            const size_t eol = body.find("\r\n", at);
            if (eol == std::string_view::npos)
                return "the body is cut off in a part's header";
            const std::string_view line = body.substr(at, eol - at);
            at = eol + 2;
            if (line.empty())
                break;
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                return "a part's header line has no ':'";
            // Headers other than Content-Disposition are skipped, but each still needs a ':'.
            if (Lower(Trim(line.substr(0, colon))) != "content-disposition")
                continue;
            const std::string_view value = Trim(line.substr(colon + 1));
            if (Lower(Trim(value.substr(0, value.find(';')))) != "form-data")
                return "a part is not form-data";
            disposition = true;
            // A filename parameter marks the part as a file even when its value is empty.
            ForEachParameter(value, [&](const std::string& name, const std::string& v) {
                if (name == "name") {
                    part.name = v;
                } else if (name == "filename") {
                    part.filename = v;
                    part.isFile = true;
                }
            });
        }
        if (!disposition)
            return "a part has no Content-Disposition";
        // The content ends just before the CRLF that opens the next delimiter, so that CRLF is not
        // part of it.
        const size_t end = body.find(delimiter, at);
        if (end == std::string_view::npos)
            return "the body is cut off in a part";
        part.content = body.substr(at, end - at);
        // Returning false from onPart ends the walk as a success, and later parts are not checked.
        if (!onPart(part))
            return "";
        at = end + delimiter.size();
    }
}

}  // namespace zandrel::serve
