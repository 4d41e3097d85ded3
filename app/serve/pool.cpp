/*
 * Runs conversions on a fixed set of worker threads, each owning one office engine. Submit puts a
 * task in queue_, Feed draws tasks from a shared source into taken_ while engines stand free, each
 * worker takes from queue_ before taken_, and Run converts under the task's deadline, retries once
 * after an engine dies and records the outcome. Queues, the running list, busy and engine process
 * groups are guarded by m_, and cv_ wakes workers, the feeder and Drain; each task has its own
 * mutex and condition variable for those waiting on its result. Engines are replaced after a
 * failure and recycled after a document count or past a memory size, while TMetrics keeps the
 * counters and the conversion-time histogram that Text prints.
 */
#include "app/serve/pool.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unistd.h>

#include "app/core/catalogue.h"
#include "app/core/picture.h"
#include "office/engine.h"
#include "office/process.h"
#include "office/progress.h"
#include "pdf/core/errors.h"

namespace zandrel::serve {

namespace {

// Upper bounds in seconds of the histogram buckets. Job counts a conversion in every bucket whose
// bound it does not exceed, so buckets are cumulative: 3 s adds to the buckets from 5 to 300, not
// to 0.5, 1 or 2.
const double kBounds[] = {0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};

// The task's stop: asked for, or past its deadline.
class TTaskProgress : public office::TProgressSink {
public:
    explicit TTaskProgress(TTask& task) : task_(task) {}
    void ProgressBegin(int, const std::string&, bool) override {}
    // True once the task is cancelled or its deadline has passed.
    bool ProgressStep(int) override { return task_.cancel || TClock::now() > task_.deadline; }
    void ProgressEnd(bool) override {}

private:
    TTask& task_;
};

}  // namespace

std::uint64_t ResidentBytesOfGroup(pid_t group)
{
    std::uint64_t total = 0;
    // groups_ holds 0 for an engine not yet noted; values of 1 and below are refused, and since
    // getpgid gives -1 for a process that has gone, such a process can never match.
    if (group <= 1)
        return total;
    DIR* proc = opendir("/proc");
    if (!proc)
        return total;
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        // Only names that are all digits are processes; "self" and other entries fail here.
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || getpgid(static_cast<pid_t>(pid)) != group)
            continue;
        // statm: size, then resident, in pages.
        std::ifstream in(std::string("/proc/") + e->d_name + "/statm");
        std::uint64_t size = 0, resident = 0;
        // A process that ends between readdir and the read adds nothing. 3000 resident pages of
        // 4096 bytes add 12288000.
        if (in >> size >> resident)
            total += resident * page;
    }
    closedir(proc);
    return total;
}

const char* StateName(TTaskState state)
{
    switch (state) {
    case TTaskState::tsQueued:
        return "queued";
    case TTaskState::tsRunning:
        return "running";
    case TTaskState::tsDone:
        return "done";
    case TTaskState::tsFailed:
        // tsFailed, and any value outside the four, give "failed".
        break;
    }
    return "failed";
}

