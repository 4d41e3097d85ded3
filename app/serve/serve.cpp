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
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/cli/jobs.h"
#include "app/core/catalogue.h"
#include "app/core/utils.h"
#include "app/serve/pool.h"
#include "app/serve/redisjobs.h"
#include "office/engine.h"
#include "office/process.h"

namespace zandrel {

namespace {

using serve::TClock;
using serve::TTask;
using serve::TTaskState;

const char kServeUsage[] =
    "Usage: zandrel serve [--listen ADDR:PORT] [--jobs N] [--queue N] [--max-upload SIZE]\n"
    "                     [--timeout SECONDS] [--keep SECONDS] [--token-file FILE]\n"
    "                     [--redis URL] [--lease SECONDS] [--recycle-after N]\n"
    "                     [--recycle-memory SIZE]\n";

// Parts of one request at most: a few pictures a page each, and options.
constexpr int kMaxParts = 200;
// An option's value is a line of text.
constexpr size_t kMaxFieldBytes = 64 * 1024;
// Read and dropped after the upload has gone over its limit.
constexpr std::uint64_t kMaxDiscard = 16u << 20;

struct TServeArgs {
    std::string host = "127.0.0.1";
    int port = 3000;
    int jobs = 0;
    int queue = 16;
    std::uint64_t maxUpload = 100ull << 20;
    double timeout = 120;
    double keep = 3600;
    double lease = 60;
    std::string tokenFile;
    std::string redis;
    serve::TRecycle recycle {200, 1ull << 30};
};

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
    std::uint64_t unit = 1;
    if (!s.empty()) {
        const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(s.back())));
        if (last == 'K' || last == 'M' || last == 'G') {
            unit = last == 'K' ? 1ull << 10 : last == 'M' ? 1ull << 20 : 1ull << 30;
            s.pop_back();
        }
    }
    auto n = ParseNumber(s, 1, 999999999);
    if (!n || static_cast<std::uint64_t>(*n) * unit > (64ull << 30))
        return std::nullopt;
    return static_cast<std::uint64_t>(*n) * unit;
}

std::string ParseServeArgs(const std::vector<std::string>& args, TServeArgs& r)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i], v;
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
            auto n = v == "0" ? std::optional<std::uint64_t>(0) : ParseSize(v);
            if (!n)
                return "--recycle-memory needs a size such as 1G (at most 64G; 0: no bound), not '" + v + "'";
            r.recycle.aboveBytes = *n;
        } else if (a == "--token-file") {
            r.tokenFile = v;
        } else if (a == "--redis") {
            r.redis = v;
        } else {
            return "unknown option '" + a + "'";
        }
    }
    if (r.jobs == 0)
        r.jobs = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    return "";
}

std::string JsonString(const std::string& s)
{
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content("{\"error\": " + JsonString(message) + "}\n", "application/json");
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b)
{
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
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::string> extensions;
    std::vector<std::string> names;  // as the client gave them, for messages only
    std::vector<std::pair<std::string, std::string>> fields;
    int status = 0;  // of the failure
    std::string error;
};

int gSignalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
}

class TService {
public:
    TService(const TServeArgs& args, std::string runDir, std::string token)
        : args_(args), runDir_(std::move(runDir)), token_(std::move(token)),
          pool_(args.jobs, args.queue, args.timeout, args.recycle, metrics_)
    {
    }

