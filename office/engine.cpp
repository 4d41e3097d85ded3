#include "office/engine_uno.h"
#include "office/inputs.h"
#include "office/options.h"

#include <com/sun/star/document/XDocumentProperties.hpp>
#include <com/sun/star/document/XDocumentPropertiesSupplier.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameReplace.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/io/IOException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XFlushable.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionPassword.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>
#include <rtl/bootstrap.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace office {

using namespace pdf;

using namespace com::sun::star;

#ifndef ZANDREL_LO_PROGRAM_DIR
#define ZANDREL_LO_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

namespace {
std::atomic<const volatile std::sig_atomic_t*> stopFlag {nullptr};
}  // namespace

void SetEngineStopFlag(const volatile std::sig_atomic_t* flag)
{
    stopFlag = flag;
}

bool EngineStopRequested()
{
    const volatile std::sig_atomic_t* flag = stopFlag;
    return flag && *flag != 0;
}

std::string DefaultProgramDir()
{
    return ZANDREL_LO_PROGRAM_DIR;
}

const char* EngineProfileMarker()
{
    return "zandrel-office-";
}

const char* EngineOwnerLockName()
{
    return "owner.lock";
}

std::string ToUtf8(const rtl::OUString& s)
{
    rtl::OString o = rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8);
    return std::string(o.getStr(), static_cast<size_t>(o.getLength()));
}

rtl::OUString FromUtf8(const std::string& s)
{
    return rtl::OUString(s.data(), static_cast<sal_Int32>(s.size()), RTL_TEXTENCODING_UTF8);
}

std::string FileUrl(const std::string& path)
{
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char buf[4096];
        if (!getcwd(buf, sizeof buf))
            throw Error("cannot read the current folder");
        abs = std::string(buf) + "/" + path;
    }
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : abs) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

namespace {

// The local UNO environment exists once per process and lives to its end:
// tearing it down while bridge threads may still run is not safe.
uno::Reference<uno::XComponentContext> LocalContext(const std::string& programDir)
{
    static std::mutex m;
    static uno::Reference<uno::XComponentContext>* local = nullptr;
    std::lock_guard<std::mutex> lock(m);
    if (!local) {
        // The bridge writes to the engine's pipe; when the engine dies that
        // must fail the call, not end our process.
        signal(SIGPIPE, SIG_IGN);
        // Without the fundamental settings only the basic types are known
        // and the client crashes on the first office type it meets.
        rtl::Bootstrap::set(rtl::OUString("URE_BOOTSTRAP"),
                            FromUtf8("vnd.sun.star.pathname:" + programDir + "/fundamentalrc"));
        try {
            auto ctx = cppu::defaultBootstrap_InitialComponentContext(FromUtf8(FileUrl(programDir + "/unorc")));
            local = new uno::Reference<uno::XComponentContext>(ctx);
        } catch (const uno::Exception& e) {
            throw Error("cannot prepare the connection to the office engine: " + ToUtf8(e.Message));
        }
    }
    return *local;
}

std::mutex profilesMutex;
std::set<std::string> profiles;

void RegisterProfile(const std::string& dir, bool add)
{
    std::lock_guard<std::mutex> lock(profilesMutex);
    if (add)
        profiles.insert(dir);
    else
        profiles.erase(dir);
}

std::string NewPipeName()
{
    static std::atomic<int> counter {0};
    std::random_device rd;
    char buf[96];
    std::snprintf(buf, sizeof buf, "zandrel_%d_%d_%08x", static_cast<int>(getpid()), counter++,
                  static_cast<unsigned>(rd()));
    return buf;
}


// The prepared profile belongs to one LibreOffice: another build (an update)
// gets a folder of its own. The last part says what a prepared profile
// holds: one made before the engine's version was recorded in it is made
// again.
std::string ProfileKey(const std::string& programDir)
{
    struct stat st {};
    if (stat((programDir + "/soffice.bin").c_str(), &st) != 0 && stat((programDir + "/soffice").c_str(), &st) != 0)
        return "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%zx-%llx-%llx-2", std::hash<std::string> {}(programDir),
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtime));
    return buf;
}

// The engine draws each page into fresh bitmaps of a few megabytes, which
// glibc maps and unmaps one by one: every page paid for the kernel's page
// faults and zeroing, a sixth of a run of many documents. Kept in its heap
// instead; what the user asks for comes after, and so holds.
std::string EngineMallocTunables()
{
    std::string value = "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=134217728";
    if (const char* own = std::getenv("GLIBC_TUNABLES"); own && *own)
        value += std::string(":") + own;
    return value;
}

