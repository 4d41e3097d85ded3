/*
 * Runs the HTTP conversion service: it parses the options, reads the token and secret files, makes
 * a private run folder, starts an offscreen Qt application and a signal pipe, and then hands
 * control to TService. For a synchronous /convert request, the upload is split on the local
 * threads and queued in TPool as a TTask, and the answer goes out from the task's onFinish or from
 * a timer set ten seconds past its deadline. An asynchronous /jobs request is either kept in
 * jobs_, which Reap trims, or sent to Redis through TRedisJobs on the Redis threads. On a signal,
 * Run stops things in order: HTTP, Redis, pool, thread pools, reaper.
 */
#include "app/serve/serve.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mman.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/cli/jobs.h"
#include "app/core/catalogue.h"
#include "app/core/utils.h"
#include "office/sandbox.h"
#include "app/serve/http.h"
#include "app/serve/multipart.h"
#include "app/serve/pool.h"
#include "app/serve/redisjobs.h"
#include "app/serve/secret.h"
#include "office/engine.h"
#include "office/process.h"

namespace zandrel {

namespace {

using serve::TClock;
using serve::TTask;
using serve::TTaskState;

// Printed to err after any argument error.
const char kServeUsage[] =
    "Usage: zandrel serve [--listen ADDR:PORT] [--jobs N] [--queue N] [--max-upload SIZE]\n"
    "                     [--timeout SECONDS] [--keep SECONDS] [--token-file FILE]\n"
    "                     [--keep-max SIZE] [--redis URL] [--secret-file FILE]\n"
    "                     [--lease SECONDS] [--recycle-after N] [--recycle-memory SIZE]\n"
    "                     [--per-address N] [--no-sandbox]\n";

// Parts of one request at most: a few pictures a page each, and options.
constexpr int kMaxParts = 200;
// An option's value is a line of text.
constexpr size_t kMaxFieldBytes = 64 * 1024;
// Threads for the work a request may wait on, so that the event loop never
// does: the disk (uploads split, conversions waited for), and apart from it,
// so that a Redis that hangs holds only these, Redis.
constexpr int kLocalThreads = 8;
constexpr int kRedisThreads = 4;

struct TServeArgs {
    std::string host = "127.0.0.1";
    int port = 3000;
    // 0 means not given; ParseServeArgs replaces it from the hardware once all options are read.
    int jobs = 0;
    int queue = 16;
    std::uint64_t maxUpload = 100ull << 20;
    double timeout = 120;
    double keep = 3600;
    std::uint64_t keepMax = 1ull << 30;
    double lease = 60;
    int perAddress = 256;
    std::string tokenFile;
    std::string redis;
    std::string secretFile;
    serve::TRecycle recycle {200, 1ull << 30};
    bool sandbox = true;
};

// Only digits, at most nine of them, so std::stol cannot overflow and no sign is taken: "-1" and
// "1000000000" both give nothing, and "65536" fails when hi is 65535.
std::optional<long> ParseNumber(const std::string& s, long lo, long hi)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long v = std::stol(s);
    if (v < lo || v > hi)
        return std::nullopt;
    return v;
}

// 100M, 1G, 512K or bytes.
std::optional<std::uint64_t> ParseSize(std::string s)
{
    // The suffix works in either case: "100M" gives 100 × 2^20 = 104857600, "64G" is exactly the
    // bound and passes, "65G" fails, and "0" or a bare "M" fails because ParseNumber wants at
    // least 1.
    std::uint64_t unit = 1;
    if (!s.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
        if (last == 'K' || last == 'M' || last == 'G') {
            unit = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : 1ull << 30;
            s.pop_back();
        }
    }
    auto n = ParseNumber(s, 1, 999999999);
    // n is at most 999999999 and unit at most 2^30, so the product stays below 2^60 and cannot
    // overflow before it is compared.
    if (!n || static_cast<std::uint64_t>(*n) * unit > (64ull << 30))
        return std::nullopt;
    return static_cast<std::uint64_t>(*n) * unit;
}

std::string ParseServeArgs(const std::vector<std::string>& args, TServeArgs& r)
{
    // Takes "--opt=value" or "--opt value"; a later option overwrites an earlier one, and the
    // first problem found is returned as the message.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i], v;
        if (a == "--no-sandbox") {
            r.sandbox = false;
            continue;
        }
        // The split is at the first '=', so the value may itself hold '='.
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            v = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (a.rfind("--", 0) == 0) {
            if (i + 1 >= args.size())
                return a + " needs a value";
            v = args[++i];
        } else {
            return "serve takes no file: '" + a + "'";
        }
        if (a == "--listen") {
            // The last colon divides host from port, so "[::1]:8080" gives host "::1" once the
            // brackets are stripped; port 0 is accepted, and Run prints the port the server
            // reports.
            const size_t colon = v.rfind(':');
            if (colon == std::string::npos)
                return "--listen needs ADDR:PORT, not '" + v + "'";
            std::string host = v.substr(0, colon);
            if (host.size() > 1 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            auto port = ParseNumber(v.substr(colon + 1), 0, 65535);
            if (host.empty() || !port)
                return "--listen needs ADDR:PORT, not '" + v + "'";
            r.host = host;
            r.port = static_cast<int>(*port);
        } else if (a == "--jobs") {
            auto n = ParseNumber(v, 1, 16);
            if (!n)
                return "--jobs needs a number from 1 to 16, not '" + v + "'";
            r.jobs = static_cast<int>(*n);
        } else if (a == "--queue") {
            auto n = ParseNumber(v, 1, 100000);
            if (!n)
                return "--queue needs a number from 1 to 100000, not '" + v + "'";
            r.queue = static_cast<int>(*n);
        } else if (a == "--max-upload") {
            auto n = ParseSize(v);
            if (!n)
                return "--max-upload needs a size such as 100M (at most 64G), not '" + v + "'";
            r.maxUpload = *n;
        } else if (a == "--timeout" || a == "--keep" || a == "--lease") {
            auto n = ParseNumber(v, 1, 7 * 24 * 3600);
            if (!n)
                return a + " needs a number of seconds from 1 to 604800, not '" + v + "'";
            (a == "--timeout" ? r.timeout : a == "--keep" ? r.keep : r.lease) = static_cast<double>(*n);
        } else if (a == "--recycle-after") {
            auto n = ParseNumber(v, 0, 1000000);
            if (!n)
                return "--recycle-after needs a number from 0 to 1000000, not '" + v + "'";
            r.recycle.afterDocuments = static_cast<int>(*n);
        } else if (a == "--recycle-memory") {
            // "0" is taken apart from ParseSize, which refuses zero.
            auto n = v == "0" ? std::optional<std::uint64_t>(0) : ParseSize(v);
            if (!n)
                return "--recycle-memory needs a size such as 1G (at most 64G; 0: no bound), not '" + v + "'";
            r.recycle.aboveBytes = *n;
        } else if (a == "--keep-max") {
            auto n = ParseSize(v);
            if (!n)
                return "--keep-max needs a size such as 1G (at most 64G), not '" + v + "'";
            r.keepMax = *n;
        } else if (a == "--per-address") {
            auto n = ParseNumber(v, 1, 100000);
            if (!n)
                return "--per-address needs a number from 1 to 100000, not '" + v + "'";
            r.perAddress = static_cast<int>(*n);
        } else if (a == "--secret-file") {
            r.secretFile = v;
        } else if (a == "--token-file") {
            r.tokenFile = v;
        } else if (a == "--redis") {
            r.redis = v;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    // Checked after the loop, so a --jobs anywhere wins; hardware_concurrency may give 0, which
    // the clamp turns into 1.
    if (r.jobs == 0)
        r.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // Checked after every option is read, so the order of --secret-file and --redis does not
    // matter.
    if (!r.secretFile.empty() && r.redis.empty())
        return "--secret-file is for --redis (it seals what the instances store there)";
    return "";
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b)
{
    // A size difference alone marks them unequal, but the loop still runs over the longer text,
    // padding the shorter with zeros: "ab" against "ab\0" XORs to nothing and is still refused
    // through the first byte of diff.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

// The extension a file keeps on disk, from a short list; the request's
// name is never used otherwise.
std::string SafeExtension(const std::string& filename)
{
    // Taken from the last dot and lowercased: "Report.final.DOCX" keeps ".docx", while "a.exe" and
    // "README" keep "".
    static const char* kKnown[] = {".doc", ".docx", ".odt", ".rtf", ".xls", ".xlsx", ".ods", ".ppt", ".pptx",
                                   ".odp", ".pdf",  ".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif", ".tiff",
                                   ".webp", ".emf", ".wmf", ".txt"};
    const size_t dot = filename.rfind('.');
    if (dot == std::string::npos)
        return "";
    std::string ext = filename.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* k : kKnown)
        if (ext == k)
            return ext;
    return "";
}

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A request's body read into a private folder: the files, each under a
// name of ours, and the option fields.
struct TUpload {
    // files, extensions and names run in parallel, one entry for each file part, in the order of
    // the body.
    std::vector<std::string> files;
    std::vector<std::string> extensions;
    std::vector<std::string> names;  // as the client gave them, for messages only
    std::vector<std::pair<std::string, std::string>> fields;
    // 0 while nothing has failed; Split's fail keeps only the first failure.
    int status = 0;  // of the failure
    std::string error;
};

// The handler only writes a byte here, and Run blocks reading the other end, so the stopping is
// done outside the signal handler.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
}

// A synchronous request's tie to its task, for the client that goes away.
struct TWaiter {
    // m guards both fields. Whichever of Convert and Handle's returned function takes it first
    // decides: if gone is set first, Convert answers 499 and never submits; if task is set first,
    // the function finds it and abandons it.
    std::mutex m;
    bool gone = false;
    std::weak_ptr<TTask> task;
};

class TService : public serve::THttpHandler {
public:
    // metrics_ and runDir_ are declared before pool_ and http_, so both are built before they are
    // used here; http_ is given the member runDir_, since the parameter has already been moved
    // from.
    TService(const TServeArgs& args, std::string runDir, std::string token,
             std::optional<serve::TSecretBox> secret)
        : args_(args), runDir_(std::move(runDir)), token_(std::move(token)), secret_(std::move(secret)),
          pool_(args.jobs, args.queue, args.timeout, args.recycle, metrics_),
          http_(*this, serve::THttpLimits {10, args.timeout, 300, args.perAddress, runDir_})
    {
    }

    // "" or the problem; TRedisJobs is made and set as the pool's source before the port is
    // opened.
    std::string Open()
    {
        if (!args_.redis.empty()) {
            serve::TRedisAddress address;
            if (std::string problem = serve::ParseRedisUrl(args_.redis, address); !problem.empty())
                return problem;
            redis_ = std::make_unique<serve::TRedisJobs>(address, args_.lease, args_.keep, args_.keepMax, args_.queue,
                                                         runDir_, secret_ ? &*secret_ : nullptr);
            pool_.SetSource(redis_.get());
        }
        // One instance per port: a second one is refused rather than given
        // half the connections.
        return http_.Listen(args_.host, args_.port);
    }

    int Port() const { return http_.Port(); }

    // Blocks until SIGTERM or SIGINT, then stops requests, Redis, the pool, the thread pools and
    // the reaper, in that order.
    void Run(std::ostream& out)
    {
        pool_.Start();
        reaper_ = std::thread([this] { Reap(); });
        http_.Start();
        const std::string host = args_.host.find(':') != std::string::npos ? "[" + args_.host + "]" : args_.host;
        out << "zandrel serve: listening on http://" << host << ":" << Port() << "\n" << std::flush;
        // Until SIGTERM or SIGINT.
        char c = 0;
        // EINTR is retried; a byte, an end of file or any other error ends the wait.
        while (read(gSignalPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        // Set first, so Health answers "stopping" and any Convert still to start answers 503.
        draining_ = true;
        http_.Closing();
        if (redis_)
            redis_->Stop();
        // The pool is given until now plus --timeout to finish what it holds.
        pool_.Drain(TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                        std::chrono::duration<double>(args_.timeout)));
        // The answers of the requests that waited go out before the end.
        const auto until = TClock::now() + std::chrono::seconds(5);
        // Polls every 20 ms, for at most 5 seconds.
        while (http_.Busy() && TClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        http_.Stop();
        // stop() makes the threads leave as soon as they can, so posted work not yet begun does
        // not run; join waits for the work that is running.
        for (auto* pool : {&local_, &redisWork_}) {
            pool->stop();
            pool->join();
        }
        stopReaper_ = true;
        reaper_.join();
        // Runs after the reaper has been joined, so nothing else touches jobs_; this drops the
        // service's hold on the local jobs' tasks.
        std::lock_guard<std::mutex> lock(jobsMutex_);
        jobs_.clear();
    }

    // serve::THttpHandler

    serve::TRoute Route(const std::string& method, const std::string& path) override
    {
        // Decides before the body is read: its kind, the method it allows, and for uploads how
        // large the body may be.
        serve::TRoute r;
        r.name = RouteOf(path);
        auto takes = [&](const char* allowed, serve::TRoute::TKind kind) {
            r.kind = method == allowed ? kind : serve::TRoute::TKind::trWrongMethod;
            r.allow = allowed;
        };
        // An id is 32 lowercase hex digits; a path such as /jobs/abcdef… made only of the letters
        // a to f matches here first, since this test comes before kConvert.
        static const std::regex kJob(R"(/jobs/[0-9a-f]{32}(/result)?)");
        // Any lowercase name passes; Convert answers 404 for an unknown kind.
        static const std::regex kConvert(R"(/(convert|jobs)/[a-z]+)");
        if (path == "/health" || path == "/metrics" || path == "/version" || std::regex_match(path, kJob)) {
            takes("GET", serve::TRoute::TKind::trPlain);
        } else if (std::regex_match(path, kConvert)) {
            takes("POST", serve::TRoute::TKind::trUpload);
            // One MiB over --max-upload leaves room for the multipart headers and option fields;
            // Split checks each file part against --max-upload itself.
            r.bodyLimit = args_.maxUpload + (1u << 20);
            r.tooLarge = "the upload is larger than --max-upload allows";
            // What goes to Redis is one value there, and Redis takes values
            // up to a size of its own.
            if (redis_ && path.rfind("/jobs/", 0) == 0 && redis_->BulkLimit() < r.bodyLimit) {
                r.bodyLimit = redis_->BulkLimit();
                r.tooLarge = "the upload is larger than Redis can hold (" + std::to_string(r.bodyLimit) +
                             " bytes, its proto-max-bulk-len): send it to " + "/convert/" +
                             path.substr(6) + " instead";
            }
        }
        return r;
    }

    std::optional<serve::THttpResponse> Admit(const serve::THttpRequest& req) override
    {
        // With no token, every request is admitted.
        if (token_.empty())
            return std::nullopt;
        // "Bearer TOKEN", the scheme in any case (RFC 9110).
        const std::string auth = req.Header("authorization");
        // "Bearer abc" gives scheme "bearer" and given "abc"; a header with no blank is all scheme
        // and an empty given, which never matches a token of at least 16 characters.
        const size_t space = auth.find_first_of(" \t");
        std::string scheme = auth.substr(0, space);
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const size_t at = space == std::string::npos ? auth.size() : auth.find_first_not_of(" \t", space);
        std::string given = at == std::string::npos ? "" : auth.substr(at);
        while (!given.empty() && (given.back() == ' ' || given.back() == '\t'))
            given.pop_back();
        if (scheme == "bearer" && SameSecret(given, token_))
            return std::nullopt;
        auto r = serve::ErrorResponse(401, "this service needs its token: Authorization: Bearer TOKEN");
        r.headers.emplace_back("WWW-Authenticate", "Bearer");
        return r;
    }

    // The answer goes through reply. For a synchronous conversion the returned function marks the
    // waiter gone and abandons its task; the other routes return nullptr.
    std::function<void()> Handle(serve::THttpRequest req, serve::TReply reply) override
    {
        const std::string& p = req.path;
        if (p == "/health") {
            reply(Health());
            return nullptr;
        }
        if (p == "/version") {
            serve::THttpResponse r;
            r.body = "{\"version\": " + serve::JsonString(ProgramVersion()) + "}\n";
            reply(std::move(r));
            return nullptr;
        }
        if (p == "/metrics") {
            serve::THttpResponse r;
            r.contentType = "text/plain; version=0.0.4";
            r.body = metrics_.Text(pool_.QueueDepth(), pool_.Busy(), pool_.Workers(), pool_.EngineBytes());
            reply(std::move(r));
            return nullptr;
        }
        // Route lets GET through only for the three paths above and the job paths, so here p is
        // "/jobs/" followed by a 32-digit id: "/jobs/<id>/result" is 45 characters, more than 38.
        if (req.method == "GET") {
            const std::string id = p.substr(6, 32);
            const bool result = p.size() > 6 + 32;
            // With Redis, lookups run on its own threads, so a Redis that hangs holds only those.
            boost::asio::post(redis_ ? redisWork_ : local_, [this, id, result, reply] {
                reply(result ? JobResult(id) : JobStatus(id));
            });
            return nullptr;
        }
        const bool async = p.rfind("/jobs/", 0) == 0;
        // The text after the second slash: "/convert/word" gives "word".
        const std::string kind = p.substr(p.find('/', 1) + 1);
        auto waiter = std::make_shared<TWaiter>();
        // The request goes into a shared pointer, so that the posted handler can be copied without
        // copying the request.
        auto request = std::make_shared<serve::THttpRequest>(std::move(req));
        boost::asio::post(local_,
                          [this, request, reply, async, kind, waiter] { Convert(*request, reply, async, kind, waiter); });
        if (async)
            return nullptr;
        return [this, waiter] {
            std::shared_ptr<TTask> task;
            {
                std::lock_guard<std::mutex> lock(waiter->m);
                waiter->gone = true;
                task = waiter->task.lock();
            }
            if (task)
                Abandon(task);
        };
    }

    void Answered(const std::string& route, int status) override { metrics_.Request(route, status); }

private:
    // The route's label for the metrics: ids and unknown kinds fold into a few names, so
    // "/jobs/abc" is "/jobs/ID" and "/convert/xyz" is "other".
    static std::string RouteOf(const std::string& p)
    {
        for (const char* r : {"/health", "/metrics", "/version"})
            if (p == r)
                return p;
        for (const char* k : {"word", "ppt", "pdf", "picture"})
            for (const char* base : {"/convert/", "/jobs/"})
                if (p == std::string(base) + k)
                    return p;
        if (p.rfind("/jobs/", 0) == 0)
            return p.size() > 7 && p.ends_with("/result") ? "/jobs/ID/result" : "/jobs/ID";
        return "other";
    }

    // 200 while the engines can convert; Redis, when there is one, is a
    // check of its own: while it is away /convert works and /jobs does not.
    serve::THttpResponse Health()
    {
        // "starting" while the pool is not ready and the service is not draining.
        const bool ready = pool_.Ready() && !draining_;
        serve::THttpResponse r;
        r.status = ready ? 200 : 503;
        r.body = std::string("{\"status\": \"") + (draining_ ? "stopping" : ready ? "ready" : "starting") +
                 "\", \"engines\": " + std::to_string(pool_.Workers());
        if (redis_)
            r.body += std::string(", \"redis\": \"") + (redis_->Up() ? "up" : "down") + "\"";
        r.body += "}\n";
        return r;
    }

    static serve::THttpResponse Busy(int status, const std::string& message)
    {
        auto r = serve::ErrorResponse(status, message);
        r.headers.emplace_back("Retry-After", "5");
        return r;
    }

    // The client of a synchronous request went away: a queued task is
    // dropped, a running one stopped.
    void Abandon(const std::shared_ptr<TTask>& task)
    {
        // Withdraw succeeding means the task was still queued: it is failed with 499 here, and its
        // onFinish is called so the waiting reply still goes out. Otherwise the running task is
        // asked to stop.
        task->abandoned = true;
        if (pool_.Withdraw(task)) {
            task->cancel = true;
            {
                std::lock_guard<std::mutex> lock(task->m);
                task->state = TTaskState::tsFailed;
                task->status = 499;
                task->error = "the client went away";
            }
            if (task->onFinish)
                task->onFinish(*task);
            return;
        }
        task->Cancel();
    }

    // The body's parts: files written each under a name of ours beside the
    // body, which then goes; the option fields kept.
    TUpload Split(const serve::THttpRequest& req)
    {
        // Each failure keeps the first status and message and returns false to the splitter.
        TUpload up;
        auto fail = [&](int status, const std::string& error) {
            if (up.status == 0) {
                up.status = status;
                up.error = error;
            }
            return false;
        };
        const std::string boundary = serve::MultipartBoundary(req.Header("content-type"));
        if (boundary.empty()) {
            fail(400, "the body is not multipart/form-data");
            return up;
        }
        // A body of zero bytes is refused here, before mmap, which takes no zero length.
        if (req.bodyFile.empty() || req.bodyBytes == 0) {
            fail(400, "no file: send the input in the field 'file'");
            return up;
        }
        const int fd = open(req.bodyFile.c_str(), O_RDONLY | O_CLOEXEC);
        // The mapping stays valid once the descriptor is closed, so it is closed at once.
        void* map = fd < 0 ? MAP_FAILED : mmap(nullptr, req.bodyBytes, PROT_READ, MAP_PRIVATE, fd, 0);
        if (fd >= 0)
            close(fd);
        if (map == MAP_FAILED) {
            fail(500, "cannot read the upload");
            return up;
        }
        int parts = 0;
        const std::string problem = serve::SplitMultipart(
            std::string_view(static_cast<const char*>(map), req.bodyBytes), boundary,
            [&](const serve::TFormPart& part) {
                if (++parts > kMaxParts)
                    return fail(400, "too many parts (at most " + std::to_string(kMaxParts) + ")");
                if (part.name == "file") {
                    if (part.content.size() > args_.maxUpload)
                        return fail(413, "the upload is larger than --max-upload allows");
                    const std::string ext = SafeExtension(part.filename);
                    // Files are named in0, in1 and so on after their order, plus the vetted
                    // extension; the client's name never reaches the path.
                    const std::string path = req.folder + "/in" + std::to_string(up.files.size()) + ext;
                    // The "x" flag makes fopen fail when the file already exists.
                    std::FILE* file = std::fopen(path.c_str(), "wbx");
                    const bool ok = file && std::fwrite(part.content.data(), 1, part.content.size(), file) ==
                                                part.content.size();
                    // Buffered data may only fail to reach the disk at fclose, so its result is
                    // checked as well as fwrite's.
                    if (file && std::fclose(file) != 0)
                        return fail(500, "cannot write the upload");
                    if (!ok)
                        return fail(500, "cannot write the upload");
                    up.files.push_back(path);
                    up.extensions.push_back(ext);
                    // The client's name is cut to 200 bytes and its control characters become '?',
                    // since it only appears in messages.
                    std::string shown = part.filename.substr(0, 200);
                    for (char& ch : shown)
                        if (static_cast<unsigned char>(ch) < 0x20)
                            ch = '?';
                    up.names.push_back(shown);
                    return true;
                }
                if (part.name.empty())
                    return fail(400, "a part has no name");
                if (part.content.size() > kMaxFieldBytes)
                    return fail(400, "the field '" + part.name + "' is too long");
                if (part.content.find('\0') != std::string_view::npos)
                    return fail(400, "the field '" + part.name + "' holds a NUL byte");
                up.fields.emplace_back(part.name, std::string(part.content));
                return true;
            });
        // The body is unmapped and removed whatever the outcome; the files written from it stay.
        munmap(map, req.bodyBytes);
        std::remove(req.bodyFile.c_str());
        // fail keeps the first failure, so a part's 413 wins over this parse message.
        if (!problem.empty())
            fail(400, "the body is cut off or is not well-formed multipart/form-data: " + problem);
        if (up.status == 0 && up.files.empty())
            fail(400, "no file: send the input in the field 'file'");
        return up;
    }

    void Convert(const serve::THttpRequest& req, const serve::TReply& reply, bool async, const std::string& kindName,
                 const std::shared_ptr<TWaiter>& waiter)
    {
        auto task = std::make_shared<TTask>();
        task->dir = req.folder;  // removed with the task, whatever happens
        TJobKind kind;
        // Checked before draining and before the body is split.
        if (!JobKindByName(kindName, kind))
            return reply(serve::ErrorResponse(404, "no such conversion: word, ppt, pdf or picture"));
        if (draining_) {
            auto r = Busy(503, "the service is stopping");
            r.close = true;
            return reply(std::move(r));
        }
        TUpload up = Split(req);
        if (up.status != 0)
            return reply(serve::ErrorResponse(up.status, up.error));
        if (std::string problem = ParseJobOptions(kind, up.fields, task->job); !problem.empty())
            return reply(serve::ErrorResponse(400, problem));
        // Only Picture may take several files.
        if (kind != TJobKind::Picture && up.files.size() != 1)
            return reply(serve::ErrorResponse(400, std::string(JobKindName(kind)) + " takes one file"));
        task->id = serve::NewId();
        task->inputs = up.files;
        task->names = up.names;
        task->output = req.folder + "/out.pdf";
        // For Redis the task only lends its id and folder; it never goes to the local pool. A
        // password field is refused when nothing can seal it.
        if (async && redis_) {
            for (const auto& [name, value] : up.fields)
                if (!redis_->Seals() && (name == "password" || name == "user-password" || name == "owner-password"))
                    return reply(serve::ErrorResponse(
                        400, "this service keeps no password in Redis (it has no --secret-file): send the "
                             "password to /convert/" + kindName + " instead"));
            boost::asio::post(redisWork_, [this, task, kind, up, reply] { Submit(task, kind, up, reply); });
            return;
        }
        // The task is in jobs_ before the 202 goes out, so a status request made on that answer
        // finds it.
        if (async) {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            if (!pool_.Submit(task))
                return reply(Busy(503, "the queue is full"));
            jobs_[task->id] = task;
            return reply(Accepted(task->id));
        }
        // The deadline is now plus --timeout.
        task->deadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                             std::chrono::duration<double>(args_.timeout));
        std::weak_ptr<TTask> weak = task;
        // The worker ends the task at its deadline; should it not, the
        // client still hears of it a little later.
        auto strand = boost::asio::make_strand(local_);
        // The timer and finished are only touched on the strand, which is why onFinish, run on
        // another thread, posts its change there.
        auto timer = std::make_shared<boost::asio::steady_timer>(strand);
        auto finished = std::make_shared<bool>(false);  // on the strand
        // A failure answers with its status, or 499 when none is set. A success sends the output
        // file and holds the task, so its folder lasts until the file is sent.
        task->onFinish = [reply, weak, timer, strand, finished](TTask& t) {
            boost::asio::post(strand, [timer, finished] {
                *finished = true;
                timer->cancel();
            });
            if (t.state == TTaskState::tsFailed)
                return reply(serve::ErrorResponse(t.status ? t.status : 499, t.error));
            serve::THttpResponse r;
            r.contentType = "application/pdf";
            r.file = t.output;
            r.hold = weak.lock();  // the file lives in the task's folder
            reply(std::move(r));
        };
        {
            std::lock_guard<std::mutex> lock(waiter->m);
            if (waiter->gone)
                return reply(serve::ErrorResponse(499, "the client went away"));
            waiter->task = task;
        }
        // The waiter still holds the task weakly, so a client leaving later finds it gone.
        if (!pool_.Submit(task))
            return reply(Busy(503, "the queue is full"));
        // If the task finished before this runs, no timer is set. Otherwise the timer fires ten
        // seconds past the deadline; a cancel from onFinish gives an error code and no answer,
        // while an expiry cancels the task and answers 504.
        boost::asio::post(strand, [timer, reply, weak, finished, until = task->deadline + std::chrono::seconds(10)] {
            if (*finished)
                return;
            timer->expires_at(until);
            timer->async_wait([timer, reply, weak](const boost::system::error_code& ec) {
                if (ec)
                    return;
                if (auto t = weak.lock()) {
                    t->Cancel();
                    reply(serve::ErrorResponse(504, "the conversion took longer than the time allowed"));
                }
            });
        });
    }

    // Reads every file into memory and removes it from disk, then stores the job in Redis; a full
    // queue or a Redis that is away (TRedisRefused among it) answers 503.
    void Submit(const std::shared_ptr<TTask>& task, TJobKind kind, const TUpload& up, const serve::TReply& reply)
    {
        std::vector<serve::TInput> inputs;
        for (size_t i = 0; i < up.files.size(); ++i) {
            inputs.push_back({ReadWhole(up.files[i]), up.extensions[i]});
            std::remove(up.files[i].c_str());
        }
        try {
            if (!redis_->Submit(task->id, kind, up.fields, inputs))
                return reply(Busy(503, "the queue is full"));
        } catch (const serve::TRedisDown& e) {
            return reply(Busy(503, e.what()));
        }
        reply(Accepted(task->id));
    }

    static serve::THttpResponse Accepted(const std::string& id)
    {
        serve::THttpResponse r;
        r.status = 202;
        r.headers.emplace_back("Location", "/jobs/" + id);
        r.body = "{\"id\": " + serve::JsonString(id) + "}\n";
        return r;
    }

    // An empty error is written as null.
    static std::string StatusJson(const std::string& id, const std::string& state, const std::string& error)
    {
        std::string s = "{\"id\": " + serve::JsonString(id) + ", \"status\": " + serve::JsonString(state);
        s += ", \"error\": " + (error.empty() ? std::string("null") : serve::JsonString(error));
        return s + "}\n";
    }

    // The state comes from Redis when there is one, otherwise from jobs_.
    serve::THttpResponse JobStatus(const std::string& id)
    {
        serve::THttpResponse r;
        if (redis_) {
            try {
                auto s = redis_->Status(id);
                if (!s)
                    return serve::ErrorResponse(404, "no such job (or it has expired)");
                r.body = StatusJson(id, s->state, s->error);
                return r;
            } catch (const serve::TRedisDown& e) {
                return Busy(503, e.what());
            }
        }
        std::shared_ptr<TTask> task = Find(id);
        if (!task)
            return serve::ErrorResponse(404, "no such job (or it has expired)");
        std::lock_guard<std::mutex> lock(task->m);
        r.body = StatusJson(id, serve::StateName(task->state), task->error);
        return r;
    }

    serve::THttpResponse JobResult(const std::string& id)
    {
        serve::THttpResponse r;
        r.contentType = "application/pdf";
        if (redis_) {
            try {
                auto s = redis_->Status(id);
                if (!s)
                    return serve::ErrorResponse(404, "no such job (or it has expired)");
                if (s->state == "failed")
                    return serve::ErrorResponse(409, "the job failed: " + s->error);
                if (s->state != "done")
                    return serve::ErrorResponse(409, "the job is " + s->state);
                // The result may have expired between the two calls, which gives 404.
                auto pdf = redis_->Result(id);
                if (!pdf)
                    return serve::ErrorResponse(404, "no such job (or it has expired)");
                r.body = std::move(*pdf);
                return r;
            } catch (const serve::TRedisDown& e) {
                return Busy(503, e.what());
            }
        }
        std::shared_ptr<TTask> task = Find(id);
        if (!task)
            return serve::ErrorResponse(404, "no such job (or it has expired)");
        TTaskState state;
        std::string error;
        {
            std::lock_guard<std::mutex> lock(task->m);
            state = task->state;
            error = task->error;
        }
        if (state == TTaskState::tsFailed)
            return serve::ErrorResponse(409, "the job failed: " + error);
        if (state != TTaskState::tsDone)
            return serve::ErrorResponse(409, std::string("the job is ") + serve::StateName(state));
        // The file is sent from the task's folder, and hold keeps the task alive until it is sent.
        r.file = task->output;
        r.hold = task;
        return r;
    }

    std::shared_ptr<TTask> Find(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        auto it = jobs_.find(id);
        return it == jobs_.end() ? nullptr : it->second;
    }

    // Finished jobs go, with their files, once kept for --keep, or sooner,
    // oldest first, while the results kept come to more than --keep-max.
    void Reap()
    {
        while (!stopReaper_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const auto now = TClock::now();
            const auto keep = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(args_.keep));
            std::lock_guard<std::mutex> lock(jobsMutex_);
            std::vector<std::pair<TClock::time_point, std::string>> finished;
            std::uint64_t total = 0;
            for (auto it = jobs_.begin(); it != jobs_.end();) {
                TTask& t = *it->second;
                if (!t.Finished()) {
                    ++it;
                    continue;
                }
                if (now - t.finishedAt > keep) {
                    it = jobs_.erase(it);
                    continue;
                }
                struct stat st {};
                // A job counts 100 bytes, plus its error and, when done, its output file: a 5 MiB
                // result with no error counts 5242980.
                std::uint64_t bytes = t.error.size() + 100;
                if (t.state == TTaskState::tsDone && stat(t.output.c_str(), &st) == 0)
                    bytes += static_cast<std::uint64_t>(st.st_size);
                // A result that alone exceeds --keep-max is deleted, and the job becomes failed
                // with 507; it then counts only its message.
                if (bytes > args_.keepMax) {
                    // Alone over the bound: the job stays, failed, without it.
                    std::remove(t.output.c_str());
                    std::lock_guard<std::mutex> tl(t.m);
                    t.state = TTaskState::tsFailed;
                    t.status = 507;
                    t.error = "the result (" + std::to_string(bytes) + " bytes) is larger than --keep-max allows";
                    bytes = t.error.size() + 100;
                }
                total += bytes;
                finished.emplace_back(t.finishedAt, it->first);
                ++it;
            }
            if (total <= args_.keepMax)
                continue;
            // Sorted by finish time, oldest first: with --keep-max 10 MB and two 6 MB results,
            // only the older goes.
            std::sort(finished.begin(), finished.end());
            for (const auto& [when, id] : finished) {
                if (total <= args_.keepMax)
                    break;
                TTask& t = *jobs_[id];
                struct stat st {};
                std::uint64_t bytes = t.error.size() + 100;
                if (t.state == TTaskState::tsDone && stat(t.output.c_str(), &st) == 0)
                    bytes += static_cast<std::uint64_t>(st.st_size);
                // Clamped at zero, so the total cannot wrap around below it.
                total -= std::min(total, bytes);
                jobs_.erase(id);
            }
        }
    }

    TServeArgs args_;
    std::string runDir_;
    std::string token_;
    std::optional<serve::TSecretBox> secret_;
    serve::TMetrics metrics_;
    // Declared before pool_, so it is destroyed after the pool, which is given it as its source.
    std::unique_ptr<serve::TRedisJobs> redis_;
    serve::TPool pool_;
    serve::THttpServer http_;
    // After the server: what they still hold of its connections goes first.
    boost::asio::thread_pool local_ {kLocalThreads};
    boost::asio::thread_pool redisWork_ {kRedisThreads};
    std::atomic<bool> draining_ {false};
    std::mutex jobsMutex_;
    std::map<std::string, std::shared_ptr<TTask>> jobs_;
    std::thread reaper_;
    std::atomic<bool> stopReaper_ {false};
};

}  // namespace

// Returns 2 for bad arguments or files, 1 when the host cannot run the service, otherwise the
// service's own result.
int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    TServeArgs a;
    if (std::string problem = ParseServeArgs(args, a); !problem.empty()) {
        Say(err, problem);
        err << kServeUsage;
        return 2;
    }
    // Strangers' documents are only converted in the engines' sandbox,
    // unless the one who starts the service says otherwise.
    if (!a.sandbox) {
        office::SetSandboxWanted(false);
    } else if (const office::TSandboxSupport& sandbox = office::SandboxSupport(); !sandbox.available) {
        Say(err, "the office engines cannot run in their sandbox here, so the service does not start (give "
                 "--no-sandbox to serve without it): " + sandbox.reason);
        return 1;
    }
    std::string token;
    if (!a.tokenFile.empty()) {
        std::ifstream in(a.tokenFile, std::ios::binary);
        if (!in) {
            Say(err, "cannot read the token file '" + a.tokenFile + "'");
            return 2;
        }
        std::getline(in, token);
        // Trimmed as the secret is, and then at least 16 characters.
        while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
            token.pop_back();
        if (token.size() < 16) {
            Say(err, "the token in '" + a.tokenFile + "' is shorter than 16 characters");
            return 2;
        }
    }
    std::optional<serve::TSecretBox> secret;
    if (!a.secretFile.empty()) {
        try {
            secret = serve::TSecretBox::FromFile(a.secretFile);
        } catch (const std::exception& e) {
            Say(err, e.what());
            return 2;
        }
    }
    // Uploads, results and the engines' profiles live in one private
    // folder that a guard removes should we be killed outright.
    std::optional<office::TPrivateRunFolder> runFolder;
    try {
        runFolder.emplace("zandrel-serve-", office::EngineProfileMarker());
    } catch (const std::exception& e) {
        Say(err, e.what());
        return 1;
    }
    // The temporary files of this process and of its children go into the run folder.
    setenv("TMPDIR", runFolder->Path().c_str(), 1);
    std::unique_ptr<TWorkDir> runtime;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // A TWorkDir stands in only when XDG_RUNTIME_DIR is unset or empty, and it lasts until the
    // service has ended.
    if (!xdg || !*xdg) {
        runtime = std::make_unique<TWorkDir>();
        const std::string dir = runtime->Path().substr(0, runtime->Path().size() - 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    // The marks draw text, which needs a GUI application; no display.
    static int qargc = 1;
    static char qname[] = "zandrel";
    static char* qargv[] = {qname, nullptr};
    std::unique_ptr<QGuiApplication> app;
    // Made only when no Qt application exists yet, and on the offscreen platform.
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(qargc, qargv);
    }
    // The pipe exists before the handlers are installed, so they never write to -1.
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
        Say(err, "cannot make a pipe");
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a closed socket then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    int rc = 0;
    {
        // The block ends the service before the Qt application, the runtime folder and the run
        // folder go, in that order.
        TService service(a, runFolder->Path(), token, std::move(secret));
        if (std::string problem = service.Open(); !problem.empty()) {
            Say(err, problem);
            rc = 1;
        } else {
            service.Run(out);
        }
    }
    app.reset();
    runtime.reset();
    runFolder.reset();
    return rc;
}

}  // namespace zandrel
