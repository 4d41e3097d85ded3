#include "app/serve/redisjobs.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/catalogue.h"
#include "pdf/core/errors.h"

namespace zandrel::serve {

namespace {

const char kStream[] = "zandrel:jobs";
const char kGroup[] = "zandrel";
// Jobs wait at most this long for an instance before they are dropped.
const long kQueuedLifetime = 7 * 24 * 3600;
// An instance that took a job this many times and never finished it is
// not given it again: the document brings instances down.
const long kMaxDeliveries = 3;

std::string Key(const std::string& id)
{
    return std::string("zandrel:job:") + id;
}

// Records the outcome once: a job claimed by two instances is reported by
// the first to finish, and the other's result is dropped.
const char kFinishScript[] = R"lua(
local s = redis.call('HGET', KEYS[1], 'status')
if (not s) or s == 'done' or s == 'failed' then return 0 end
local n = tonumber(redis.call('HGET', KEYS[1], 'nfiles') or '0')
for i = 0, n - 1 do redis.call('HDEL', KEYS[1], 'file' .. i) end
redis.call('HSET', KEYS[1], 'status', ARGV[1], 'error', ARGV[2], 'code', ARGV[3], 'result', ARGV[4])
redis.call('EXPIRE', KEYS[1], ARGV[5])
return 1
)lua";

std::string EncodeFields(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string s;
    for (const auto& [name, value] : fields) {
        s += name;
        s += '\0';
        s += value;
        s += '\0';
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> DecodeFields(const std::string& s)
{
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    while (at < s.size()) {
        const size_t a = s.find('\0', at);
        if (a == std::string::npos)
            break;
        const size_t b = s.find('\0', a + 1);
        if (b == std::string::npos)
            break;
        fields.emplace_back(s.substr(at, a - at), s.substr(a + 1, b - a - 1));
        at = b + 1;
    }
    return fields;
}

std::string Str(const redisReply* r)
{
    if (r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS))
        return std::string(r->str, r->len);
    if (r && r->type == REDIS_REPLY_INTEGER)
        return std::to_string(r->integer);
    return "";
}

bool IsNil(const redisReply* r)
{
    return !r || r->type == REDIS_REPLY_NIL;
}

}  // namespace

std::string ParseRedisUrl(const std::string& url, TRedisAddress& a)
{
    a = TRedisAddress();
    if (url.rfind("unix://", 0) == 0) {
        std::string rest = url.substr(7);
        if (size_t q = rest.find("?db="); q != std::string::npos) {
            try {
                a.db = std::stoi(rest.substr(q + 4));
            } catch (const std::exception&) {
                return "--redis: the database in '" + url + "' is no number";
            }
            rest = rest.substr(0, q);
        }
        if (rest.empty() || rest[0] != '/')
            return "--redis: unix:// needs an absolute socket path, not '" + url + "'";
        a.socket = rest;
        return "";
    }
    if (url.rfind("redis://", 0) != 0)
        return "--redis takes redis://HOST[:PORT][/DB] or unix:///PATH, not '" + url + "'";
    std::string rest = url.substr(8);
    if (size_t at = rest.rfind('@'); at != std::string::npos) {
        std::string user = rest.substr(0, at);
        if (size_t colon = user.find(':'); colon != std::string::npos)
            a.password = user.substr(colon + 1);
        rest = rest.substr(at + 1);
    }
    if (size_t slash = rest.find('/'); slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        rest = rest.substr(0, slash);
        if (!db.empty()) {
            if (db.find_first_not_of("0123456789") != std::string::npos || db.size() > 4)
                return "--redis: the database in '" + url + "' is no number";
            a.db = std::stoi(db);
        }
    }
    size_t colon = rest.rfind(':');
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos)
            return "--redis: no closing ] in '" + url + "'";
        a.host = rest.substr(1, close - 1);
        colon = rest.find(':', close);
    } else {
        a.host = rest.substr(0, colon);
    }
    if (colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535)
            return "--redis: the port in '" + url + "' is no port number";
        a.port = std::stoi(port);
    }
    if (a.host.empty())
        return "--redis: no host in '" + url + "'";
    return "";
}