std::string NewId()
{
    unsigned char bytes[16] = {};
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A failed open or a short read throws instead of making an id from zeroed bytes.
    if (fd < 0 || read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) {
        if (fd >= 0)
            close(fd);
        throw pdf::Error("cannot read random bytes");
    }
    close(fd);
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    // Each byte becomes two lower-case hex digits, high half first: 0xa7 gives "a7", so 16 bytes
    // give 32 characters.
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

TTask::~TTask()
{
    // The task's folder goes with the task's last reference.
    if (!dir.empty())
        office::RemoveTree(dir);
}

bool TTask::Finished()
{
    std::lock_guard<std::mutex> lock(m);
    return state == TTaskState::tsDone || state == TTaskState::tsFailed;
}

bool TTask::WaitUntil(TClock::time_point until)
{
    std::unique_lock<std::mutex> lock(m);
    // True if the task finished by until, false on timeout; the predicate keeps spurious wakeups
    // from counting.
    return cv.wait_until(lock, until,
                         [&] { return state == TTaskState::tsDone || state == TTaskState::tsFailed; });
}

void TTask::Cancel()
{
    // Set before the lock so the progress check stops a conversion at its next step even while
    // Kill waits for the lock.
    cancel = true;
    std::lock_guard<std::mutex> lock(m);
    // A call blocked inside the engine ends when the engine does; the next
    // task starts a fresh one.
    if (engine && state == TTaskState::tsRunning)
        engine->Kill();
}

void TMetrics::Request(const std::string& route, int status)
{
    std::lock_guard<std::mutex> lock(m_);
    ++requests_[{route, status}];
}

void TMetrics::Job(const std::string& kind, const std::string& outcome, double seconds)
{
    std::lock_guard<std::mutex> lock(m_);
    ++jobs_[{kind, outcome}];
    auto& b = buckets_[kind];
    // Only the first call for a kind grows the vector; later calls leave the counts as they are.
    b.resize(std::size(kBounds));
    for (size_t i = 0; i < std::size(kBounds); ++i)
        if (seconds <= kBounds[i])
            ++b[i];
    sums_[kind] += seconds;
    ++counts_[kind];
}

std::string TMetrics::Text(int queueDepth, int busy, int engines, std::uint64_t engineBytes)
{
    std::lock_guard<std::mutex> lock(m_);
    std::ostringstream o;
    // The classic locale prints numbers without grouping, so 1234 is never written as "1,234".
    o.imbue(std::locale::classic());
    o << "# HELP zandrel_requests_total HTTP requests by route and status.\n"
         "# TYPE zandrel_requests_total counter\n";
    for (const auto& [key, n] : requests_)
        o << "zandrel_requests_total{route=\"" << key.first << "\",status=\"" << key.second << "\"} " << n << "\n";
    o << "# HELP zandrel_jobs_total Conversions by kind and outcome.\n"
         "# TYPE zandrel_jobs_total counter\n";
    for (const auto& [key, n] : jobs_)
        o << "zandrel_jobs_total{kind=\"" << key.first << "\",outcome=\"" << key.second << "\"} " << n << "\n";
    o << "# HELP zandrel_conversion_seconds Time a conversion took.\n"
         "# TYPE zandrel_conversion_seconds histogram\n";
    for (const auto& [kind, b] : buckets_) {
        for (size_t i = 0; i < std::size(kBounds); ++i)
            o << "zandrel_conversion_seconds_bucket{kind=\"" << kind << "\",le=\"" << kBounds[i] << "\"} " << b[i]
              << "\n";
        // The +Inf bucket and the count are both the number of conversions of that kind.
        o << "zandrel_conversion_seconds_bucket{kind=\"" << kind << "\",le=\"+Inf\"} " << counts_[kind] << "\n";
        o << "zandrel_conversion_seconds_sum{kind=\"" << kind << "\"} " << sums_[kind] << "\n";
        o << "zandrel_conversion_seconds_count{kind=\"" << kind << "\"} " << counts_[kind] << "\n";
    }
    o << "# HELP zandrel_queue_depth Jobs waiting for an engine in this instance.\n"
         "# TYPE zandrel_queue_depth gauge\n"
         "zandrel_queue_depth "
      << queueDepth
      << "\n"
         "# HELP zandrel_engines_busy Engines converting now.\n"
         "# TYPE zandrel_engines_busy gauge\n"
         "zandrel_engines_busy "
      << busy
      << "\n"
         "# HELP zandrel_engines Engines of this instance.\n"
         "# TYPE zandrel_engines gauge\n"
         "zandrel_engines "
      << engines
      << "\n"
         "# HELP zandrel_engines_resident_bytes Resident memory of this instance's engines.\n"
         "# TYPE zandrel_engines_resident_bytes gauge\n"
         "zandrel_engines_resident_bytes "
      << engineBytes
      << "\n"
         "# HELP zandrel_engine_restarts_total Engines replaced: after a crash, a hang or a stopped job (failure), "
         "after --recycle-after documents (documents), past --recycle-memory (memory).\n"
         "# TYPE zandrel_engine_restarts_total counter\n";
    // The labels are printed against restarts_ by position 0, 1 and 2.
    const char* reasons[] = {"failure", "documents", "memory"};
    for (int i = 0; i < 3; ++i)
        o << "zandrel_engine_restarts_total{reason=\"" << reasons[i] << "\"} " << restarts_[i] << "\n";
    return o.str();
}

// One group per worker, 0 until that worker notes its engine.
TPool::TPool(int workers, int queueLimit, double timeout, TRecycle recycle, TMetrics& metrics)
    : workers_(workers), queueLimit_(static_cast<size_t>(queueLimit)), timeout_(timeout), recycle_(recycle),
      metrics_(metrics), groups_(static_cast<size_t>(workers), 0)
{
}

std::uint64_t TPool::EngineBytes()
{
    // The groups are copied under the lock and /proc is read outside it, since a scan reads a file
    // per process.
    std::vector<pid_t> groups;
    {
        std::lock_guard<std::mutex> lock(m_);
        groups = groups_;
    }
    std::uint64_t total = 0;
    for (pid_t g : groups)
        total += ResidentBytesOfGroup(g);
    return total;
}

void TPool::NoteGroup(int index, const office::TOfficeEngine& engine)
{
    std::lock_guard<std::mutex> lock(m_);
    groups_[static_cast<size_t>(index)] = engine.ProcessGroup();
}

void TPool::Recycle(int index, office::TOfficeEngine& engine, int& documents)
{
    // A count of 0 means a fresh engine with nothing to recycle; during a stop engines are not
    // replaced.
    if (stopping_ || documents == 0)
        return;
    TMetrics::TRestart reason;
    // The document count is checked first, and the memory of the group is only read when the count
    // is not yet due.
    if (recycle_.afterDocuments > 0 && documents >= recycle_.afterDocuments)
        reason = TMetrics::TRestart::trDocuments;
    else if (recycle_.aboveBytes > 0 && ResidentBytesOfGroup(engine.ProcessGroup()) > recycle_.aboveBytes)
        reason = TMetrics::TRestart::trMemory;
    else
        return;
    // The count restarts even if the new engine fails to start, so a failed start does not trigger
    // again on every document.
    documents = 0;
    try {
        engine.Stop();
        engine.EnsureRunning();
    } catch (const std::exception& e) {
        // Started again by the next document that needs it.
        Say(std::cerr, "the engine did not start: " + std::string(e.what()));
    }
    // Counted once the fresh engine is in place.
    NoteGroup(index, engine);
    metrics_.EngineRestart(reason);
}

TPool::~TPool()
{
    Drain(TClock::now());
}

void TPool::Start()
{
    for (int i = 0; i < workers_; ++i)
        threads_.emplace_back([this, i] { Work(i); });
    if (source_)
        feeder_ = std::thread([this] { Feed(); });
}

void TPool::Feed()
{
    // Shared work is drawn only while some ready engine has nothing queued, taken or running for
    // it: with 4 ready, 2 busy and 1 queued, 3 < 4 and one task is taken.
    while (!stopping_) {
        {
            std::unique_lock<std::mutex> lock(m_);
            // A free engine with nothing of its own to do.
            auto idle = [&] {
                return static_cast<int>(queue_.size() + taken_.size()) + busy_ < ready_;
            };
            // ready_ rises without a notify, so the 200 ms timeout also lets Feed see engines that
            // have just started.
            cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_ || idle(); });
            if (stopping_)
                break;
            if (!idle())
                continue;
        }
        // Take runs without m_ held; a null result draws nothing, and the loop waits again.
        if (auto task = source_->Take()) {
            {
                std::lock_guard<std::mutex> lock(m_);
                taken_.push_back(task);
            }
            cv_.notify_all();
        }
    }
}