bool CopyFile(const std::string& from, const std::string& to)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    return close(out) == 0 && ok;
}

// Copies a profile folder; the engine's lock file stays behind.
bool CopyTree(const std::string& from, const std::string& to)
{
    if (mkdir(to.c_str(), 0700) != 0)
        return false;
    DIR* dir = opendir(from.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".lock")
            continue;
        const std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st {};
        if (lstat(src.c_str(), &st) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            ok = CopyTree(src, dst);
        } else if (S_ISREG(st.st_mode)) {
            ok = CopyFile(src, dst);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(src.c_str(), target, sizeof target - 1);
            ok = n > 0 && symlink(std::string(target, static_cast<size_t>(n)).c_str(), dst.c_str()) == 0;
        }
        if (!ok)
            break;
    }
    closedir(dir);
    return ok;
}

std::string ReadSmallFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return "";
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
}

bool CacheReady(const std::string& cache, const std::string& key)
{
    return ReadSmallFile(cache + "/ready") == key + "\n";
}

// Moved aside first, so that nobody starts copying what is being removed.
void DiscardCache(const std::string& cache)
{
    std::string aside = cache.substr(0, cache.rfind('/')) + "/.old-XXXXXX";
    if (mkdtemp(&aside[0]) && rename(cache.c_str(), aside.c_str()) == 0) {
        RemoveTree(aside);
        return;
    }
    RemoveTree(aside);
    RemoveTree(cache);
}

// Made in a folder of its own and renamed into place whole; when another
// engine got there first, its copy stands.
void SaveCache(const std::string& profile, const std::string& cache, const std::string& key)
{
    const std::string root = cache.substr(0, cache.rfind('/'));
    const std::string parent = root.substr(0, root.rfind('/'));
    mkdir(parent.c_str(), 0700);
    mkdir(root.c_str(), 0700);
    std::string tmp = root + "/.new-XXXXXX";
    if (!mkdtemp(&tmp[0]))
        return;
    bool ok = CopyTree(profile, tmp + "/profile");
    if (ok) {
        FILE* f = std::fopen((tmp + "/ready").c_str(), "wb");
        ok = f && std::fputs((key + "\n").c_str(), f) >= 0;
        if (f)
            ok = std::fclose(f) == 0 && ok;
    }
    if (!ok || rename(tmp.c_str(), cache.c_str()) != 0)
        RemoveTree(tmp);
}

}  // namespace

namespace {

// The folder of the prepared profile of the LibreOffice build with this
// key; "" without a cache folder to put it in.
std::string CacheDirOfKey(const std::string& key)
{
    std::string root;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/')
        root = xdg;
    else if (home && home[0] == '/')
        root = std::string(home) + "/.cache";
    if (root.empty() || key.empty())
        return "";
    return root + "/zandrel/engine-profile-" + key;
}

}  // namespace

std::string EngineProfileCacheDir(const std::string& programDir)
{
    return CacheDirOfKey(ProfileKey(programDir.empty() ? DefaultProgramDir() : programDir));
}

namespace {

// The engine's own process among those of its group (the sandbox and the
// starter come first): found by its name.
pid_t FindEngineProcess(pid_t group)
{
    if (group <= 1)
        return -1;
    DIR* proc = opendir("/proc");
    if (!proc)
        return -1;
    pid_t found = -1;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || getpgid(static_cast<pid_t>(pid)) != group)
            continue;
        if (ReadSmallFile(std::string("/proc/") + e->d_name + "/comm") == "soffice.bin\n") {
            found = static_cast<pid_t>(pid);
            break;
        }
    }
    closedir(proc);
    return found;
}

// CPU seconds used and address space (bytes) of a process; false when it
// is gone.
bool ReadUsage(pid_t pid, double& cpu, unsigned long long& vsize)
{
    const std::string stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    // Fields from the state on (the third): utime is the 14th, stime the
    // 15th, vsize the 23rd.
    const char* p = stat.c_str() + close + 2;
    unsigned long long fields[21] = {};
    int field = 3;
    while (*p && field <= 23) {
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        if (field >= 4)
            fields[field - 3] = std::strtoull(start, nullptr, 10);
        if (*p)
            ++p;
        ++field;
    }
    if (field <= 23)
        return false;
    cpu = static_cast<double>(fields[14 - 3] + fields[15 - 3]) / static_cast<double>(sysconf(_SC_CLK_TCK));
    vsize = fields[23 - 3];
    return true;
}

}  // namespace

