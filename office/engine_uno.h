// The UNO side of the office engine, for the office code only: the remote
// objects, the watchdog that guards every blocking call, and the
// translation of UNO failures into our errors.
#pragma once

#include "office/engine.h"
#include "office/inputs.h"
#include "office/process.h"
#include "pdf/core/errors.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Poppler {
class Document;
}  // namespace Poppler

namespace office {

namespace uno = com::sun::star::uno;

std::string ToUtf8(const rtl::OUString& s);
rtl::OUString FromUtf8(const std::string& s);

// file:// URL of a local path, every byte outside the unreserved set
// percent-encoded.
std::string FileUrl(const std::string& path);

// One named argument of an engine call, and a list of them.
com::sun::star::beans::PropertyValue Prop(const char* name, const uno::Any& value);
uno::Sequence<com::sun::star::beans::PropertyValue> Props(const std::vector<com::sun::star::beans::PropertyValue>& v);

// Opening an input for reading; `noun` ("document", "presentation") names it
// in the messages.
// The type the engine detects for a file, before loading it.
std::string DetectFileType(TOfficeEngine& engine, const rtl::OUString& url, const std::string& noun);
// Plain text opens as anything: random bytes become pages of garbage, so a
// file only the text filters take is not an office document.
bool IsPlainTextType(const std::string& type);
// The file loaded hidden and read-only, macros and link updates off; an
// error when the engine cannot open it.
uno::Reference<com::sun::star::lang::XComponent> LoadHiddenReadOnly(TOfficeEngine& engine, const rtl::OUString& url,
                                                                     const std::string& path, const std::string& noun,
                                                                     const std::string& password = "");
// The whole opening of an input: the file checked (text tells whether its
// bytes are text), the engine started when needed, a file of other bytes
// that only the text filters take refused with notKind + path, the file
// loaded hidden and read-only.
uno::Reference<com::sun::star::lang::XComponent> OpenInput(TOfficeEngine& engine, const std::string& path,
                                                           TOfficeInput kind, const std::string& notKind,
                                                           bool* text = nullptr, const std::string& password = "");
// The open document drawn by the engine as it prints it, as a PDF read by
// poppler: the pages in range ("" for every page, hidden slides included)
// through the export filter of its kind ("writer_pdf_Export",
// "calc_pdf_Export", "impress_pdf_Export"); nothing when the engine gave
// no readable PDF. what names the call in a failure.
std::unique_ptr<Poppler::Document> DrawnAsPdf(TOfficeEngine& engine,
                                              const uno::Reference<com::sun::star::lang::XComponent>& document,
                                              const char* filter, const rtl::OUString& range, const std::string& what);
// The title the input's document properties give; empty without one.
std::string InputTitle(TOfficeEngine& engine, const uno::Reference<com::sun::star::lang::XComponent>& doc);
// Closes an input without saving it; an engine that died has closed it
// already, so nothing is thrown.
void CloseInput(TOfficeEngine& engine, const uno::Reference<com::sun::star::lang::XComponent>& doc,
                const std::string& noun);

struct TOfficeEngine::Impl {
    Impl();
    ~Impl();

    TGuardedProcess process;
    std::string profileDir;
    int ownerLock = -1;  // see EngineOwnerLockName
    std::string pipeName;
    std::vector<std::string> sockets;
    uno::Reference<uno::XComponentContext> context;
    uno::Reference<com::sun::star::frame::XDesktop2> desktop;
    bool sandboxed = false;
    std::string pipeLink;  // ours, pointing at the pipe in the sandbox's /tmp
    pid_t enginePid = -1;
    TEngineLimits limits;
    // Copies of the inputs handed to a sandboxed engine, by document.
    std::vector<std::pair<uno::Reference<uno::XInterface>, std::string>> inputCopies;
    int copies = 0;

    // A file the engine is to read, as a path it can see: in the sandbox a
    // copy in its own folder (paired with doc by KeepCopy, or removed by
    // DropCopy), the file itself otherwise.
    std::string VisibleCopy(const std::string& path);
    void KeepCopy(const uno::Reference<uno::XInterface>& doc, const std::string& copy);
    // Where the engine is to write a file that goes to path: a new folder
    // of its own in the sandbox (removed by DropCopy), path itself outside.
    std::string VisiblePlace(const std::string& path);
    void DropCopy(const std::string& copy);
    void DropCopyOf(const uno::Reference<uno::XInterface>& doc);

