// Shared fixtures of the office tests: the suite's engine and documents
// written by the engine at test time.
#pragma once

#include "office/engine.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace officetest {

// One engine for the whole suite (started on first use).
office::TOfficeEngine& Engine();
void StopEngine();

// Our processes still running with that profile folder in their command line.
int ProcessesWithProfile(const std::string& profileDir);

// Writes a flat OpenDocument text and has the engine save it in the given
// filter ("MS Word 97", "MS Word 2007 XML", "Rich Text Format", "writer8").
// The document: `pages` portrait pages of numbered list items and Chinese
// text, then (when landscapePages > 0) that many landscape pages.
void MakeDocument(const std::string& path, const std::string& filter, int pages, int landscapePages = 0);

// A flat OpenDocument text of the given page layout properties (fo:page-width
// and so on), footer content, automatic styles and body, saved by the engine
// in the given filter. masterPages: more master pages beside "Standard"
// (their page layouts go in styles).
void MakeTextDocument(const std::string& path, const std::string& filter, const std::string& pageLayout,
                      const std::string& footer, const std::string& styles, const std::string& body,
                      const std::string& masterPages = "");

// A small PNG of one colour, base64-encoded for a document's binary data.
std::string ColourPngBase64(int w, int h, unsigned rgb);

// Pages of a PDF by qpdf; -1 when qpdf cannot read it.
int PageCount(const std::string& pdf);

// A test whose working folders go to a private TMPDIR, so that any leftover
// shows; the suite's engine is started before, outside it.
class PrivateTmpTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The conversions' working folders still in the private TMPDIR.
    int WorkFolders() const;
    testsupport::TempDir tmp_;
    testsupport::TempDir out_;
    std::optional<testsupport::ScopedEnv> tmpdir_;
};

}  // namespace officetest