std::string TOfficeEngine::Impl::VisiblePlace(const std::string& path)
{
    if (!sandboxed)
        return path;
    const std::string dir = profileDir + "/files";
    mkdir(dir.c_str(), 0700);
    const std::string own = dir + "/" + std::to_string(++copies);
    if (mkdir(own.c_str(), 0700) != 0)
        throw Error("cannot make a folder for the office engine's files: " + std::string(std::strerror(errno)));
    // The name stays: the engine detects a file's kind by it too.
    const auto slash = path.rfind('/');
    return own + "/" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string TOfficeEngine::Impl::VisibleCopy(const std::string& path)
{
    if (!sandboxed)
        return path;
    const std::string copy = VisiblePlace(path);
    const std::string own = copy.substr(0, copy.rfind('/'));
    if (!CopyFile(path, copy)) {
        const int e = errno;
        RemoveTree(own);
        throw Error("cannot read " + path + ": " + std::strerror(e));
    }
    return copy;
}

void TOfficeEngine::Impl::KeepCopy(const uno::Reference<uno::XInterface>& doc, const std::string& copy)
{
    if (sandboxed)
        inputCopies.emplace_back(doc, copy);
}

void TOfficeEngine::Impl::DropCopy(const std::string& copy)
{
    if (sandboxed)
        RemoveTree(copy.substr(0, copy.rfind('/')));
}

void TOfficeEngine::Impl::DropCopyOf(const uno::Reference<uno::XInterface>& doc)
{
    for (auto it = inputCopies.begin(); it != inputCopies.end();) {
        if (it->first == doc) {
            DropCopy(it->second);
            it = inputCopies.erase(it);
        } else {
            ++it;
        }
    }
}

void TOfficeEngine::Impl::BeginJob()
{
    double cpu = 0;
    unsigned long long vsize = 0;
    if (enginePid <= 0 || !ReadUsage(enginePid, cpu, vsize))
        return;
    // The engine lives on from job to job: each gets the whole CPU time
    // allowed, counted from its start (so not a resource limit, which
    // counts the process's life; the watchdog ends it).
    cpuAtJobStart_ = cpu;
    cpuSeen_ = cpu;
    vsizePeak_ = vsize;
    cpuEnded_ = false;
}

void TOfficeEngine::Impl::Sample()
{
    double cpu = 0;
    unsigned long long vsize = 0;
    if (enginePid <= 0 || !ReadUsage(enginePid, cpu, vsize))
        return;
    cpuSeen_ = cpu;
    if (vsize > vsizePeak_)
        vsizePeak_ = vsize;
    if (limits.cpuSeconds > 0 && cpu - cpuAtJobStart_ >= limits.cpuSeconds && !cpuEnded_) {
        cpuEnded_ = true;
        process.KillGroup();
    }
}

TOfficeEngine::Impl::TLimitReached TOfficeEngine::Impl::LimitReached()
{
    // What was last seen of it: a process killed at a limit leaves nothing
    // to ask.
    if (cpuEnded_)
        return TLimitReached::CpuTime;
    if (limits.memoryBytes > 0 && static_cast<double>(vsizePeak_) >= 0.8 * static_cast<double>(limits.memoryBytes))
        return TLimitReached::Memory;
    return TLimitReached::None;
}

TOfficeEngine::Impl::Impl() : thread_([this] { Watch(); }) {}

TOfficeEngine::Impl::~Impl()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void TOfficeEngine::Impl::Arm(double seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    fired_ = false;
    stopped_ = false;
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    cv_.notify_all();
}

void TOfficeEngine::Impl::Disarm()
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    cv_.notify_all();
}

void TOfficeEngine::Impl::Watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        if (!armed_) {
            cv_.wait(lock);
            continue;
        }
        // Woken often enough to answer a stop request at once.
        const auto tick = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        cv_.wait_until(lock, std::min(deadline_, tick));
        if (armed_)
            Sample();
        if (armed_ && EngineStopRequested()) {
            stopped_ = true;
            fired_ = true;
            armed_ = false;
            process.KillGroup();
            continue;
        }
        if (armed_ && std::chrono::steady_clock::now() >= deadline_) {
            // The blocked call fails at once when the engine's pipe closes.
            fired_ = true;
            armed_ = false;
            process.KillGroup();
        }
    }
}

TOfficeEngine::TOfficeEngine(TEngineOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>())
{
    if (options_.programDir.empty())
        options_.programDir = DefaultProgramDir();
}

TOfficeEngine::~TOfficeEngine()
{
    try {
        Stop();
    } catch (...) {
    }
}

pid_t TOfficeEngine::ProcessGroup() const
{
    return impl_->process.Pid();
}

