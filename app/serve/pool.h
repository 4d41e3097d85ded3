// The service's workers: a few office engines kept warm, each converting
// one job at a time from a bounded queue (and, when scaled out, from a
// shared queue elsewhere), with the figures /metrics reports.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/jobs.h"

namespace office {
class TOfficeEngine;
}

namespace zandrel::serve {

using TClock = std::chrono::steady_clock;

enum class TTaskState { tsQueued, tsRunning, tsDone, tsFailed };
const char* StateName(TTaskState state);

// One conversion: its inputs and output live in dir, a private folder of
// its own that goes with the task.
struct TTask {
    std::string id;
    TJobOptions job;
    std::vector<std::string> inputs;
    std::vector<std::string> names;  // the inputs as the client named them, for messages only
    std::string output;
    std::string dir;
    TClock::time_point deadline = TClock::time_point::max();
    std::atomic<bool> cancel {false};

    std::mutex m;
    std::condition_variable cv;
    TTaskState state = TTaskState::tsQueued;
    std::string error;
    int status = 0;  // the HTTP status of a failure
    office::TOfficeEngine* engine = nullptr;  // while running
    TClock::time_point finishedAt;

    // Called by the worker once the task is done or failed, before waiters
    // are told.
    std::function<void(TTask&)> onFinish;

    ~TTask();  // removes dir
    bool Finished();
    // Waits until the task finishes or until; true when it finished.
    bool WaitUntil(TClock::time_point until);
    // Stops the task: a queued one never starts, a running one is stopped
    // at its next step, or by ending its engine when it is inside one.
    void Cancel();
    // The client that waited for it went away: stopped as by Cancel, and
    // answered 499.
    std::atomic<bool> abandoned {false};
};

// Prometheus text-format figures.
class TMetrics {
public:
    void Request(const std::string& route, int status);
    void Job(const std::string& kind, const std::string& outcome, double seconds);
    // Why an engine was replaced: it crashed, hung or was ended to stop a
    // job; it had converted its share of documents; it had grown too big.
    enum class TRestart { trFailure, trDocuments, trMemory };
    void EngineRestart(TRestart reason) { ++restarts_[static_cast<int>(reason)]; }
    // The whole page; gauges are read from the callbacks.
    std::string Text(int queueDepth, int busy, int engines, std::uint64_t engineBytes);

private:
    std::mutex m_;
    std::map<std::pair<std::string, int>, long> requests_;
    std::map<std::pair<std::string, std::string>, long> jobs_;
    std::map<std::string, std::vector<long>> buckets_;  // per kind, cumulative counts per bound
    std::map<std::string, double> sums_;
    std::map<std::string, long> counts_;
    std::atomic<long> restarts_[3] = {0, 0, 0};
};

// Where the pool takes jobs from when an engine is free and its own queue
// is empty.
class TTaskSource {
public:
    virtual ~TTaskSource() = default;
    // A task, or null after waiting up to about a second.
    virtual std::shared_ptr<TTask> Take() = 0;
};

// When a worker replaces its engine, between jobs: engines grow as they
// convert, and a fresh one gives the memory back.
struct TRecycle {
    int afterDocuments = 200;       // 0: never for the count
    std::uint64_t aboveBytes = 0;   // resident memory of the engine; 0: never
};

class TPool {
public:
    TPool(int workers, int queueLimit, double timeout, TRecycle recycle, TMetrics& metrics);
    ~TPool();
    TPool(const TPool&) = delete;
    TPool& operator=(const TPool&) = delete;

    void SetSource(TTaskSource* source) { source_ = source; }
    void Start();

    // Queues a task; false when the queue is full.
    bool Submit(const std::shared_ptr<TTask>& task);
    // Takes a queued task out of the queue; false when it is not there
    // (running, or done).
    bool Withdraw(const std::shared_ptr<TTask>& task);

    // True once every engine has started.
    bool Ready() const { return ready_ == workers_; }
    int QueueDepth();
    int Busy() const { return busy_; }
    int Workers() const { return workers_; }
    // Resident memory of the engines, every process of each.
    std::uint64_t EngineBytes();

    // Takes no more tasks (from anywhere), lets the queued and running ones
    // finish until deadline, stops the rest, and ends the engines.
    void Drain(TClock::time_point deadline);

private:
    void Work(int index);
    // Takes jobs from the source while an engine is free, so that a worker
    // never waits on the source with a local job queued.
    void Feed();
    // Converts the task; false when the engine had to be replaced.
    bool Run(TTask& task, office::TOfficeEngine& engine);

    // Replaces the engine when it has converted its share or grown past the
    // bound; documents counts what it converted since it started.
    void Recycle(int index, office::TOfficeEngine& engine, int& documents);
    void NoteGroup(int index, const office::TOfficeEngine& engine);

    int workers_;
    size_t queueLimit_;
    double timeout_;
    TRecycle recycle_;
    TMetrics& metrics_;
    TTaskSource* source_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<TTask>> queue_;
    std::deque<std::shared_ptr<TTask>> taken_;  // from the source, waiting for a worker
    std::thread feeder_;
    std::vector<std::shared_ptr<TTask>> running_;
    std::vector<std::thread> threads_;
    std::vector<pid_t> groups_;  // each worker's engine's process group; under m_
    std::atomic<int> ready_ {0};
    std::atomic<int> busy_ {0};
    std::atomic<bool> stopping_ {false};
};

// Resident memory of every process in a process group.
std::uint64_t ResidentBytesOfGroup(pid_t group);

// A random id of 32 hexadecimal digits.
std::string NewId();

}  // namespace zandrel::serve