bool TPool::Withdraw(const std::shared_ptr<TTask>& task)
{
    std::lock_guard<std::mutex> lock(m_);
    // Only a task still in queue_ can be withdrawn; one already in taken_ or running_ gives false.
    auto it = std::find(queue_.begin(), queue_.end(), task);
    if (it == queue_.end())
        return false;
    queue_.erase(it);
    return true;
}

bool TPool::Submit(const std::shared_ptr<TTask>& task)
{
    {
        std::lock_guard<std::mutex> lock(m_);
        // When the queue is full or the pool is stopping, false leaves the answer to the caller.
        if (stopping_ || queue_.size() >= queueLimit_)
            return false;
        queue_.push_back(task);
    }
    cv_.notify_one();
    return true;
}

int TPool::QueueDepth()
{
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(queue_.size());
}

void TPool::Drain(TClock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> lock(m_);
        // Returns when the pool never started or was already drained; the destructor passes now,
        // so nothing is waited for before tasks are cancelled.
        if (threads_.empty())
            return;
        // From here Submit refuses and Feed ends, but workers go on taking until both queues are
        // empty.
        stopping_ = true;
        cv_.notify_all();
        // What is queued and running may finish until the deadline.
        cv_.wait_until(lock, deadline, [&] { return queue_.empty() && taken_.empty() && running_.empty(); });
        // Tasks still queued are taken all the same; Run finds them cancelled and answers 503
        // without converting, or 499 when their client went away.
        for (auto& t : queue_)
            t->Cancel();
        for (auto& t : taken_)
            t->Cancel();
        for (auto& t : running_)
            t->Cancel();
    }
    cv_.notify_all();
    if (feeder_.joinable())
        feeder_.join();
    // A worker leaves its loop only with both queues empty and stopping_ set, so every queued task
    // is answered before the join returns.
    for (auto& t : threads_)
        t.join();
    threads_.clear();
}