const std::string& TOfficeEngine::ProfileDir() const
{
    return impl_->profileDir;
}

const std::string& TOfficeEngine::PipeName() const
{
    return impl_->pipeName;
}

const std::vector<std::string>& TOfficeEngine::SocketFiles() const
{
    return impl_->sockets;
}

bool TOfficeEngine::Sandboxed() const
{
    return impl_->sandboxed;
}

pid_t TOfficeEngine::EnginePid() const
{
    return impl_->enginePid;
}

bool TOfficeEngine::Alive()
{
    auto& i = *impl_;
    if (!i.desktop.is() || !i.process.Running())
        return false;
    try {
        EngineCall(*this, options_.callTimeout, "checking the connection",
                   [&] { return i.context->getServiceManager().is(); });
        return true;
    } catch (const Error&) {
        return false;
    }
}

void TOfficeEngine::EnsureRunning()
{
    lastStartMs_ = 0;
    if (EngineStopRequested())
        throw Error("Stopped before the office engine started");
    if (Alive())
        return;
    Stop();
    if (access((options_.programDir + "/soffice").c_str(), X_OK) != 0)
        throw Error("The office engine could not be started: no LibreOffice in " + options_.programDir);
    auto started = std::chrono::steady_clock::now();
    const std::string key = ProfileKey(options_.programDir);
    const std::string cache = CacheDirOfKey(key);
    bool fromCache = false;
    try {
        fromCache = StartEngine(cache, key, started);
    } catch (const Error&) {
        // A prepared profile the engine cannot start from is made again.
        if (cache.empty() || EngineStopRequested() || !CacheReady(cache, key))
            throw;
        DiscardCache(cache);
        started = std::chrono::steady_clock::now();
        StartEngine(cache, key, started);
    }
    if (!fromCache && !cache.empty()) {
        try {
            RecordEngineVersion();
            SaveCache(impl_->profileDir + "/profile", cache, key);
        } catch (...) {
            // Only the next start is slower.
        }
    }
    lastStartMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// What the engine may do with a document of a stranger: nothing that
// reaches outside it. Macros and event scripts never run; links (pictures
// and objects linked by path or address, linked sections and included
// files, DDE and OLE links, a spreadsheet's external data) are never
// updated, so that what the document stored for them is shown; formulas
// are not recalculated on load (a web service formula would fetch);
// linked content from documents outside the trusted places (all of them)
// is blocked. Set before any document is opened, on every start, and kept
// in the prepared profile too.
void TOfficeEngine::ApplySecuritySettings()
{
    struct TSetting {
        const char* node;
        const char* name;
        uno::Any value;
    };
    const TSetting settings[] = {
        {"/org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", uno::Any(sal_Int32(3))},
        {"/org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", uno::Any(true)},
        {"/org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", uno::Any(true)},
        // Writer: 0 never, 1 on request, 2 always.
        {"/org.openoffice.Office.Writer/Content/Update", "Link", uno::Any(sal_Int32(0))},
        // Calc: 0 always, 1 never, 2 on request.
        {"/org.openoffice.Office.Calc/Content/Update", "Link", uno::Any(sal_Int32(1))},
        // 0 always, 1 never, 2 on request.
        {"/org.openoffice.Office.Calc/Formula/Load", "OOXMLRecalcMode", uno::Any(sal_Int32(1))},
        {"/org.openoffice.Office.Calc/Formula/Load", "ODFRecalcMode", uno::Any(sal_Int32(1))},
        // Some import filters fetch what a document names on their own
        // (a Word file's linked picture, an HTML page's style sheet): every
        // address goes through a proxy whose name never resolves, so that
        // nothing is fetched even where no sandbox stops it.
        {"/org.openoffice.Inet/Settings", "ooInetProxyType", uno::Any(sal_Int32(1))},
        {"/org.openoffice.Inet/Settings", "ooInetNoProxy", uno::Any(rtl::OUString())},
        {"/org.openoffice.Inet/Settings", "ooInetHTTPProxyName", uno::Any(rtl::OUString("nowhere.invalid"))},
        {"/org.openoffice.Inet/Settings", "ooInetHTTPProxyPort", uno::Any(sal_Int32(9))},
        {"/org.openoffice.Inet/Settings", "ooInetHTTPSProxyName", uno::Any(rtl::OUString("nowhere.invalid"))},
        {"/org.openoffice.Inet/Settings", "ooInetHTTPSProxyPort", uno::Any(sal_Int32(9))},
        {"/org.openoffice.Inet/Settings", "ooInetFTPProxyName", uno::Any(rtl::OUString("nowhere.invalid"))},
        {"/org.openoffice.Inet/Settings", "ooInetFTPProxyPort", uno::Any(sal_Int32(9))},
    };
    auto& i = *impl_;
    EngineCall(*this, options_.callTimeout, "setting up the engine", [&] {
        auto provider = configuration::theDefaultProvider::get(i.context);
        std::string node;
        uno::Reference<uno::XInterface> access;
        auto commit = [&] {
            if (access.is())
                uno::Reference<util::XChangesBatch>(access, uno::UNO_QUERY_THROW)->commitChanges();
        };
        for (const auto& s : settings) {
            if (node != s.node) {
                commit();
                node = s.node;
                uno::Sequence<uno::Any> args(1);
                args.getArray()[0] <<= Prop("nodepath", uno::Any(rtl::OUString::createFromAscii(s.node)));
                access = provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess",
                                                               args);
            }
            uno::Reference<container::XNameReplace>(access, uno::UNO_QUERY_THROW)
                ->replaceByName(rtl::OUString::createFromAscii(s.name), s.value);
        }
        commit();
        return true;
    });
}