TRedisConnection::~TRedisConnection()
{
    if (ctx_)
        redisFree(ctx_);
}

void TRedisConnection::Connect()
{
    if (ctx_)
        redisFree(ctx_);
    const timeval timeout {2, 0};
    ctx_ = address_.socket.empty() ? redisConnectWithTimeout(address_.host.c_str(), address_.port, timeout)
                                   : redisConnectUnixWithTimeout(address_.socket.c_str(), timeout);
    if (!ctx_ || ctx_->err) {
        const std::string why = ctx_ ? ctx_->errstr : "out of memory";
        if (ctx_)
            redisFree(ctx_);
        ctx_ = nullptr;
        throw TRedisDown("Redis cannot be reached: " + why);
    }
    // A reply slower than this is a Redis gone away.
    const timeval replies {10, 0};
    redisSetTimeout(ctx_, replies);
    if (!address_.password.empty())
        Command({"AUTH", address_.password});
    if (address_.db != 0)
        Command({"SELECT", std::to_string(address_.db)});
}

std::shared_ptr<redisReply> TRedisConnection::Command(const std::vector<std::string>& args)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ctx_)
            Connect();
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const auto& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        auto* reply = static_cast<redisReply*>(
            redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lengths.data()));
        if (!reply) {
            // The connection broke: once more on a new one.
            const std::string why = ctx_->errstr;
            redisFree(ctx_);
            ctx_ = nullptr;
            if (attempt == 1)
                throw TRedisDown("Redis cannot be reached: " + why);
            continue;
        }
        std::shared_ptr<redisReply> r(reply, [](redisReply* p) { freeReplyObject(p); });
        if (r->type == REDIS_REPLY_ERROR)
            throw TRedisDown("Redis refused " + args[0] + ": " + std::string(r->str, r->len));
        return r;
    }
    throw TRedisDown("Redis cannot be reached");
}

TRedisJobs::TRedisJobs(const TRedisAddress& address, int workers, double leaseSeconds, double keepSeconds,
                       int queueLimit, std::string workRoot)
    : address_(address), lease_(leaseSeconds), keep_(keepSeconds), queueLimit_(queueLimit),
      workRoot_(std::move(workRoot))
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    consumerPrefix_ = std::string(host) + "-" + std::to_string(getpid()) + "-" + NewId().substr(0, 8) + "-";
    for (int i = 0; i < workers; ++i)
        workers_.push_back(std::make_unique<TRedisConnection>(address_));
    front_ = std::make_unique<TRedisConnection>(address_);
    heartbeat_ = std::thread([this] { Heartbeat(); });
}

TRedisJobs::~TRedisJobs()
{
    Stop();
    ending_ = true;
    if (heartbeat_.joinable())
        heartbeat_.join();
}

void TRedisJobs::Stop()
{
    stop_ = true;
}

TRedisConnection& TRedisJobs::Connection(int worker)
{
    return *workers_.at(static_cast<size_t>(worker));
}

bool TRedisJobs::Submit(const std::string& id, TJobKind kind,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<TInput>& inputs)
{
    std::lock_guard<std::mutex> lock(frontMutex_);
    auto length = front_->Command({"XLEN", kStream});
    if (length->integer >= queueLimit_)
        return false;
    std::vector<std::string> args = {"HSET",  Key(id),           "status", "queued", "kind", JobKindName(kind),
                                     "opts",  EncodeFields(fields), "nfiles", std::to_string(inputs.size())};
    for (size_t i = 0; i < inputs.size(); ++i) {
        args.push_back("file" + std::to_string(i));
        args.push_back(inputs[i].bytes);
        args.push_back("ext" + std::to_string(i));
        args.push_back(inputs[i].extension);
    }
    front_->Command(args);
    front_->Command({"EXPIRE", Key(id), std::to_string(kQueuedLifetime)});
    if (!groupReady_) {
        try {
            front_->Command({"XGROUP", "CREATE", kStream, kGroup, "0", "MKSTREAM"});
        } catch (const TRedisDown& e) {
            if (std::string(e.what()).find("BUSYGROUP") == std::string::npos)
                throw;
        }
        groupReady_ = true;
    }
    front_->Command({"XADD", kStream, "*", "job", id});
    return true;
}