void TPool::Work(int index)
{
    office::TEngineOptions options;
    // A hung engine is ended within the time a conversion may take.
    options.callTimeout = std::min(options.callTimeout, timeout_);
    options.loadTimeout = std::min(options.loadTimeout, timeout_);
    office::TOfficeEngine engine(options);
    try {
        engine.EnsureRunning();
    } catch (const std::exception& e) {
        // Started again by the first document that needs it.
        Say(std::cerr, "the engine did not start: " + std::string(e.what()));
    }
    NoteGroup(index, engine);
    // Counted whether or not the engine started, so Feed may draw work for an engine the first
    // document has to start.
    ++ready_;
    // Documents the engine converted since it started.
    int documents = 0;
    for (;;) {
        std::shared_ptr<TTask> task;
        {
            std::unique_lock<std::mutex> lock(m_);
            // The 500 ms timeout makes the worker check the queues and stopping_ again even
            // without a notify.
            cv_.wait_for(lock, std::chrono::milliseconds(500),
                         [&] { return !queue_.empty() || !taken_.empty() || stopping_; });
            // This instance's own requests first: their clients wait.
            auto& from = !queue_.empty() ? queue_ : taken_;
            if (!from.empty()) {
                task = from.front();
                from.pop_front();
                running_.push_back(task);
                ++busy_;
            } else if (stopping_) {
                break;
            }
        }
        if (!task)
            continue;
        // Only Word and Ppt conversions count toward recycling.
        const bool usesEngine = task->job.kind == TJobKind::Word || task->job.kind == TJobKind::Ppt;
        // False from Run means the engine was replaced, so its count starts again.
        if (!Run(*task, engine))
            documents = 0;
        else if (usesEngine)
            ++documents;
        {
            std::lock_guard<std::mutex> lock(m_);
            --busy_;
            running_.erase(std::find(running_.begin(), running_.end(), task));
        }
        cv_.notify_all();
        // The task is answered; its engine is replaced, if it is due, before
        // the next one is taken.
        task.reset();
        Recycle(index, engine, documents);
        NoteGroup(index, engine);
    }
    engine.Stop();
}