// Headless, the engine never records in its profile that it has run its
// version, so each start from that profile runs the graphics self-tests a
// new version gets (three seconds here, most of a start). Recorded as a
// first run would, before the profile is kept for the next starts.
void TOfficeEngine::RecordEngineVersion()
{
    auto& i = *impl_;
    EngineCall(*this, options_.callTimeout, "recording the engine's version", [&] {
        auto provider = configuration::theDefaultProvider::get(i.context);
        uno::Sequence<uno::Any> args(1);
        args.getArray()[0] <<= Prop("nodepath", uno::Any(rtl::OUString("/org.openoffice.Setup/Product")));
        auto access = provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess", args);
        uno::Reference<container::XNameAccess> values(access, uno::UNO_QUERY_THROW);
        rtl::OUString version;
        values->getByName("ooSetupVersion") >>= version;
        if (version.isEmpty())
            return false;
        uno::Reference<container::XNameReplace>(access, uno::UNO_QUERY_THROW)
            ->replaceByName("ooSetupLastVersion", uno::Any(version));
        uno::Reference<util::XChangesBatch>(access, uno::UNO_QUERY_THROW)->commitChanges();
        // Written to the profile's files now, not when the engine ends.
        uno::Reference<util::XFlushable>(provider, uno::UNO_QUERY_THROW)->flush();
        return true;
    });
}

