/*
 * Keeps conversion jobs in Redis so that several service instances share one queue. Submit stores
 * each job as a hash and adds its id to a stream in one script. Take, run by the pool's feeder,
 * first claims entries left idle past the lease, then reads new ones through a consumer group, and
 * Prepare writes the job's inputs to a private folder and builds a TTask. When a worker finishes,
 * Finish queues a TOutcome, and the writer thread records it with a second script, then
 * acknowledges and deletes the stream entry. Meanwhile the heartbeat thread pings Redis, reads its
 * bulk limit, renews the lease on each held message and removes idle consumers, with held_,
 * outcomes_ and the flags shared under m_.
 */
#include "app/serve/redisjobs.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <fstream>
#include <iostream>
#include <sstream>

#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/catalogue.h"
#include "app/serve/secret.h"
#include "pdf/core/errors.h"

namespace zandrel::serve {

namespace {

// Every instance reads this one stream through this one consumer group, so a job queued by any
// instance can be taken by any other.
const char kStream[] = "zandrel:jobs";
const char kGroup[] = "zandrel";
// Jobs wait at most this long for an instance before they are dropped.
const long kQueuedLifetime = 7 * 24 * 3600;
// An instance that took a job this many times and never finished it is
// not given it again: the document brings instances down.
const long kMaxDeliveries = 3;

// The prefix of each job's hash key; it is also passed to the finish script, which prepends it to
// an evicted id to delete that job's hash.
const char kJobPrefix[] = "zandrel:job:";

// For example, id "ab12" gives the key "zandrel:job:ab12".
std::string Key(const std::string& id)
{
    return kJobPrefix + id;
}

// Stores a job and queues it in one step: no job without its entry, no
// entry without its job, and the queue's bound checked on the way.
const char kSubmitScript[] = R"lua(
if redis.call('XLEN', KEYS[2]) >= tonumber(ARGV[1]) then return 0 end
redis.call('HSET', KEYS[1], unpack(ARGV, 4))
redis.call('EXPIRE', KEYS[1], ARGV[2])
redis.call('XADD', KEYS[2], '*', 'job', ARGV[3])
return 1
)lua";

// Records the outcome once: a job claimed by two instances is reported by
// the first to finish, and the other's result is dropped. The inputs and
// options go; the outcomes kept are bounded by age (--keep) and by their
// total bytes (--keep-max), the oldest going first.
const char kFinishScript[] = R"lua(
local s = redis.call('HGET', KEYS[1], 'status')
if (not s) or s == 'done' or s == 'failed' then return 0 end
local n = tonumber(redis.call('HGET', KEYS[1], 'nfiles') or '0')
for i = 0, n - 1 do redis.call('HDEL', KEYS[1], 'file' .. i) end
redis.call('HDEL', KEYS[1], 'opts')
redis.call('HSET', KEYS[1], 'status', ARGV[1], 'error', ARGV[2], 'code', ARGV[3], 'result', ARGV[4])
redis.call('EXPIRE', KEYS[1], ARGV[5])
-- To the microsecond: outcomes of one second still go oldest first.
local t = redis.call('TIME')
local now = tonumber(t[1]) + tonumber(t[2]) / 1000000
local size = string.len(ARGV[4]) + string.len(ARGV[2]) + 100
redis.call('ZADD', KEYS[2], now, ARGV[7])
redis.call('HSET', KEYS[3], ARGV[7], size)
local total = redis.call('INCRBY', KEYS[4], size)
while true do
  local oldest = redis.call('ZRANGE', KEYS[2], 0, 0, 'WITHSCORES')
  if #oldest == 0 then break end
  if total <= tonumber(ARGV[6]) and tonumber(oldest[2]) > now - tonumber(ARGV[5]) then break end
  local gone = oldest[1]
  redis.call('ZREM', KEYS[2], gone)
  total = redis.call('DECRBY', KEYS[4], tonumber(redis.call('HGET', KEYS[3], gone) or '0'))
  redis.call('HDEL', KEYS[3], gone)
  redis.call('DEL', ARGV[8] .. gone)
end
return 1
)lua";

// The finish script keeps these three in step: the sorted set gives eviction order, and the per-id
// sizes let the running total be lowered by exactly what each evicted outcome added.
const char kOutcomes[] = "zandrel:outcomes";          // finished jobs by time
const char kOutcomeSizes[] = "zandrel:outcome-sizes";  // their bytes
const char kOutcomeBytes[] = "zandrel:outcome-bytes";  // the sum