bool TPool::Run(TTask& task, office::TOfficeEngine& engine)
{
    bool replaced = false;
    const auto started = TClock::now();
    {
        std::lock_guard<std::mutex> lock(task.m);
        // A conversion may take --timeout, however long it waited.
        task.deadline = std::min(task.deadline, started + std::chrono::duration_cast<TClock::duration>(
                                                              std::chrono::duration<double>(timeout_)));
        if (!task.cancel && started < task.deadline) {
            task.state = TTaskState::tsRunning;
            task.engine = &engine;
        }
    }
    std::string error;
    int status = 0;
    if (task.state != TTaskState::tsRunning) {
        // A client gone takes 499 first, a cancel during a stop 503, and any other cancel or a
        // deadline already passed 504.
        status = task.abandoned ? 499 : task.cancel && stopping_ ? 503 : 504;
        error = status == 499 ? "the client went away" : status == 503 ? "the service is stopping"
                                                                       : "the conversion took longer than the time allowed";
    } else {
        TTaskProgress progress(task);
        // At most two attempts: the loop continues only after the first.
        for (int attempt = 0;; ++attempt) {
            try {
                ConvertJob(task.job, task.inputs, task.output, progress, &engine);
                error.clear();
                status = 0;
            } catch (const office::TPasswordNeeded& e) {
                error = e.what();
                status = 422;
            } catch (const office::TLimitExceeded& e) {
                error = e.what();
                status = 422;
            } catch (const TConversionStopped& e) {
                error = e.what();
                status = 504;
            } catch (const pdf::Error& e) {
                error = e.what();
                status = 400;
            } catch (const std::exception& e) {
                error = e.what();
                status = 500;
            }
            const bool stopped = task.cancel || TClock::now() > task.deadline;
            // Picture and Pdf jobs leave the engine's health unchecked.
            if (task.job.kind != TJobKind::Picture && task.job.kind != TJobKind::Pdf && !engine.Alive()) {
                // Crashed, hung and ended by the watchdog, or ended to stop
                // this task: a fresh engine takes the next one.
                metrics_.EngineRestart(TMetrics::TRestart::trFailure);
                replaced = true;
                try {
                    engine.Stop();
                    // During a stop the dead engine is not started again.
                    if (!stopping_)
                        engine.EnsureRunning();
                } catch (const std::exception& e) {
                    Say(std::cerr, "the engine did not start: " + std::string(e.what()));
                }
                // Once more on the fresh engine: the document may not be
                // what brought the old one down.
                if (status != 0 && !stopped && attempt == 0) {
                    std::remove(task.output.c_str());
                    continue;
                }
                if (status != 0 && !stopped)
                    error = "the engine stopped while converting this file, twice: " + error;
            }
            // A stop overrides the conversion's own status, even a success.
            if (stopped) {
                // A stop finishes the pages done so far: not a result.
                std::remove(task.output.c_str());
                if (task.abandoned) {
                    status = 499;
                    error = "the client went away";
                } else if (task.cancel && stopping_) {
                    status = 503;
                    error = "the service is stopping";
                } else {
                    status = 504;
                    error = "the conversion took longer than the time allowed";
                }
            }
            break;
        }
    }
    // Messages name the client's files, never the folders of ours.
    for (size_t i = 0; i < task.inputs.size(); ++i) {
        // An input "/up/x/in0" named "report.docx" appears in the message as 'report.docx'; an
        // input without a name appears as "the uploaded file".
        const std::string name = i < task.names.size() && !task.names[i].empty() ? "'" + task.names[i] + "'"
                                                                                 : std::string("the uploaded file");
        for (size_t at; (at = error.find(task.inputs[i])) != std::string::npos;)
            error.replace(at, task.inputs[i].size(), name);
    }
    // What is left of the folder path is removed from the text.
    if (!task.dir.empty())
        for (size_t at; (at = error.find(task.dir)) != std::string::npos;)
            error.replace(at, task.dir.size(), "");
    // The upload has served its purpose: only the result is kept.
    for (const auto& input : task.inputs)
        std::remove(input.c_str());
    const double seconds = std::chrono::duration<double>(TClock::now() - started).count();
    // 503, 400, 422 and 500 are all counted as "failed".
    metrics_.Job(JobKindName(task.job.kind),
                 status == 0     ? "done"
                 : status == 504 ? "timeout"
                 : status == 499 ? "abandoned"
                                 : "failed",
                 seconds);
    {
        std::lock_guard<std::mutex> lock(task.m);
        task.engine = nullptr;
        task.state = status == 0 ? TTaskState::tsDone : TTaskState::tsFailed;
        task.status = status;
        task.error = error;
        task.finishedAt = TClock::now();
    }
    // onFinish runs without task.m held, before those waiting in WaitUntil are woken.
    if (task.onFinish)
        task.onFinish(task);
    task.cv.notify_all();
    // False tells Work the engine was replaced during this task.
    return !replaced;
}

}  // namespace zandrel::serve