bool TOfficeEngine::StartEngine(const std::string& cache, const std::string& key,
                                std::chrono::steady_clock::time_point started)
{
    auto& i = *impl_;
    auto local = LocalContext(options_.programDir);

    i.profileDir = MakePrivateTempDir(EngineProfileMarker());
    bool fromCache = false;
    if (!cache.empty()) {
        if (CacheReady(cache, key))
            fromCache = CopyTree(cache + "/profile", i.profileDir + "/profile");
        else if (access(cache.c_str(), F_OK) == 0)
            DiscardCache(cache);
        if (!fromCache)
            RemoveTree(i.profileDir + "/profile");
    }
    RegisterProfile(i.profileDir, true);
    // Close-on-exec: the engine and other children must not hold it for us.
    i.ownerLock = open((i.profileDir + "/" + EngineOwnerLockName()).c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (i.ownerLock >= 0)
        flock(i.ownerLock, LOCK_EX);
    i.pipeName = NewPipeName();
    i.sockets.clear();
    // The engine's own temporary files go into its private folder, so that
    // they go with it on every path.
    const std::string engineTmp = i.profileDir + "/tmp";
    mkdir(engineTmp.c_str(), 0700);
    std::vector<std::string> argv {
        options_.programDir + "/soffice",
        "--headless",
        "--invisible",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "-env:UserInstallation=" + FileUrl(i.profileDir + "/profile"),
        "--accept=pipe,name=" + i.pipeName + ";urp;StarOffice.ComponentContext",
    };
    i.sandboxed = options_.sandbox && SandboxInUse();
    if (options_.sandbox)
        WarnWhenUnsandboxed();
    i.limits = options_.limits;
    i.enginePid = -1;
    i.pipeLink.clear();
    i.inputCopies.clear();
    std::vector<std::string> env {"TMPDIR=" + engineTmp, EngineMallocTunables()};
    if (i.sandboxed) {
        // Its home is its folder: whatever it caches or looks for there.
        env.push_back("HOME=" + i.profileDir);
        argv = SandboxCommand(i.profileDir, options_.programDir, argv);
    } else if (const char* home = std::getenv("HOME")) {
        env.push_back(std::string("HOME=") + home);
    }
    std::vector<TGuardedProcess::TLimit> limits;
    if (options_.limits.memoryBytes > 0)
        limits.push_back({RLIMIT_AS, static_cast<rlim_t>(options_.limits.memoryBytes)});
    if (options_.limits.fileBytes > 0)
        limits.push_back({RLIMIT_FSIZE, static_cast<rlim_t>(options_.limits.fileBytes)});
    i.process.SetLimits(limits);
    i.process.SetEnvironmentOnly(true);
    try {
        i.process.Start(argv, i.profileDir, EngineEnvironment(env));
        // The engine's pipes are sockets in the system's temporary folder
        // whatever TMPDIR says; a killed engine leaves them behind. The one
        // we name is known now, the others once the engine listens. In the
        // sandbox they are in its own /tmp, its folder's tmp: ours is a
        // link there, where the connection looks for it.
        const std::string pipeFile =
            std::string(access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp") + "/OSL_PIPE_" +
            std::to_string(static_cast<long>(getuid())) + "_" + i.pipeName;
        i.sockets.push_back(pipeFile);
        i.process.AddCleanupFile(pipeFile);
        auto resolver = bridge::UnoUrlResolver::create(local);
        rtl::OUString url = FromUtf8("uno:pipe,name=" + i.pipeName + ";urp;StarOffice.ComponentContext");
        auto until = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options_.startTimeout));
        for (;;) {
            if (!i.process.Running())
                throw Error("The office engine could not be started (is LibreOffice installed in " +
                            options_.programDir + "?)");
            if (i.sandboxed && i.pipeLink.empty()) {
                // Named with the user's number when the engine can look it
                // up, without it when not.
                for (const std::string& inside :
                     {engineTmp + "/OSL_PIPE_" + std::to_string(static_cast<long>(getuid())) + "_" + i.pipeName,
                      engineTmp + "/OSL_PIPE_" + i.pipeName}) {
                    if (access(inside.c_str(), F_OK) != 0)
                        continue;
                    if (symlink(inside.c_str(), pipeFile.c_str()) != 0)
                        throw Error("The office engine's pipe cannot be linked to " + pipeFile + ": " +
                                    std::strerror(errno));
                    i.pipeLink = pipeFile;
                    break;
                }
            }
            auto iface = EngineCall(*this, options_.callTimeout, "connecting", [&] {
                try {
                    return resolver->resolve(url);
                } catch (const connection::NoConnectException&) {
                    return uno::Reference<uno::XInterface>();  // not listening yet
                }
            });
            if (iface.is()) {
                i.context.set(iface, uno::UNO_QUERY_THROW);
                break;
            }
            if (EngineStopRequested())
                throw Error("Stopped while the office engine was starting");
            if (std::chrono::steady_clock::now() >= until)
                throw Error("The office engine did not answer within " + std::to_string(int(options_.startTimeout)) +
                            " seconds of its start");
            usleep(20000);
        }
        i.desktop = EngineCall(*this, options_.callTimeout, "starting", [&] { return frame::Desktop::create(i.context); });
        ApplySecuritySettings();
        i.enginePid = FindEngineProcess(i.process.Pid());
        // Counted in the sandbox's own user namespace, so only its own
        // processes and threads count (outside one it would count all of
        // the user's).
        if (i.sandboxed && i.enginePid > 0 && options_.limits.processes > 0) {
            const rlimit r {options_.limits.processes, options_.limits.processes};
            prlimit(i.enginePid, RLIMIT_NPROC, &r, nullptr);
        }
        // In the sandbox its pipes are in its own /tmp (our link aside),
        // in another network namespace than ours: found by their names.
        if (i.sandboxed) {
            if (DIR* dir = opendir(engineTmp.c_str())) {
                while (dirent* e = readdir(dir))
                    if (std::strncmp(e->d_name, "OSL_PIPE_", 9) == 0)
                        i.sockets.push_back(engineTmp + "/" + e->d_name);
                closedir(dir);
            }
        }
        for (const auto& path : ListeningSocketsOfGroup(i.process.Pid())) {
            if (path.find("/OSL_PIPE_") == std::string::npos)
                continue;
            if (std::find(i.sockets.begin(), i.sockets.end(), path) == i.sockets.end())
                i.sockets.push_back(path);
            i.process.AddCleanupFile(path);
        }
    } catch (...) {
        Kill();
        Stop();
        throw;
    }
    return fromCache;
}

void TOfficeEngine::Kill()
{
    impl_->process.KillGroup();
}

