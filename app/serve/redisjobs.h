// Jobs shared by every instance through Redis: each job is a hash holding
// its options, inputs and, once converted, its result; a stream with one
// consumer group hands the jobs out. An instance that dies leaves its jobs
// pending in the group, and another claims them once their lease has run
// out; while converting, an instance renews the lease of its jobs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/serve/pool.h"

struct redisContext;
struct redisReply;

namespace zandrel::serve {

// Redis cannot be reached, or answered with an error.
struct TRedisDown : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// redis://[:PASSWORD@]HOST[:PORT][/DB] or unix:///PATH[?db=DB].
struct TRedisAddress {
    std::string host;
    int port = 6379;
    std::string socket;
    std::string password;
    int db = 0;
};
// "" or what is wrong.
std::string ParseRedisUrl(const std::string& url, TRedisAddress& address);

// One connection, made again when it breaks.
class TRedisConnection {
public:
    explicit TRedisConnection(TRedisAddress address) : address_(std::move(address)) {}
    ~TRedisConnection();
    TRedisConnection(const TRedisConnection&) = delete;
    TRedisConnection& operator=(const TRedisConnection&) = delete;
    // The reply (owned by the caller through the deleter); TRedisDown when
    // there is none or it is an error.
    std::shared_ptr<redisReply> Command(const std::vector<std::string>& args);

private:
    void Connect();
    TRedisAddress address_;
    redisContext* ctx_ = nullptr;
};

struct TInput {
    std::string bytes;
    std::string extension;  // ".doc", or "" when unknown
};

struct TJobStatus {
    std::string state;  // queued, running, done, failed
    std::string error;
    int status = 0;
};

class TRedisJobs : public TTaskSource {
public:
    TRedisJobs(const TRedisAddress& address, int workers, double leaseSeconds, double keepSeconds, int queueLimit,
               std::string workRoot);
    ~TRedisJobs() override;

    // Stores the job and queues it; false when the queue is full.
    // TRedisDown when Redis is away.
    bool Submit(const std::string& id, TJobKind kind, const std::vector<std::pair<std::string, std::string>>& fields,
                const std::vector<TInput>& inputs);
    // Nothing for a job unknown or expired.
    std::optional<TJobStatus> Status(const std::string& id);
    std::optional<std::string> Result(const std::string& id);

    std::shared_ptr<TTask> Take(int worker) override;
    // Takes no more jobs; those taken and not finished stay pending for
    // another instance.
    void Stop();

private:
    std::shared_ptr<TTask> Prepare(TRedisConnection& c, const std::string& consumer, const std::string& message,
                                   const std::string& id);
    void Finish(TTask& task, const std::string& message);
    void Heartbeat();
    TRedisConnection& Connection(int worker);

    TRedisAddress address_;
    double lease_;
    double keep_;
    int queueLimit_;
    std::string workRoot_;
    std::string consumerPrefix_;
    std::mutex m_;
    std::vector<std::unique_ptr<TRedisConnection>> workers_;
    std::unique_ptr<TRedisConnection> front_;  // the HTTP handlers'
    std::mutex frontMutex_;
    std::set<std::pair<std::string, std::string>> held_;  // (consumer, message) being converted here
    std::atomic<bool> stop_ {false};
    std::atomic<bool> ending_ {false};  // the heartbeat's end
    std::thread heartbeat_;
    std::atomic<bool> groupReady_ {false};
};

}  // namespace zandrel::serve
