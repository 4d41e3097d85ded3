// The service's HTTP/1.1 server (Boost.Beast on one event loop): no thread
// is given to a connection, so idle and slow clients cost a socket each and
// nothing else. Each request head must come whole within a deadline, each
// address may hold only so many connections, pipelined requests are read
// one after the other and answered in order, an upload's body goes to a
// file of its own, and a client that goes away while its answer is being
// made is noticed, so that its work can be dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zandrel::serve {

struct THttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after '?', or ""
    std::map<std::string, std::string> headers;  // names in lower case
    std::string remote;
    // An upload route's body: the file it was written to, in folder (the
    // handler's from then on: it removes it).
    std::string folder;
    std::string bodyFile;
    std::uint64_t bodyBytes = 0;

    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? "" : it->second;
    }
};

struct THttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // When set, the body is this file, sent as it is read; hold keeps what
    // it lives in until it is sent.
    std::string file;
    std::shared_ptr<void> hold;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;
};

// {"error": message}.
THttpResponse ErrorResponse(int status, const std::string& message);
std::string JsonString(const std::string& s);

// What the server needs to know of a request before it reads the body.
struct TRoute {
    enum class TKind { trNone, trWrongMethod, trPlain, trUpload };
    TKind kind = TKind::trNone;
    std::string allow;        // trWrongMethod: the methods it takes
    std::string name;         // for the figures: "/convert/word", "/jobs/ID", "other"
    std::uint64_t bodyLimit = 0;  // trUpload: 413 above it
    std::string tooLarge;         // and the reason given
};

// Called back once with the answer; from any thread.
using TReply = std::function<void(THttpResponse)>;

class THttpHandler {
public:
    virtual ~THttpHandler() = default;
    virtual TRoute Route(const std::string& method, const std::string& path) = 0;
    // An answer that ends the request before its body is read (401), or none.
    virtual std::optional<THttpResponse> Admit(const THttpRequest& request) = 0;
    // Makes the answer, now or later, and passes it to reply. Returns what
    // to call should the client go away before it is answered (or nothing).
    virtual std::function<void()> Handle(THttpRequest request, TReply reply) = 0;
    // Every request once answered, or given up by its client (499).
    virtual void Answered(const std::string& route, int status) = 0;
};

struct THttpLimits {
    double headerSeconds = 10;    // the whole request head, and the wait for the next one
    double uploadSeconds = 120;   // the whole body of an upload
    double writeSeconds = 300;    // the whole answer
    int perAddress = 256;         // connections at once from one address
    std::string uploadRoot;       // where bodies go, each in a folder of its own
};

class THttpServer {
public:
    THttpServer(THttpHandler& handler, THttpLimits limits);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and listens; "" or what went wrong. Port 0: one the system
    // chooses, then given by Port().
    std::string Listen(const std::string& host, int port);
    int Port() const { return port_; }
    // Serves on a thread of its own until Stop.
    void Start();
    // Stops taking connections, ends those open, joins the thread.
    void Stop();
    // True while requests are being read or answered.
    bool Busy() const;
    // Answers are marked "Connection: close" from now on.
    void Closing();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int port_ = -1;
};

}  // namespace zandrel::serve