void TOfficeEngine::Stop()
{
    auto& i = *impl_;
    if (i.desktop.is() && i.process.Running()) {
        try {
            EngineCall(*this, options_.stopGrace, "closing", [&] { return i.desktop->terminate(); });
        } catch (...) {
            // It is killed below.
        }
    }
    // Released while the bridge may already be gone; that is harmless.
    try {
        i.desktop.clear();
        i.context.clear();
    } catch (...) {
    }
    i.process.Stop(options_.stopGrace);
    if (!i.profileDir.empty()) {
        RemoveTree(i.profileDir);
        RegisterProfile(i.profileDir, false);
        i.profileDir.clear();
    }
    if (i.ownerLock >= 0) {
        close(i.ownerLock);
        i.ownerLock = -1;
    }
}

std::vector<std::string> OwnProfileDirs()
{
    std::lock_guard<std::mutex> lock(profilesMutex);
    return {profiles.begin(), profiles.end()};
}

namespace {
TOfficeEngine* sharedEngine = nullptr;
std::mutex sharedMutex;
}  // namespace

TOfficeEngine& SharedEngine()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    if (!sharedEngine)
        sharedEngine = new TOfficeEngine();
    return *sharedEngine;
}

void ShutdownSharedEngine()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    delete sharedEngine;
    sharedEngine = nullptr;
}

