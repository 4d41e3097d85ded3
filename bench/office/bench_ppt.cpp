// Presentation conversion speed side by side with LibreOffice's own command:
//   bench_ppt [PRESENTATION...]
// Without arguments a 10-slide and a 30-slide presentation are made first.
// Each is converted with 1 and 9 slides per page, cold (a new engine) and
// with a running engine, and by `soffice --headless --convert-to pdf` with
// slides 1-10.
#include "office/engine.h"
#include "office/ppt.h"
#include "office/process.h"
#include "office/progress.h"
#include "office/word.h"

#include <QGuiApplication>

#include "bench/office/timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using benchoffice::Now;
using benchoffice::RunProgram;



// Slides with a coloured panel, a title and a few lines of text each.
std::string MakePresentation(office::TOfficeEngine& engine, const std::string& dir, int slides)
{
    // The presentation is a flat OpenDocument file held in one XML string, with one 25.4-by-19.05
    // cm page layout and one solid-fill graphic style used by every slide's title panel.
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:automatic-styles>
  <style:page-layout style:name="PM"><style:page-layout-properties fo:page-width="25.4cm" fo:page-height="19.05cm"/></style:page-layout>
  <style:style style:name="f" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#3060a0"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="D" style:page-layout-name="PM"/></office:master-styles>
 <office:body><office:presentation>
)";
    // Each slide gets a filled rectangle holding "Slide i" and a text box of six lines, so the
    // amount of text grows linearly with the slide count.
    for (int i = 1; i <= slides; ++i) {
        xml += "<draw:page draw:master-page-name=\"D\">";
        xml += "<draw:rect draw:style-name=\"f\" svg:x=\"1cm\" svg:y=\"1cm\" svg:width=\"23.4cm\" svg:height=\"3cm\">"
               "<text:p>Slide " + std::to_string(i) + "</text:p></draw:rect>";
        xml += "<draw:frame svg:x=\"2cm\" svg:y=\"5cm\" svg:width=\"21cm\" svg:height=\"12cm\"><draw:text-box>";
        for (int k = 0; k < 6; ++k)
            xml += "<text:p>Point " + std::to_string(k + 1) + ": the quick brown fox jumps over the lazy dog</text:p>";
        xml += "</draw:text-box></draw:frame></draw:page>\n";
    }
    xml += "</office:presentation></office:body></office:document>\n";
    std::string src = dir + "/slides" + std::to_string(slides) + ".fodp";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine reads it.
    std::ofstream(src) << xml;
    std::string out = dir + "/slides" + std::to_string(slides) + ".ppt";
    // The engine stores the flat file in the binary PowerPoint 97 format, and the source is
    // removed once the .ppt exists.
    office::StoreDocumentAs(engine, src, out, "MS PowerPoint 97");
    std::remove(src.c_str());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    // The overwrite flag is 1 here, so Qt is forced offscreen even if the user set another
    // platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::string tmp = office::MakePrivateTempDir("zandrel-bench-");
    std::vector<std::string> inputs(argv + 1, argv + argc);
    // With no arguments, one engine makes both the 10-slide and the 30-slide files in the private
    // temp folder.
    if (inputs.empty()) {
        office::TOfficeEngine maker;
        inputs = {MakePresentation(maker, tmp, 10), MakePresentation(maker, tmp, 30)};
    }
    std::printf("%-28s %3s %8s %8s %10s %8s %8s\n", "presentation", "N", "cold s", "warm s", "soffice s", "cold/lo",
                "warm/lo");
    for (const std::string& in : inputs) {
        // A fresh user profile for each input makes every soffice run start from scratch. Its
        // measured time includes that startup as well as the export of slides 1 to 10.
        std::string profile = office::MakePrivateTempDir("zandrel-bench-lo-");
        double t0 = Now();
        RunProgram({office::DefaultProgramDir() + "/soffice", "-env:UserInstallation=file://" + profile, "--headless",
                    "--convert-to",
                    "pdf:impress_pdf_Export:{\"PageRange\":{\"type\":\"string\",\"value\":\"1-10\"}}", "--outdir",
                    tmp, in});
        double lo = Now() - t0;
        office::RemoveTree(profile);
        // The values 1 and 9 are the slides per page passed to ConvertPresentation.
        for (int n : {1, 9}) {
            office::TNoProgress progress;
            double cold, warm;
            // Each layout gets a new engine: the first conversion pays for starting it, and the
            // second reuses it for the warm time.
            office::TOfficeEngine engine;
            t0 = Now();
            office::ConvertPresentation(in, tmp + "/cold.pdf", n, progress, false, &engine);
            cold = Now() - t0;
            t0 = Now();
            office::ConvertPresentation(in, tmp + "/warm.pdf", n, progress, false, &engine);
            warm = Now() - t0;
            std::remove((tmp + "/cold.pdf").c_str());
            std::remove((tmp + "/warm.pdf").c_str());
            // For a name with no slash, rfind returns npos and npos + 1 wraps to 0, so the whole
            // path is printed. Ratios above 1 mean slower than soffice.
            std::printf("%-28s %3d %8.2f %8.2f %10.2f %8.2f %8.2f\n", in.substr(in.rfind('/') + 1).c_str(), n, cold,
                        warm, lo, cold / lo, warm / lo);
        }
    }
    // Removing the temp folder also removes the made presentations and soffice's PDFs.
    office::RemoveTree(tmp);
    return 0;
}