// The options that are sealed when stored: passwords.
bool Sensitive(const std::string& name)
{
    // Names are compared exactly; every other option is stored as it is, sealed only when the
    // service has a secret.
    return name == "password" || name == "user-password" || name == "owner-password";
}

// Each name and each value is followed by a NUL byte, so {("a","1"),("b","2")} becomes "a\0" "1\0"
// "b\0" "2\0"; DecodeFields reads the pairs back only when no name or value holds a NUL itself.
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

// Stops at the first pair lacking its closing NUL, so "a\0" "1\0" "b" yields the single pair
// ("a","1").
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

// Nil, arrays, errors and a null reply all give "", so an empty string here cannot be told from a
// missing value; callers that must tell them apart use IsNil.
std::string Str(const redisReply* r)
{
    if (r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS))
        return std::string(r->str, r->len);
    if (r && r->type == REDIS_REPLY_INTEGER)
        return std::to_string(r->integer);
    return "";
}

// A null reply counts as nil, so callers need not check for it first.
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
            // std::stoi throws when the text does not start with a number, and that becomes the
            // error message.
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
    // rfind, so the last '@' separates the credentials; anything before a ':' in them is ignored,
    // only the password is kept.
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
            // Four digits at most, so std::stoi cannot overflow.
            if (db.find_first_not_of("0123456789") != std::string::npos || db.size() > 4)
                return "--redis: the database in '" + url + "' is no number";
            a.db = std::stoi(db);
        }
    }
    size_t colon = rest.rfind(':');
    // A bracketed address such as "[::1]:6379": the host is the text inside the brackets, and the
    // port's colon is looked for only after ']', so the address's own colons are not taken for it.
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
        // At most five digits are checked before std::stoi runs, so the conversion cannot
        // overflow, and the value must lie in 1..65535.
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

// Frees any earlier context, then connects by TCP, or by the socket path when one is set, giving
// up after 2 seconds. On failure it throws TRedisDown and leaves ctx_ null, so the next Command
// connects again.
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
    // Reissued on every new connection, which starts unauthenticated and on database 0; a refusal
    // throws TRedisRefused from Command.
    if (!address_.password.empty())
        Command({"AUTH", address_.password});
    if (address_.db != 0)
        Command({"SELECT", std::to_string(address_.db)});
}

// Tries twice: a null reply means the connection failed, so the context is freed and the command
// is sent once more on a new one, and a second failure throws TRedisDown. An error reply throws
// TRedisRefused with no retry, and the returned pointer frees the reply when its last owner drops
// it.
std::shared_ptr<redisReply> TRedisConnection::Command(const std::vector<std::string>& args)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!ctx_)
            Connect();
        // Pointers with explicit lengths send binary values, such as file bytes containing NULs,
        // whole; they stay valid because args outlives the call.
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
            throw TRedisRefused("Redis refused " + args[0] + ": " + std::string(r->str, r->len));
        return r;
    }
    throw TRedisDown("Redis cannot be reached");
}

TRedisJobs::TRedisJobs(const TRedisAddress& address, double leaseSeconds, double keepSeconds, std::uint64_t keepMax,
                       int queueLimit, std::string workRoot, const TSecretBox* secret)
    : address_(address), lease_(leaseSeconds), keep_(keepSeconds), keepMax_(keepMax), queueLimit_(queueLimit),
      workRoot_(std::move(workRoot)), secret_(secret)
{
    // The consumer name joins the host name, the process id and eight digits of a fresh id, so
    // neither two instances on one host nor a restart that reuses a pid share a consumer.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    consumerPrefix_ = std::string(host) + "-" + std::to_string(getpid()) + "-" + NewId().substr(0, 8);
    consumer_ = consumerPrefix_;
    // feeder_ serves only Take on the feeder thread, and front_ serves the request handlers under
    // frontMutex_; the heartbeat and writer threads each open their own connection.
    feeder_ = std::make_unique<TRedisConnection>(address_);
    front_ = std::make_unique<TRedisConnection>(address_);
    up_ = false;
    heartbeat_ = std::thread([this] { Heartbeat(); });
    writer_ = std::thread([this] { WriteOutcomes(); });
}