beans::PropertyValue Prop(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

uno::Sequence<beans::PropertyValue> Props(const std::vector<beans::PropertyValue>& v)
{
    return uno::Sequence<beans::PropertyValue>(v.data(), static_cast<sal_Int32>(v.size()));
}

std::string DetectFileType(TOfficeEngine& engine, const rtl::OUString& url, const std::string& noun)
{
    auto& e = engine.impl();
    return EngineCall(engine, engine.Options().callTimeout, "examining the " + noun, [&] {
        auto detection = uno::Reference<document::XTypeDetection>(
            e.context->getServiceManager()->createInstanceWithContext("com.sun.star.document.TypeDetection", e.context),
            uno::UNO_QUERY_THROW);
        uno::Sequence<beans::PropertyValue> descriptor = Props({Prop("URL", uno::Any(url))});
        return ToUtf8(detection->queryTypeByDescriptor(descriptor, true));
    });
}

bool IsPlainTextType(const std::string& type)
{
    return type.empty() || type == "generic_Text" || type == "writer_Text" || type == "writer_Text_encoded";
}

namespace {

// Answers the engine's questions during a load: a password request gets the
// password we were given, once; everything else is refused, as nobody is
// there to answer. Remembers that a password was asked for.
class TLoadQuestions : public cppu::WeakImplHelper1<task::XInteractionHandler> {
public:
    explicit TLoadQuestions(std::string password) : password_(std::move(password)) {}

    void SAL_CALL handle(const uno::Reference<task::XInteractionRequest>& request) override
    {
        if (!request.is())
            return;
        const uno::Any what = request->getRequest();
        task::PasswordRequest passwordRequest;
        const bool isPassword = what >>= passwordRequest;
        uno::Reference<task::XInteractionAbort> abort;
        uno::Reference<task::XInteractionPassword> answer;
        for (const auto& c : request->getContinuations()) {
            if (!abort.is())
                abort.set(c, uno::UNO_QUERY);
            if (!answer.is())
                answer.set(c, uno::UNO_QUERY);
        }
        if (isPassword) {
            passwordAsked = true;
            if (!password_.empty() && !tried_ && answer.is()) {
                tried_ = true;
                answer->setPassword(FromUtf8(password_));
                answer->select();
                return;
            }
        }
        if (abort.is())
            abort->select();
    }

    std::atomic<bool> passwordAsked {false};

private:
    std::string password_;
    bool tried_ = false;
};

}  // namespace

namespace {

// Whether a file is a compound file whose directory names the streams an
// encrypted Office file has (a protected PowerPoint's "EncryptedSummary",
// a protected OOXML package's "EncryptedPackage"): the engine cannot
// open some of them and says nothing of a password. Directory entries are
// 128 bytes each, their names in UTF-16 at their start.
bool IsEncryptedCompoundFile(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string bytes;
    char buf[65536];
    size_t n;
    while (bytes.size() < (64u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    if (bytes.compare(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
        return false;
    for (const char* name : {"EncryptedSummary", "EncryptedPackage"}) {
        std::string wide;
        for (const char* c = name; *c; ++c)
            wide += std::string(1, *c) + '\0';
        for (size_t at = bytes.find(wide); at != std::string::npos; at = bytes.find(wide, at + 1))
            if (at % 128 == 0)
                return true;
    }
    return false;
}

}  // namespace

uno::Reference<lang::XComponent> LoadHiddenReadOnly(TOfficeEngine& engine, const rtl::OUString& url,
                                                    const std::string& path, const std::string& noun,
                                                    const std::string& password)
{
    auto& e = engine.impl();
    rtl::Reference<TLoadQuestions> questions(new TLoadQuestions(password));
    uno::Reference<lang::XComponent> doc =
        EngineCall(engine, engine.Options().loadTimeout, "opening the " + noun, [&] {
            uno::Reference<frame::XComponentLoader> loader(e.desktop, uno::UNO_QUERY_THROW);
            std::vector<beans::PropertyValue> args = {
                Prop("Hidden", uno::Any(true)),
                Prop("ReadOnly", uno::Any(true)),
                Prop("MacroExecutionMode", uno::Any(sal_Int16(0))),  // never run macros
                Prop("UpdateDocMode", uno::Any(sal_Int16(0))),       // never update links
                Prop("InteractionHandler", uno::Any(uno::Reference<task::XInteractionHandler>(questions.get()))),
            };
            try {
                return loader->loadComponentFromURL(url, "_blank", 0, Props(args));
            } catch (const lang::IllegalArgumentException&) {
                return uno::Reference<lang::XComponent>();
            } catch (const io::IOException&) {
                return uno::Reference<lang::XComponent>();
            }
        });
    // An engine at its memory limit fails its allocations, and the load
    // with them: that is the reason to give, not a damaged file.
    // It is ended too: what it holds now is not given to the next job.
    if (!doc.is() && e.LimitReached() == TOfficeEngine::Impl::TLimitReached::Memory) {
        engine.Kill();
        ThrowEngineEnded(e, "opening the " + noun);
    }
    if (!doc.is() && (questions->passwordAsked || IsEncryptedCompoundFile(path)))
        throw TPasswordNeeded(password.empty() ? "The " + noun + " is protected by a password: " + path
                                               : "The password does not open the " + noun + ": " + path);
    if (!doc.is())
        throw Error("The " + noun + " could not be opened (damaged or of an unknown kind): " + path);
    return doc;
}

uno::Reference<lang::XComponent> OpenInput(TOfficeEngine& engine, const std::string& path, TOfficeInput kind,
                                           const std::string& notKind, bool* text, const std::string& password)
{
    const std::string noun = kind == TOfficeInput::Document ? "document" : "presentation";
    const bool isText = CheckOfficeInput(path, kind) == TInputBytes::Text;
    if (text)
        *text = isText;
    engine.EnsureRunning();
    auto& e = engine.impl();
    e.BeginJob();
    // In the sandbox the engine sees a copy in its own folder, and nothing
    // beside it.
    const std::string visible = e.VisibleCopy(path);
    struct Dropper {
        TOfficeEngine::Impl& e;
        std::string copy;
        ~Dropper()
        {
            if (!copy.empty())
                e.DropCopy(copy);
        }
    } dropper {e, visible};
    const rtl::OUString url = FromUtf8(FileUrl(visible));
    // Known before loading: the text filter would take any bytes and lay
    // them out, slowly, as a long document. It is only for files whose
    // bytes are text (plain text or HTML saved under a word processor's
    // name, which it opens as a word processor does).
    if (!isText && IsPlainTextType(DetectFileType(engine, url, noun)))
        throw Error(notKind + path);
    auto doc = LoadHiddenReadOnly(engine, url, path, noun, password);
    e.KeepCopy(doc, visible);
    dropper.copy.clear();
    return doc;
}

std::string InputTitle(TOfficeEngine& engine, const uno::Reference<lang::XComponent>& doc)
{
    return EngineCall(engine, engine.Options().callTimeout, "reading the title", [&] {
        uno::Reference<document::XDocumentPropertiesSupplier> supplier(doc, uno::UNO_QUERY);
        if (!supplier.is())
            return std::string();
        uno::Reference<document::XDocumentProperties> properties = supplier->getDocumentProperties();
        return properties.is() ? ToUtf8(properties->getTitle()) : std::string();
    });
}

void CloseInput(TOfficeEngine& engine, const uno::Reference<lang::XComponent>& doc, const std::string& noun)
{
    if (!doc.is())
        return;
    try {
        EngineCall(engine, engine.Options().callTimeout, "closing the " + noun, [&] {
            uno::Reference<util::XCloseable> closeable(doc, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                doc->dispose();
        });
    } catch (...) {
        // A dead engine has closed everything already.
    }
    engine.impl().DropCopyOf(doc);
}

}  // namespace office