std::optional<TJobStatus> TRedisJobs::Status(const std::string& id)
{
    std::lock_guard<std::mutex> lock(frontMutex_);
    auto r = front_->Command({"HMGET", Key(id), "status", "error", "code"});
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || IsNil(r->element[0]))
        return std::nullopt;
    TJobStatus s;
    s.state = Str(r->element[0]);
    s.error = Str(r->element[1]);
    const std::string code = Str(r->element[2]);
    s.status = code.empty() ? 0 : std::atoi(code.c_str());
    return s;
}

std::optional<std::string> TRedisJobs::Result(const std::string& id)
{
    std::lock_guard<std::mutex> lock(frontMutex_);
    auto r = front_->Command({"HGET", Key(id), "result"});
    if (IsNil(r.get()))
        return std::nullopt;
    return Str(r.get());
}

std::shared_ptr<TTask> TRedisJobs::Take(int worker)
{
    if (stop_)
        return nullptr;
    TRedisConnection& c = Connection(worker);
    const std::string consumer = consumerPrefix_ + std::to_string(worker);
    try {
        // XREADGROUP needs the group; made once, and again when Redis lost it.
        if (!groupReady_) {
            try {
                c.Command({"XGROUP", "CREATE", kStream, kGroup, "0", "MKSTREAM"});
            } catch (const TRedisDown& e) {
                if (std::string(e.what()).find("BUSYGROUP") == std::string::npos)
                    throw;
            }
            groupReady_ = true;
        }
        std::string message, id;
        // First the jobs of instances that stopped renewing their lease.
        auto claimed = c.Command({"XAUTOCLAIM", kStream, kGroup, consumer,
                                  std::to_string(static_cast<long>(lease_ * 1000)), "0-0", "COUNT", "1"});
        if (claimed->type == REDIS_REPLY_ARRAY && claimed->elements >= 2 &&
            claimed->element[1]->type == REDIS_REPLY_ARRAY && claimed->element[1]->elements > 0) {
            const redisReply* entry = claimed->element[1]->element[0];
            if (entry->type == REDIS_REPLY_ARRAY && entry->elements == 2) {
                message = Str(entry->element[0]);
                const redisReply* kv = entry->element[1];
                if (kv->type == REDIS_REPLY_ARRAY && kv->elements == 2)
                    id = Str(kv->element[1]);
            }
        }
        if (message.empty()) {
            auto r = c.Command({"XREADGROUP", "GROUP", kGroup, consumer, "COUNT", "1", "BLOCK", "1000", "STREAMS",
                                kStream, ">"});
            if (IsNil(r.get()) || r->type != REDIS_REPLY_ARRAY || r->elements == 0)
                return nullptr;
            const redisReply* entries = r->element[0]->element[1];
            if (entries->elements == 0)
                return nullptr;
            const redisReply* entry = entries->element[0];
            message = Str(entry->element[0]);
            const redisReply* kv = entry->element[1];
            if (kv->type == REDIS_REPLY_ARRAY && kv->elements == 2)
                id = Str(kv->element[1]);
        }
        if (message.empty())
            return nullptr;
        return Prepare(c, consumer, message, id);
    } catch (const TRedisDown& e) {
        if (std::string(e.what()).find("NOGROUP") != std::string::npos)
            groupReady_ = false;
        static std::atomic<long> lastSaid {0};
        const long now = static_cast<long>(std::time(nullptr));
        if (now - lastSaid > 30) {
            lastSaid = now;
            Say(std::cerr, e.what());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return nullptr;
    }
}

std::shared_ptr<TTask> TRedisJobs::Prepare(TRedisConnection& c, const std::string& consumer, const std::string& message,
                                           const std::string& id)
{
    auto drop = [&] {
        c.Command({"XACK", kStream, kGroup, message});
        c.Command({"XDEL", kStream, message});
        return nullptr;
    };
    if (id.empty() || id.find_first_not_of("0123456789abcdef") != std::string::npos)
        return drop();
    const std::string key = Key(id);
    auto head = c.Command({"HMGET", key, "status", "kind", "opts", "nfiles"});
    if (IsNil(head->element[0]))
        return drop();  // expired, or never stored whole
    const std::string status = Str(head->element[0]);
    if (status == "done" || status == "failed")
        return drop();
    const long deliveries = c.Command({"HINCRBY", key, "deliveries", "1"})->integer;
    auto task = std::make_shared<TTask>();
    task->id = id;
    task->onFinish = [this, message, consumer](TTask& t) {
        {
            std::lock_guard<std::mutex> lock(m_);
            held_.erase({consumer, message});
        }
        Finish(t, message);
    };
    {
        std::lock_guard<std::mutex> lock(m_);
        held_.insert({consumer, message});
    }
    TJobKind kind = TJobKind::Word;
    std::string problem;
    if (!JobKindByName(Str(head->element[1]), kind))
        problem = "unknown kind of job";
    else
        problem = ParseJobOptions(kind, DecodeFields(Str(head->element[2])), task->job);
    if (problem.empty() && deliveries > kMaxDeliveries)
        problem = "the instances that took this file stopped while converting it";
    if (!problem.empty()) {
        task->state = TTaskState::tsFailed;
        task->status = 400;
        task->error = problem;
        task->onFinish(*task);
        return nullptr;
    }
    c.Command({"HSET", key, "status", "running"});
    const long files = std::atol(Str(head->element[3]).c_str());
    task->dir = workRoot_ + "/job-" + NewId();
    if (mkdir(task->dir.c_str(), 0700) != 0)
        throw TRedisDown("cannot make a working folder");
    for (long i = 0; i < files; ++i) {
        auto f = c.Command({"HMGET", key, "file" + std::to_string(i), "ext" + std::to_string(i)});
        const std::string path = task->dir + "/in" + std::to_string(i) + Str(f->element[1]);
        std::ofstream out(path, std::ios::binary);
        const std::string bytes = Str(f->element[0]);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw TRedisDown("cannot write " + path);
        task->inputs.push_back(path);
    }
    task->output = task->dir + "/out.pdf";
    return task;
}

void TRedisJobs::Finish(TTask& task, const std::string& message)
{
    std::string result;
    if (task.state == TTaskState::tsDone) {
        std::ifstream in(task.output, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        result = s.str();
    }
    // Stopped because this instance is stopping: left pending, for another
    // instance to claim.
    if (task.state == TTaskState::tsFailed && task.status == 503)
        return;
    // A connection of its own: the worker's may be broken, and this runs
    // on the worker's thread.
    TRedisConnection c(address_);
    for (int attempt = 0; attempt < 30; ++attempt) {
        try {
            c.Command({"EVAL", kFinishScript, "1", Key(task.id), task.state == TTaskState::tsDone ? "done" : "failed",
                       task.error, std::to_string(task.status), result,
                       std::to_string(static_cast<long>(keep_))});
            c.Command({"XACK", kStream, kGroup, message});
            c.Command({"XDEL", kStream, message});
            return;
        } catch (const TRedisDown& e) {
            if (stop_)
                return;  // the job stays pending: another instance converts it again
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
}

void TRedisJobs::Heartbeat()
{
    TRedisConnection c(address_);
    const auto period = std::chrono::milliseconds(static_cast<long>(lease_ * 1000 / 3));
    auto next = TClock::now() + period;
    // Renewed while draining too: the jobs still converting stay ours.
    while (!ending_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (TClock::now() < next)
            continue;
        next = TClock::now() + period;
        std::set<std::pair<std::string, std::string>> held;
        {
            std::lock_guard<std::mutex> lock(m_);
            held = held_;
        }
        for (const auto& [consumer, message] : held) {
            try {
                // Claiming its own message again resets its idle time.
                c.Command({"XCLAIM", kStream, kGroup, consumer, "0", message, "JUSTID"});
            } catch (const TRedisDown&) {
            }
        }
    }
}

}  // namespace zandrel::serve