TRedisJobs::~TRedisJobs()
{
    // Stop makes Take return null; the heartbeat also ends on ending_, so leases stop being
    // renewed once this returns.
    Stop();
    // The outcomes not yet written get a few seconds more; those still not
    // written then stay pending, and another instance converts them again.
    endBy_ = (TClock::now() + std::chrono::seconds(5)).time_since_epoch().count();
    ending_ = true;
    outcomesCv_.notify_all();
    if (writer_.joinable())
        writer_.join();
    if (heartbeat_.joinable())
        heartbeat_.join();
}

void TRedisJobs::Stop()
{
    stop_ = true;
}

// Creates the group from the stream's start, and the stream too when it is absent; a BUSYGROUP
// refusal means it already exists. groupReady_ skips the call after the first success.
void TRedisJobs::EnsureGroup(TRedisConnection& c)
{
    if (groupReady_)
        return;
    try {
        c.Command({"XGROUP", "CREATE", kStream, kGroup, "0", "MKSTREAM"});
    } catch (const TRedisRefused& e) {
        if (std::string(e.what()).find("BUSYGROUP") == std::string::npos)
            throw;
    }
    groupReady_ = true;
}

bool TRedisJobs::Submit(const std::string& id, TJobKind kind,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        const std::vector<TInput>& inputs)
{
    // The encoded options are sealed with the job id as the second argument, so Prepare opens them
    // with the same id; without a secret, a password option throws before anything reaches Redis.
    std::string opts = EncodeFields(fields);
    if (secret_) {
        opts = secret_->Seal(opts, id);
    } else {
        for (const auto& f : fields)
            if (Sensitive(f.first))
                throw std::invalid_argument("passwords are not stored in Redis unless the service has --secret-file");
    }
    // KEYS are the job hash and the stream; ARGV[1] is the queue bound, ARGV[2] the hash lifetime
    // (7 days, 604800 s), ARGV[3] the id put in the stream entry, and from ARGV[4] on the field
    // and value pairs for HSET. nfiles tells the finish script how many fileN fields to delete.
    std::vector<std::string> args = {"EVAL", kSubmitScript, "2", Key(id), kStream, std::to_string(queueLimit_),
                                     std::to_string(kQueuedLifetime), id, "status", "queued", "kind",
                                     JobKindName(kind), "opts", opts, "sealed", secret_ ? "1" : "0", "nfiles",
                                     std::to_string(inputs.size())};
    for (size_t i = 0; i < inputs.size(); ++i) {
        args.push_back("file" + std::to_string(i));
        args.push_back(inputs[i].bytes);
        args.push_back("ext" + std::to_string(i));
        args.push_back(inputs[i].extension);
    }
    std::lock_guard<std::mutex> lock(frontMutex_);
    EnsureGroup(*front_);
    // The script returns 0 when the stream already holds queueLimit_ entries, and then nothing is
    // stored.
    return front_->Command(args)->integer == 1;
}

std::optional<TJobStatus> TRedisJobs::Status(const std::string& id)
{
    // front_ is shared with Submit and Result, so every use holds frontMutex_.
    std::lock_guard<std::mutex> lock(frontMutex_);
    auto r = front_->Command({"HMGET", Key(id), "status", "error", "code"});
    // A nil status means no hash: never stored, expired, or evicted by the finish script.
    if (r->type != REDIS_REPLY_ARRAY || r->elements != 3 || IsNil(r->element[0]))
        return std::nullopt;
    TJobStatus s;
    s.state = Str(r->element[0]);
    s.error = Str(r->element[1]);
    const std::string code = Str(r->element[2]);
    // An empty code gives 0; atoi reads text that is not a number as 0 too.
    s.status = code.empty() ? 0 : std::atoi(code.c_str());
    return s;
}

// Null when the hash or its result field is missing; a failed job recorded by the finish script
// has an empty result.
std::optional<std::string> TRedisJobs::Result(const std::string& id)
{
    std::lock_guard<std::mutex> lock(frontMutex_);
    auto r = front_->Command({"HGET", Key(id), "result"});
    if (IsNil(r.get()))
        return std::nullopt;
    return Str(r.get());
}

