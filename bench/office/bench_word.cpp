// Word conversion speed side by side with LibreOffice's own command:
//   bench_word DOC...   (each document converted cold, then with a running
//   engine, then by `soffice --headless --convert-to pdf` with pages 1-10).
#include "office/assembly.h"
#include "office/engine.h"
#include "office/process.h"
#include "office/progress.h"

#include <QGuiApplication>

#include "bench/office/timing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using benchoffice::Now;
using benchoffice::RunProgram;



}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::string tmp = office::MakePrivateTempDir("zandrel-bench-");
    std::printf("%-40s %10s %10s %10s %8s %8s\n", "document", "cold s", "warm s", "soffice s", "cold/lo", "warm/lo");
    for (int i = 1; i < argc; ++i) {
        std::string doc = argv[i];
        office::TNoProgress progress;
        double cold, warm;
        {
            office::TOfficeEngine engine;
            double t0 = Now();
            office::ConvertWordDocument(doc, tmp + "/cold.pdf", progress, false, &engine);
            cold = Now() - t0;
            t0 = Now();
            office::ConvertWordDocument(doc, tmp + "/warm.pdf", progress, false, &engine);
            warm = Now() - t0;
        }
        std::string profile = office::MakePrivateTempDir("zandrel-bench-lo-");
        double t0 = Now();
        RunProgram({office::DefaultProgramDir() + "/soffice", "-env:UserInstallation=file://" + profile, "--headless",
                    "--convert-to",
                    "pdf:writer_pdf_Export:{\"PageRange\":{\"type\":\"string\",\"value\":\"1-10\"}}", "--outdir", tmp,
                    doc});
        double lo = Now() - t0;
        office::RemoveTree(profile);
        std::printf("%-40s %10.2f %10.2f %10.2f %8.2f %8.2f  (%.0f ms/page warm)\n",
                    doc.substr(doc.rfind('/') + 1).c_str(), cold, warm, lo, cold / lo, warm / lo, warm * 100);
    }
    office::RemoveTree(tmp);
    return 0;
}