    std::string Open()
    {
        if (!args_.redis.empty()) {
            serve::TRedisAddress address;
            if (std::string problem = serve::ParseRedisUrl(args_.redis, address); !problem.empty())
                return problem;
            redis_ = std::make_unique<serve::TRedisJobs>(address, args_.jobs, args_.lease, args_.keep, args_.queue,
                                                         runDir_);
            pool_.SetSource(redis_.get());
        }
        Routes();
        // One instance per port: a second one is refused rather than given
        // half the connections.
        int listening = -1;
        server_.set_socket_options([&listening](int sock) {
            const int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            listening = sock;
        });
        // Port 0: one the system chooses, printed once listening.
        port_ = args_.port == 0 ? server_.bind_to_any_port(args_.host)
                                : (server_.bind_to_port(args_.host, args_.port) ? args_.port : -1);
        if (port_ < 0)
            return "cannot listen on " + args_.host + ":" + std::to_string(args_.port) + ": " + std::strerror(errno);
        // The library listens with a backlog of a handful: a burst of
        // clients beyond it is dropped by the system, and some of them reset.
        // Asked again, the system takes the larger one.
        if (listening >= 0)
            listen(listening, SOMAXCONN);
        return "";
    }

    int Port() const { return port_; }

    void Run(std::ostream& out)
    {
        pool_.Start();
        reaper_ = std::thread([this] { Reap(); });
        std::thread http([this] { server_.listen_after_bind(); });
        const std::string host = args_.host.find(':') != std::string::npos ? "[" + args_.host + "]" : args_.host;
        out << "zandrel serve: listening on http://" << host << ":" << port_ << "\n" << std::flush;
        // Until SIGTERM or SIGINT.
        char c = 0;
        while (read(gSignalPipe[0], &c, 1) < 0 && errno == EINTR) {
        }
        draining_ = true;
        if (redis_)
            redis_->Stop();
        pool_.Drain(TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                        std::chrono::duration<double>(args_.timeout)));
        // The answers of the requests that waited go out before the end.
        const auto until = TClock::now() + std::chrono::seconds(5);
        while (waiting_ > 0 && TClock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server_.stop();
        http.join();
        stopReaper_ = true;
        reaper_.join();
        std::lock_guard<std::mutex> lock(jobsMutex_);
        jobs_.clear();
    }

private:
    static std::string RouteOf(const httplib::Request& req)
    {
        const std::string& p = req.path;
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

    void Routes()
    {
        server_.set_read_timeout(std::min<time_t>(30, static_cast<time_t>(args_.timeout)), 0);
        server_.set_write_timeout(std::min<time_t>(30, static_cast<time_t>(args_.timeout)), 0);
        server_.set_keep_alive_timeout(5);
        server_.set_payload_max_length(static_cast<size_t>(args_.maxUpload + (1u << 20)));
        // Every waiting request holds a thread: enough for a full queue,
        // the running jobs, health checks and the clients turned away.
        const size_t threads = static_cast<size_t>(std::clamp(2 * (args_.queue + args_.jobs) + 16, 32, 512));
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            metrics_.Request(RouteOf(req), res.status);
        });
        server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "internal error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            SendError(res, 500, what);
        });
        server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                SendError(res, res.status, res.status == 404   ? "no such route"
                                           : res.status == 413 ? "the upload is larger than --max-upload allows"
                                           : res.status == 405 ? "method not allowed"
                                                               : "bad request");
        });
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (!token_.empty()) {
                const std::string auth = req.get_header_value("Authorization");
                if (auth.rfind("Bearer ", 0) != 0 || !SameSecret(auth.substr(7), token_)) {
                    res.set_header("WWW-Authenticate", "Bearer");
                    res.set_header("Connection", "close");
                    SendError(res, 401, "this service needs its token: Authorization: Bearer TOKEN");
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
            const bool ready = pool_.Ready() && !draining_;
            res.status = ready ? 200 : 503;
            res.set_content(std::string("{\"status\": \"") + (draining_ ? "stopping" : ready ? "ready" : "starting") +
                                "\", \"engines\": " + std::to_string(pool_.Workers()) + "}\n",
                            "application/json");
        });
        server_.Get("/version", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"version\": " + JsonString(ProgramVersion()) + "}\n", "application/json");
        });
        server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(metrics_.Text(pool_.QueueDepth(), pool_.Busy(), pool_.Workers(), pool_.EngineBytes()),
                            "text/plain; version=0.0.4");
        });
        server_.Post(R"(/(convert|jobs)/([a-z]+))",
                     [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                         Convert(req, res, reader, req.matches[1] == "jobs", req.matches[2]);
                     });
        server_.Get(R"(/jobs/([0-9a-f]{32}))",
                    [this](const httplib::Request& req, httplib::Response& res) { JobStatus(req.matches[1], res); });
        server_.Get(R"(/jobs/([0-9a-f]{32})/result)",
                    [this](const httplib::Request& req, httplib::Response& res) { JobResult(req.matches[1], res); });
    }

    // Reads the body into a new private folder.
    TUpload Receive(const httplib::Request& req, const httplib::ContentReader& reader)
    {
        TUpload up;
        if (!req.is_multipart_form_data()) {
            up.status = 400;
            up.error = "the body is not multipart/form-data";
            return up;
        }
        if (const std::string length = req.get_header_value("Content-Length"); !length.empty()) {
            std::uint64_t n = 0;
            try {
                n = std::stoull(length);
            } catch (const std::exception&) {
            }
            if (n > args_.maxUpload + (1u << 20)) {
                up.status = 413;
                up.error = "the upload is larger than --max-upload allows";
                return up;
            }
        }
        up.dir = runDir_ + "/req-" + serve::NewId();
        if (mkdir(up.dir.c_str(), 0700) != 0) {
            up.status = 500;
            up.error = "cannot make a working folder";
            return up;
        }
        std::FILE* file = nullptr;
        bool inField = false;
        int parts = 0;
        std::uint64_t fileBytes = 0, discarded = 0;
        const auto deadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                                  std::chrono::duration<double>(args_.timeout));
        auto fail = [&](int status, const std::string& error) {
            if (up.status == 0) {
                up.status = status;
                up.error = error;
            }
            return false;
        };
        auto closeFile = [&] {
            bool ok = true;
            if (file)
                ok = std::fclose(file) == 0;
            file = nullptr;
            return ok;
        };
        const bool ok = reader(
            [&](const httplib::MultipartFormData& part) {
                if (up.status == 413)
                    return true;
                if (!closeFile())
                    return fail(500, "cannot write the upload");
                inField = false;
                if (++parts > kMaxParts)
                    return fail(400, "too many parts (at most " + std::to_string(kMaxParts) + ")");
                if (part.name == "file") {
                    const std::string ext = SafeExtension(part.filename);
                    const std::string path = up.dir + "/in" + std::to_string(up.files.size()) + ext;
                    file = std::fopen(path.c_str(), "wbx");
                    if (!file)
                        return fail(500, "cannot write the upload");
                    up.files.push_back(path);
                    up.extensions.push_back(ext);
                    std::string shown = part.filename.substr(0, 200);
                    for (char& ch : shown)
                        if (static_cast<unsigned char>(ch) < 0x20)
                            ch = '?';
                    up.names.push_back(shown);
                } else {
                    if (part.name.empty())
                        return fail(400, "a part has no name");
                    up.fields.emplace_back(part.name, "");
                    inField = true;
                }
                return true;
            },
            [&](const char* data, size_t n) {
                if (TClock::now() > deadline)
                    return fail(408, "the upload took longer than the time allowed");
                if (up.status == 413) {
                    // The rest is read, up to a point, so that the client
                    // is there to read the answer.
                    discarded += n;
                    return discarded < kMaxDiscard;
                }
                if (file) {
                    fileBytes += n;
                    if (fileBytes > args_.maxUpload) {
                        closeFile();
                        return fail(413, "the upload is larger than --max-upload allows") || true;
                    }
                    if (std::fwrite(data, 1, n, file) != n)
                        return fail(500, "cannot write the upload");
                } else if (inField) {
                    std::string& v = up.fields.back().second;
                    if (v.size() + n > kMaxFieldBytes)
                        return fail(400, "the field '" + up.fields.back().first + "' is too long");
                    v.append(data, n);
                }
                return true;
            });
        if (!closeFile())
            fail(500, "cannot write the upload");
        if (!ok)
            fail(400, "the body is cut off or is not well-formed multipart/form-data");
        if (up.status == 0 && up.files.empty())
            fail(400, "no file: send the input in the field 'file'");
        for (const auto& [name, value] : up.fields)
            if (up.status == 0 && value.find('\0') != std::string::npos)
                fail(400, "the field '" + name + "' holds a NUL byte");
        return up;
    }

    void Convert(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader, bool async,
                 const std::string& kindName)
    {
        TJobKind kind;
        if (!JobKindByName(kindName, kind)) {
            res.set_header("Connection", "close");
            return SendError(res, 404, "no such conversion: word, ppt, pdf or picture");
        }
        if (draining_) {
            res.set_header("Connection", "close");
            res.set_header("Retry-After", "5");
            return SendError(res, 503, "the service is stopping");
        }
        ++waiting_;
        struct TCount {
            std::atomic<int>& n;
            ~TCount() { --n; }
        } count {waiting_};
        auto task = std::make_shared<TTask>();
        TUpload up = Receive(req, reader);
        task->dir = up.dir;  // removed with the task, whatever happens
        if (up.status != 0) {
            res.set_header("Connection", "close");
            return SendError(res, up.status, up.error);
        }
        if (std::string problem = ParseJobOptions(kind, up.fields, task->job); !problem.empty())
            return SendError(res, 400, problem);
        if (kind != TJobKind::Picture && up.files.size() != 1)
            return SendError(res, 400, std::string(JobKindName(kind)) + " takes one file");
        task->id = serve::NewId();
        task->inputs = up.files;
        task->names = up.names;
        task->output = up.dir + "/out.pdf";
        if (async && redis_) {
            std::vector<serve::TInput> inputs;
            for (size_t i = 0; i < up.files.size(); ++i)
                inputs.push_back({ReadWhole(up.files[i]), up.extensions[i]});
            try {
                if (!redis_->Submit(task->id, kind, up.fields, inputs)) {
                    res.set_header("Retry-After", "5");
                    return SendError(res, 503, "the queue is full");
                }
            } catch (const serve::TRedisDown& e) {
                res.set_header("Retry-After", "5");
                return SendError(res, 503, e.what());
            }
            return Accepted(res, task->id);
        }
        if (async) {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            if (!pool_.Submit(task)) {
                res.set_header("Retry-After", "5");
                return SendError(res, 503, "the queue is full");
            }
            jobs_[task->id] = task;
            return Accepted(res, task->id);
        }
        const auto deadline = TClock::now() + std::chrono::duration_cast<TClock::duration>(
                                                  std::chrono::duration<double>(args_.timeout));
        task->deadline = deadline;
        if (!pool_.Submit(task)) {
            res.set_header("Retry-After", "5");
            return SendError(res, 503, "the queue is full");
        }
        // The worker ends the task at its deadline; a little more for it to
        // say so.
        if (!task->WaitUntil(deadline + std::chrono::seconds(10))) {
            task->Cancel();
            return SendError(res, 504, "the conversion took longer than the time allowed");
        }
        if (task->state == TTaskState::tsFailed)
            return SendError(res, task->status, task->error);
        res.set_content(ReadWhole(task->output), "application/pdf");
    }

    void Accepted(httplib::Response& res, const std::string& id)
    {
        res.status = 202;
        res.set_header("Location", "/jobs/" + id);
        res.set_content("{\"id\": " + JsonString(id) + "}\n", "application/json");
    }

    static std::string StatusJson(const std::string& id, const std::string& state, const std::string& error)
    {
        std::string s = "{\"id\": " + JsonString(id) + ", \"status\": " + JsonString(state);
        s += ", \"error\": " + (error.empty() ? std::string("null") : JsonString(error));
        return s + "}\n";
    }

    void JobStatus(const std::string& id, httplib::Response& res)
    {
        if (redis_) {
            try {
                auto s = redis_->Status(id);
                if (!s)
                    return SendError(res, 404, "no such job (or it has expired)");
                return res.set_content(StatusJson(id, s->state, s->error), "application/json");
            } catch (const serve::TRedisDown& e) {
                res.set_header("Retry-After", "5");
                return SendError(res, 503, e.what());
            }
        }
        std::shared_ptr<TTask> task = Find(id);
        if (!task)
            return SendError(res, 404, "no such job (or it has expired)");
        std::lock_guard<std::mutex> lock(task->m);
        res.set_content(StatusJson(id, serve::StateName(task->state), task->error), "application/json");
    }

    void JobResult(const std::string& id, httplib::Response& res)
    {
        if (redis_) {
            try {
                auto s = redis_->Status(id);
                if (!s)
                    return SendError(res, 404, "no such job (or it has expired)");
                if (s->state == "failed")
                    return SendError(res, 409, "the job failed: " + s->error);
                if (s->state != "done")
                    return SendError(res, 409, "the job is " + s->state);
                auto pdf = redis_->Result(id);
                if (!pdf)
                    return SendError(res, 404, "no such job (or it has expired)");
                return res.set_content(*pdf, "application/pdf");
            } catch (const serve::TRedisDown& e) {
                res.set_header("Retry-After", "5");
                return SendError(res, 503, e.what());
            }
        }
        std::shared_ptr<TTask> task = Find(id);
        if (!task)
            return SendError(res, 404, "no such job (or it has expired)");
        TTaskState state;
        std::string error;
        {
            std::lock_guard<std::mutex> lock(task->m);
            state = task->state;
            error = task->error;
        }
        if (state == TTaskState::tsFailed)
            return SendError(res, 409, "the job failed: " + error);
        if (state != TTaskState::tsDone)
            return SendError(res, 409, std::string("the job is ") + serve::StateName(state));
        res.set_content(ReadWhole(task->output), "application/pdf");
    }

    std::shared_ptr<TTask> Find(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        auto it = jobs_.find(id);
        return it == jobs_.end() ? nullptr : it->second;
    }

    // Finished jobs go, with their files, once kept for --keep.
    void Reap()
    {
        while (!stopReaper_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::vector<std::shared_ptr<TTask>> expired;
            const auto now = TClock::now();
            const auto keep = std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(args_.keep));
            std::lock_guard<std::mutex> lock(jobsMutex_);
            for (auto it = jobs_.begin(); it != jobs_.end();) {
                if (it->second->Finished() && now - it->second->finishedAt > keep)
                    it = jobs_.erase(it);
                else
                    ++it;
            }
        }
    }

    TServeArgs args_;
    std::string runDir_;
    std::string token_;
    serve::TMetrics metrics_;
    serve::TPool pool_;
    std::unique_ptr<serve::TRedisJobs> redis_;
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> draining_ {false};
    std::atomic<int> waiting_ {0};
    std::mutex jobsMutex_;
    std::map<std::string, std::shared_ptr<TTask>> jobs_;
    std::thread reaper_;
    std::atomic<bool> stopReaper_ {false};
};

}  // namespace

int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    TServeArgs a;
    if (std::string problem = ParseServeArgs(args, a); !problem.empty()) {
        Say(err, problem);
        err << kServeUsage;
        return 2;
    }
    std::string token;
    if (!a.tokenFile.empty()) {
        std::ifstream in(a.tokenFile, std::ios::binary);
        if (!in) {
            Say(err, "cannot read the token file '" + a.tokenFile + "'");
            return 2;
        }
        std::getline(in, token);
        while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
            token.pop_back();
        if (token.size() < 16) {
            Say(err, "the token in '" + a.tokenFile + "' is shorter than 16 characters");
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
    setenv("TMPDIR", runFolder->Path().c_str(), 1);
    std::unique_ptr<TWorkDir> runtime;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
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
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(qargc, qargv);
    }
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
    signal(SIGPIPE, SIG_IGN);
    int rc = 0;
    {
        TService service(a, runFolder->Path(), token);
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