std::shared_ptr<TTask> TRedisJobs::Take()
{
    // Returns null when stopping, when nothing arrives within the one-second block, or after an
    // error and a one-second pause.
    if (stop_)
        return nullptr;
    TRedisConnection& c = *feeder_;
    try {
        EnsureGroup(c);
        std::string message, id;
        // First the jobs of instances that stopped renewing their lease, a
        // step further through the pending list each time.
        auto claimed = c.Command({"XAUTOCLAIM", kStream, kGroup, consumer_,
                                  std::to_string(static_cast<long>(lease_ * 1000)), claimCursor_, "COUNT", "1"});
        // XAUTOCLAIM takes entries idle at least the lease in milliseconds (a 30 s lease gives
        // "30000"). Its reply starts with the next cursor and then the claimed entries, and the
        // cursor is kept so that each call moves further through the pending list.
        if (claimed->type == REDIS_REPLY_ARRAY && claimed->elements >= 2) {
            claimCursor_ = Str(claimed->element[0]);
            // An empty cursor restarts the scan at the beginning.
            if (claimCursor_.empty())
                claimCursor_ = "0-0";
            const redisReply* entries = claimed->element[1];
            if (entries->type == REDIS_REPLY_ARRAY && entries->elements > 0) {
                const redisReply* entry = entries->element[0];
                if (entry->type == REDIS_REPLY_ARRAY && entry->elements == 2) {
                    message = Str(entry->element[0]);
                    const redisReply* kv = entry->element[1];
                    if (kv->type == REDIS_REPLY_ARRAY && kv->elements == 2)
                        id = Str(kv->element[1]);
                }
            }
        }
        // With nothing stale, ">" reads only entries never delivered to the group, blocking up to
        // 1000 ms; this block is the wait Take's callers see.
        if (message.empty()) {
            auto r = c.Command({"XREADGROUP", "GROUP", kGroup, consumer_, "COUNT", "1", "BLOCK", "1000", "STREAMS",
                                kStream, ">"});
            if (IsNil(r.get()) || r->type != REDIS_REPLY_ARRAY || r->elements == 0)
                return nullptr;
            // The reply is [[stream, [[message id, [field, value]]]]], and the job id is the value
            // of the entry's one field.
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
        return Prepare(c, message, id);
    } catch (const TRedisDown& e) {
        if (std::string(e.what()).find("NOGROUP") != std::string::npos) {
            groupReady_ = false;
            claimCursor_ = "0-0";
        }
        // Static, so across all calls an error is printed at most once every 30 seconds; the pause
        // keeps the feeder from spinning while Redis is down.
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

std::shared_ptr<TTask> TRedisJobs::Prepare(TRedisConnection& c, const std::string& message, const std::string& id)
{
    // Acknowledges and deletes an entry that can never run, so it is not delivered again.
    auto drop = [&] {
        c.Command({"XACK", kStream, kGroup, message});
        c.Command({"XDEL", kStream, message});
        return nullptr;
    };
    // Only lower-case hexadecimal digits are accepted, so the key is always the prefix followed by
    // an id of that form.
    if (id.empty() || id.find_first_not_of("0123456789abcdef") != std::string::npos)
        return drop();
    const std::string key = Key(id);
    auto head = c.Command({"HMGET", key, "status", "kind", "opts", "nfiles", "sealed"});
    if (IsNil(head->element[0]))
        return drop();  // expired, or never stored whole
    const std::string status = Str(head->element[0]);
    if (status == "done" || status == "failed")
        return drop();
    // Counted before the options are parsed: with kMaxDeliveries 3, the fourth delivery of a job
    // fails with 400 when its options are readable.
    const long deliveries = c.Command({"HINCRBY", key, "deliveries", "1"})->integer;
    auto task = std::make_shared<TTask>();
    task->id = id;
    TJobKind kind = TJobKind::Word;
    std::string problem;
    std::optional<std::string> opts = Str(head->element[2]);
    // Sealed options need the secret; without one, or when Open fails, opts becomes empty and the
    // job fails with the first message below.
    if (Str(head->element[4]) == "1")
        opts = secret_ ? secret_->Open(*opts, id) : std::nullopt;
    if (!opts)
        problem = "this job's options cannot be read: the instances do not share one --secret-file";
    else if (!JobKindByName(Str(head->element[1]), kind))
        problem = "unknown kind of job";
    else
        problem = ParseJobOptions(kind, DecodeFields(*opts), task->job);
    if (problem.empty() && deliveries > kMaxDeliveries)
        problem = "the instances that took this file stopped while converting it";
    {
        // Recorded before either way out, so that Finish or the writer can erase it, and so that
        // the heartbeat renews the lease while the job converts.
        std::lock_guard<std::mutex> lock(m_);
        held_.insert({consumer_, message});
    }
    // Failed at once: Finish queues the 400 outcome, and the writer records it and acknowledges
    // the entry, so it is not redelivered.
    if (!problem.empty()) {
        task->state = TTaskState::tsFailed;
        task->status = 400;
        task->error = problem;
        Finish(*task, message);
        return nullptr;
    }
    // Captures the message id, so the worker's completion reaches Finish with the entry to
    // acknowledge.
    task->onFinish = [this, message](TTask& t) { Finish(t, message); };
    c.Command({"HSET", key, "status", "running"});
    const long files = std::atol(Str(head->element[3]).c_str());
    task->dir = workRoot_ + "/job-" + NewId();
    // Thrown as TRedisDown, so Take prints it and returns null.
    if (mkdir(task->dir.c_str(), 0700) != 0)
        throw TRedisDown("cannot make a working folder");
    // One HMGET per input, so each reply holds one file; the path is the task folder, "in", the
    // index and the stored extension, such as in0 followed by ".docx".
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
    // Stopped because this instance is stopping: left pending, for another
    // instance to claim.
    if (task.state == TTaskState::tsFailed && task.status == 503) {
        std::lock_guard<std::mutex> lock(m_);
        held_.erase({consumer_, message});
        return;
    }
    // Aggregate order: id, message, consumer, state, error, code and result.
    TOutcome o {task.id, message, consumer_, task.state == TTaskState::tsDone ? "done" : "failed", task.error,
                std::to_string(task.status), ""};
    if (task.state == TTaskState::tsDone) {
        std::ifstream in(task.output, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        o.result = s.str();
        // The result is bounded by the smaller of --keep-max and Redis's bulk limit read by the
        // heartbeat. For example, keepMax_ 100000000 with bulk_ 536870912 allows 100000000 bytes,
        // so a 150 MB result is recorded as a 507 failure that names --keep-max.
        const std::uint64_t most = std::min<std::uint64_t>(keepMax_, bulk_);
        if (o.result.size() > most) {
            o.state = "failed";
            o.code = "507";
            o.error = "the result (" + std::to_string(o.result.size()) + " bytes) is larger than " +
                      (keepMax_ < bulk_ ? std::string("--keep-max") : std::string("Redis")) + " allows";
            o.result.clear();
        }
    }
    // Written by a thread of its own: this is the worker's, and Redis may
    // be away.
    {
        std::lock_guard<std::mutex> lock(m_);
        outcomes_.push_back(std::move(o));
    }
    outcomesCv_.notify_all();
}

// Copies the front outcome without removing it, so an outcome that cannot be written is retried;
// it is removed only once written or given up as lost.
void TRedisJobs::WriteOutcomes()
{
    TRedisConnection c(address_);
    for (;;) {
        TOutcome o;
        {
            std::unique_lock<std::mutex> lock(m_);
            // Timed, so ending_ is seen even without a notify.
            outcomesCv_.wait_for(lock, std::chrono::seconds(1), [&] { return !outcomes_.empty() || ending_; });
            if (outcomes_.empty()) {
                if (ending_)
                    break;
                continue;
            }
            o = outcomes_.front();
        }
        bool written = false;
        try {
            // KEYS are the job hash, the outcome set, the sizes and the total; ARGV are the state,
            // error, code, result, keep seconds, keepMax, the id and the key prefix. The script
            // counts each outcome as result plus error plus 100 bytes and evicts the oldest while
            // the total exceeds keepMax or the oldest is older than keep. For example, 900 bytes
            // kept, keepMax 1000 and a 300-byte outcome give 1200, so outcomes go until the total
            // is at most 1000.
            c.Command({"EVAL", kFinishScript, "4", Key(o.id), kOutcomes, kOutcomeSizes, kOutcomeBytes, o.state,
                       o.error, o.code, o.result, std::to_string(static_cast<long>(keep_)), std::to_string(keepMax_),
                       o.id, kJobPrefix});
            // Acknowledging and deleting after the script removes the entry from the pending list;
            // when a retry runs the script on an already finished job, it returns 0 and the entry
            // is still acknowledged.
            c.Command({"XACK", kStream, kGroup, o.message});
            c.Command({"XDEL", kStream, o.message});
            written = true;
        } catch (const TRedisRefused& e) {
            // Not taken as it is (too large, most likely): the failure, once.
            std::lock_guard<std::mutex> lock(m_);
            // A refusal with no result to drop is printed and given up; one with a result is
            // retried at once as a 507 failure without the result, so the smaller write can go
            // through.
            if (o.result.empty()) {
                Say(std::cerr, std::string("the outcome of job ") + o.id + " is lost: " + e.what());
                written = true;
            } else {
                outcomes_.front().state = "failed";
                outcomes_.front().code = "507";
                outcomes_.front().error = std::string("Redis did not take the result: ") + e.what();
                outcomes_.front().result.clear();
                continue;
            }
        } catch (const TRedisDown&) {
        }
        if (written) {
            std::lock_guard<std::mutex> lock(m_);
            outcomes_.pop_front();
            held_.erase({o.consumer, o.message});
            continue;
        }
        // After TRedisDown the same outcome is retried about every second; while ending, the
        // writer stops once endBy_ has passed.
        if (ending_ && TClock::now().time_since_epoch().count() > endBy_)
            break;
        std::unique_lock<std::mutex> lock(m_);
        outcomesCv_.wait_for(lock, std::chrono::seconds(1), [&] { return ending_.load(); });
    }
}

// Uses a threshold of max(2 × lease, 2 s) in milliseconds: a 30 s lease gives 60000, a 0.5 s lease
// gives 2000. This instance's own consumer and any consumer still holding entries are kept.
void TRedisJobs::RemoveDeadConsumers(TRedisConnection& c)
{
    // Checked and removed in one step: a consumer that takes a job in
    // between keeps it.
    static const char kScript[] = R"lua(
local removed = 0
for _, info in ipairs(redis.call('XINFO', 'CONSUMERS', KEYS[1], ARGV[1])) do
  local c = {}
  for i = 1, #info, 2 do c[info[i]] = info[i + 1] end
  if c['name'] ~= ARGV[2] and tonumber(c['pending']) == 0 and tonumber(c['idle']) > tonumber(ARGV[3]) then
    redis.call('XGROUP', 'DELCONSUMER', KEYS[1], ARGV[1], c['name'])
    removed = removed + 1
  end
end
return removed
)lua";
    c.Command({"EVAL", kScript, "1", kStream, kGroup, consumer_,
               std::to_string(static_cast<long>(std::max(2 * lease_, 2.0) * 1000))});
}

void TRedisJobs::Heartbeat()
{
    TRedisConnection c(address_);
    // A third of the lease, so a 30 s lease renews every 10 s, about three times before XAUTOCLAIM
    // elsewhere could take a held entry.
    const auto period = std::chrono::milliseconds(static_cast<long>(lease_ * 1000 / 3));
    auto nextLease = TClock::now() + period;
    auto nextPing = TClock::now();
    auto nextConfig = TClock::now();
    auto nextSweep = TClock::now() + period;
    // Renewed while draining too: the jobs still converting stay ours.
    while (!ending_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = TClock::now();
        // Pings every second; while Redis is down the rest of the tick is skipped, and when it
        // comes back the bulk limit is read again at once.
        if (now >= nextPing) {
            nextPing = now + std::chrono::seconds(1);
            try {
                c.Command({"PING"});
                if (!up_)
                    nextConfig = now;
                up_ = true;
            } catch (const TRedisDown&) {
                up_ = false;
                continue;
            }
        }
        if (now >= nextConfig) {
            nextConfig = now + std::chrono::seconds(60);
            try {
                auto r = c.Command({"CONFIG", "GET", "proto-max-bulk-len"});
                if (r->type == REDIS_REPLY_ARRAY && r->elements == 2) {
                    const long long n = std::atoll(Str(r->element[1]).c_str());
                    if (n > 0)
                        bulk_ = static_cast<std::uint64_t>(n);
                }
            } catch (const TRedisDown&) {
                // CONFIG refused (renamed, or not allowed to this user): the default.
            }
        }
        if (now >= nextLease) {
            nextLease = now + period;
            // Copied under the lock, so the Redis calls below do not hold m_ while workers and the
            // writer use it.
            std::set<std::pair<std::string, std::string>> held;
            {
                std::lock_guard<std::mutex> lock(m_);
                held = held_;
            }
            // Reclaims each message with a minimum idle time of 0 for the consumer that already
            // holds it; errors are ignored and retried on the next period.
            for (const auto& [consumer, message] : held) {
                try {
                    // Claiming its own message again resets its idle time.
                    c.Command({"XCLAIM", kStream, kGroup, consumer, "0", message, "JUSTID"});
                } catch (const TRedisDown&) {
                }
            }
        }
        if (now >= nextSweep) {
            nextSweep = now + period;
            try {
                // Runs every period as well; a failure waits for the next one.
                RemoveDeadConsumers(c);
            } catch (const TRedisDown&) {
            }
        }
    }
}

}  // namespace zandrel::serve
