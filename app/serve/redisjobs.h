// Jobs shared by every instance through Redis: each job is a hash holding
// its options, inputs and, once converted, its result; a stream with one
// consumer group hands the jobs out. An instance that dies leaves its jobs
// pending in the group, and another claims them once their lease has run
// out; while converting, an instance renews the lease of its jobs, and the
// names of instances long gone are removed from the group.
//
// Nothing here runs on a worker's thread but the conversion itself: jobs
// are taken by the pool's feeder, outcomes are written by a thread of
// their own that tries again while Redis is away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
// Redis answered with an error: trying again does not help.
struct TRedisRefused : TRedisDown {
    using TRedisDown::TRedisDown;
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

class TSecretBox;

// Redis's default proto-max-bulk-len: the largest value it takes.
constexpr std::uint64_t kRedisDefaultBulk = 512ull << 20;

class TRedisJobs : public TTaskSource {
public:
    // secret seals the job's options (passwords among them) when given;
    // keepMax bounds the bytes of the outcomes kept.
    TRedisJobs(const TRedisAddress& address, double leaseSeconds, double keepSeconds, std::uint64_t keepMax,
               int queueLimit, std::string workRoot, const TSecretBox* secret);
    ~TRedisJobs() override;

    // Stores the job and queues it, at once (one script); false when the
    // queue is full. TRedisDown when Redis is away.
    bool Submit(const std::string& id, TJobKind kind, const std::vector<std::pair<std::string, std::string>>& fields,
                const std::vector<TInput>& inputs);
    // Nothing for a job unknown or expired.
    std::optional<TJobStatus> Status(const std::string& id);
    std::optional<std::string> Result(const std::string& id);

    std::shared_ptr<TTask> Take() override;
    // Takes no more jobs; those taken and not finished stay pending for
    // another instance.
    void Stop();

    // As the last check found it (once a second).
    bool Up() const { return up_; }
    // The largest value Redis takes (its proto-max-bulk-len, asked with
    // CONFIG GET where that is allowed).
    std::uint64_t BulkLimit() const { return bulk_; }
    // Whether passwords can be stored: only sealed.
    bool Seals() const { return secret_ != nullptr; }

private:
    struct TOutcome {
        std::string id, message, consumer, state, error, code, result;
    };
    std::shared_ptr<TTask> Prepare(TRedisConnection& c, const std::string& message, const std::string& id);
    void Finish(TTask& task, const std::string& message);
    void WriteOutcomes();
    void Heartbeat();
    void EnsureGroup(TRedisConnection& c);
    void RemoveDeadConsumers(TRedisConnection& c);

    TRedisAddress address_;
    double lease_;
    double keep_;
    std::uint64_t keepMax_;
    int queueLimit_;
    std::string workRoot_;
    const TSecretBox* secret_;
    std::string consumerPrefix_;
    std::string consumer_;
    std::string claimCursor_ = "0-0";
    std::mutex m_;
    std::unique_ptr<TRedisConnection> feeder_;  // the pool's feeder's
    std::unique_ptr<TRedisConnection> front_;   // the HTTP handlers'
    std::mutex frontMutex_;
    std::set<std::pair<std::string, std::string>> held_;  // (consumer, message) being converted here
    std::deque<TOutcome> outcomes_;                       // under m_
    std::condition_variable outcomesCv_;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> ending_ {false};  // the heartbeat's and the writer's end
    std::atomic<bool> up_ {true};
    std::atomic<std::uint64_t> bulk_ {kRedisDefaultBulk};
    std::atomic<TClock::rep> endBy_ {0};  // the writer's last moment, once ending
    std::thread heartbeat_;
    std::thread writer_;
    std::atomic<bool> groupReady_ {false};
};

}  // namespace zandrel::serve