    // A new job begins: the CPU-time limit counts from now.
    void BeginJob();
    // Why the engine ended, when one of its limits explains it.
    enum class TLimitReached { None, Memory, CpuTime };
    TLimitReached LimitReached();

    // The watchdog: one armed deadline at a time, since calls are made
    // from one thread.
    void Arm(double seconds);
    void Disarm();
    bool Fired() const { return fired_; }
    // True when the last call ended because a stop was asked for.
    bool Stopped() const { return stopped_; }

private:
    void Watch();
    void Sample();
    double cpuAtJobStart_ = 0;
    std::atomic<double> cpuSeen_ {0};
    std::atomic<unsigned long long> vsizePeak_ {0};
    std::atomic<bool> cpuEnded_ {false};  // the watchdog ended it for its CPU time
    std::mutex mutex_;
    std::condition_variable cv_;
    bool armed_ = false;
    bool quit_ = false;
    bool fired_ = false;
    bool stopped_ = false;
    std::chrono::steady_clock::time_point deadline_;
    std::thread thread_;
};

// The error for an engine that ended during a call: named by the limit
// that ended it, when one did.
[[noreturn]] inline void ThrowEngineEnded(TOfficeEngine::Impl& impl, const std::string& what)
{
    switch (impl.LimitReached()) {
    case TOfficeEngine::Impl::TLimitReached::Memory:
        throw TLimitExceeded("The office engine went over its memory limit (" +
                         std::to_string(impl.limits.memoryBytes >> 20) + " MB) while " + what);
    case TOfficeEngine::Impl::TLimitReached::CpuTime:
        throw TLimitExceeded("The office engine went over its CPU time limit (" +
                         std::to_string(static_cast<long long>(impl.limits.cpuSeconds)) + " seconds) while " + what);
    case TOfficeEngine::Impl::TLimitReached::None:
        break;
    }
    throw pdf::Error("The office engine ended unexpectedly while " + what);
}

// An exception the engine answered with. An allocation that failed inside
// it is its memory limit reached without killing it: the engine is ended
// (what it holds after that cannot be trusted, and the next job gets a new
// one) and the limit is named.
[[noreturn]] inline void ThrowUnoFailure(TOfficeEngine::Impl& impl, const std::string& what, const std::string& message)
{
    if (impl.limits.memoryBytes > 0 && message.find("bad_alloc") != std::string::npos) {
        impl.process.KillGroup();
        impl.process.WaitExit(5);
        throw TLimitExceeded("The office engine went over its memory limit (" +
                             std::to_string(impl.limits.memoryBytes >> 20) + " MB) while " + what);
    }
    throw pdf::Error("The office engine failed while " + what + ": " + message);
}

// Runs one blocking call to the engine under the watchdog and turns UNO
// failures into pdf::Error with a message that says what was being done.
template <class F>
auto EngineCall(TOfficeEngine& engine, double seconds, const std::string& what, F&& f) -> decltype(f())
{
    auto& impl = engine.impl();
    struct Disarmer {
        TOfficeEngine::Impl& i;
        ~Disarmer() { i.Disarm(); }
    } disarmer {impl};
    impl.Arm(seconds);
    try {
        return f();
    } catch (const com::sun::star::lang::DisposedException&) {
        if (impl.Stopped())
            throw pdf::Error("Stopped while " + what);
        if (impl.Fired())
            throw pdf::Error("The office engine did not answer while " + what + " and was stopped");
        ThrowEngineEnded(impl, what);
    } catch (const uno::RuntimeException& e) {
        if (impl.Stopped())
            throw pdf::Error("Stopped while " + what);
        if (impl.Fired())
            throw pdf::Error("The office engine did not answer while " + what + " and was stopped");
        if (!impl.process.Running())
            ThrowEngineEnded(impl, what);
        ThrowUnoFailure(impl, what, ToUtf8(e.Message));
    } catch (const uno::Exception& e) {
        ThrowUnoFailure(impl, what, ToUtf8(e.Message));
    }
}

}  // namespace office
