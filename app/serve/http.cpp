#include "app/serve/http.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/serve/pool.h"

namespace zandrel::serve {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// The body of a request refused before it was read is read and dropped up
// to this much, so that the client is there to read the answer.
constexpr std::uint64_t kMaxDiscard = 16u << 20;
// A request head larger than this is refused (431).
constexpr std::uint32_t kMaxHead = 64 * 1024;
// After the last answer of a connection, what the client still sends is
// read and dropped this long, so that closing does not reset the answer.
constexpr auto kLinger = std::chrono::seconds(2);

std::chrono::steady_clock::duration Seconds(double s)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

class TConnection;

}  // namespace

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

THttpResponse ErrorResponse(int status, const std::string& message)
{
    THttpResponse r;
    r.status = status;
    r.body = "{\"error\": " + JsonString(message) + "}\n";
    return r;
}

struct THttpServer::Impl {
    Impl(THttpHandler& h, THttpLimits l) : handler(h), limits(std::move(l)) {}

    void Accept();
    void Refuse(tcp::socket socket);
    // Counts a connection from address; false when it has too many.
    bool Enter(const std::string& address);
    void Leave(const std::string& address);

    THttpHandler& handler;
    THttpLimits limits;
    std::mutex m;
    std::map<std::string, int> perAddress;
    std::atomic<int> active {0};
    std::atomic<bool> closing {false};
    // Last, so that connections still held by its handlers go first.
    net::io_context io {1};
    tcp::acceptor acceptor {io};
    net::steady_timer acceptPause {io};
    std::thread thread;
};

namespace {

class TConnection : public std::enable_shared_from_this<TConnection> {
public:
    TConnection(THttpServer::Impl& server, tcp::socket socket, std::string remote)
        : s_(server), stream_(std::move(socket)), deadline_(s_.io), remote_(std::move(remote)), chunk_(64 * 1024)
    {
    }

    ~TConnection()
    {
        if (file_)
            std::fclose(file_);
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
        if (pending_)
            --s_.active;
        Release();
    }

    void Start() { ReadHeader(); }

private:
    void ReadHeader()
    {
        parser_.emplace();
        parser_->header_limit(kMaxHead);
        parser_->body_limit((std::numeric_limits<std::uint64_t>::max)());
        req_ = THttpRequest();
        route_ = TRoute();
        early_.reset();
        got_ = discarded_ = 0;
        gone_ = false;
        onGone_ = nullptr;
        // The whole head, and the wait for it, within the deadline: a client
        // that sends it a byte at a time is cut off all the same.
        stream_.expires_never();
        Arm(std::chrono::steady_clock::now() + Seconds(s_.limits.headerSeconds));
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    // Reads past the deadline are cancelled, not the socket closed (as the
    // stream's own time-out would), so that the client hears why.
    void Arm(std::chrono::steady_clock::time_point until)
    {
        timedOut_ = false;
        deadline_.expires_at(until);
        deadline_.async_wait([weak = weak_from_this(), armed = ++armed_](beast::error_code ec) {
            auto self = weak.lock();
            // Disarmed, or armed again since: an expiry already on its way
            // must not cancel what came after.
            if (ec || !self || self->armed_ != armed)
                return;
            self->timedOut_ = true;
            beast::error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
    }

    void Disarm()
    {
        ++armed_;
        deadline_.cancel();
    }

    void OnHeader(beast::error_code ec)
    {
        Disarm();
        if (timedOut_) {
            if (!parser_->got_some())
                return Close();  // idle between requests
            return Send(Refusal(408, "the request head did not come whole within " +
                                         std::to_string(static_cast<int>(s_.limits.headerSeconds)) + " seconds"));
        }
        if (ec == http::error::header_limit)
            return Send(Refusal(431, "the request head is larger than 64 KiB"));
        if (ec) {
            if (parser_->got_some() && ec != http::error::end_of_stream && ec != http::error::partial_message &&
                ec.category() != net::error::get_system_category() && ec != net::error::eof)
                return Send(Refusal(400, "the request head is malformed"));
            return Close();
        }
        const auto& h = parser_->get();
        version_ = h.version();
        keepAlive_ = h.keep_alive();
        req_.method = std::string(h.method_string());
        const std::string target(h.target());
        const size_t q = target.find('?');
        req_.path = target.substr(0, q);
        req_.query = q == std::string::npos ? "" : target.substr(q + 1);
        for (const auto& f : h) {
            std::string& v = req_.headers[Lower(std::string(f.name_string()))];
            v += v.empty() ? std::string(f.value()) : ", " + std::string(f.value());
        }
        req_.remote = remote_;
        route_ = s_.handler.Route(req_.method, req_.path);
        if (auto refused = s_.handler.Admit(req_)) {
            early_ = std::move(*refused);
            early_->close = true;
        } else if (route_.kind == TRoute::TKind::trNone) {
            early_ = ErrorResponse(404, "no such route");
        } else if (route_.kind == TRoute::TKind::trWrongMethod) {
            early_ = ErrorResponse(405, req_.method + " is not taken here; " + route_.allow + " is");
            early_->headers.emplace_back("Allow", route_.allow);
        } else if (route_.kind == TRoute::TKind::trUpload && parser_->content_length() &&
                   *parser_->content_length() > route_.bodyLimit) {
            early_ = ErrorResponse(413, route_.tooLarge);
            early_->close = true;
        }
        if (parser_->is_done())
            return BodyDone();
        const bool expects = Lower(req_.Header("expect")) == "100-continue";
        if (early_ && (expects || (parser_->content_length() && *parser_->content_length() > kMaxDiscard))) {
            // Not worth reading: answered now, and the connection ends.
            early_->close = true;
            return Send(std::move(*early_));
        }
        Arm(std::chrono::steady_clock::now() + Seconds(s_.limits.uploadSeconds));
        if (!early_ && route_.kind == TRoute::TKind::trUpload) {
            folder_ = s_.limits.uploadRoot + "/req-" + NewId();
            if (mkdir(folder_.c_str(), 0700) != 0) {
                folder_.clear();
                early_ = ErrorResponse(500, "cannot make a working folder");
                early_->close = true;
            } else {
                req_.bodyFile = folder_ + "/body";
                file_ = std::fopen(req_.bodyFile.c_str(), "wbx");
                if (!file_) {
                    early_ = ErrorResponse(500, "cannot write the upload");
                    early_->close = true;
                }
            }
        }
        if (expects && !early_) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
            return http::async_write(stream_, *cont,
                                     [self = shared_from_this(), cont](beast::error_code ec, std::size_t) {
                                         if (ec)
                                             return self->Close();
                                         self->ReadBody();
                                     });
        }
        ReadBody();
    }

    void ReadBody()
    {
        if (timedOut_)
            return Send(Refusal(408, "the upload took longer than the time allowed"));
        auto& b = parser_->get().body();
        b.data = chunk_.data();
        b.size = chunk_.size();
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
    }

    void OnBody(beast::error_code ec)
    {
        if (ec == http::error::need_buffer)
            ec = {};
        const size_t n = chunk_.size() - parser_->get().body().size;
        if (n > 0 && file_ && !early_) {
            got_ += n;
            if (got_ > route_.bodyLimit) {
                early_ = ErrorResponse(413, route_.tooLarge);
                early_->close = true;
                DropBodyFile();
            } else if (std::fwrite(chunk_.data(), 1, n, file_) != n) {
                early_ = ErrorResponse(500, "cannot write the upload");
                early_->close = true;
                DropBodyFile();
            }
        } else if (n > 0) {
            discarded_ += n;
            if (discarded_ > kMaxDiscard) {
                THttpResponse r = early_ ? std::move(*early_) : ErrorResponse(413, "the body is too large");
                r.close = true;
                return Send(std::move(r));
            }
        }
        if (timedOut_)
            return Send(Refusal(408, "the upload took longer than the time allowed"));
        if (ec == http::error::partial_message || ec == http::error::end_of_stream || ec == net::error::eof)
            return Send(Refusal(400, "the body is cut off: the client closed its side before all of it came"));
        if (ec) {
            if (ec.category() == net::error::get_system_category())
                return Close();
            return Send(Refusal(400, "the body is malformed: " + ec.message()));
        }
        if (parser_->is_done())
            return BodyDone();
        ReadBody();
    }

    void DropBodyFile()
    {
        if (file_)
            std::fclose(file_);
        file_ = nullptr;
        std::remove(req_.bodyFile.c_str());
    }

    void BodyDone()
    {
        Disarm();
        if (file_) {
            const bool ok = std::fclose(file_) == 0;
            file_ = nullptr;
            if (!ok && !early_) {
                early_ = ErrorResponse(500, "cannot write the upload");
                early_->close = true;
            }
        }
        if (early_)
            return Send(std::move(*early_));
        req_.folder = std::move(folder_);
        folder_.clear();
        req_.bodyBytes = got_;
        pending_ = true;
        ++s_.active;
        auto replied = std::make_shared<std::atomic<bool>>(false);
        TReply reply = [self = shared_from_this(), replied](THttpResponse r) {
            if (replied->exchange(true))
                return;
            net::post(self->stream_.get_executor(),
                      [self, r = std::move(r)]() mutable { self->Send(std::move(r)); });
        };
        auto onGone = s_.handler.Handle(std::move(req_), std::move(reply));
        if (pending_ && onGone) {
            onGone_ = std::move(onGone);
            Watch();
        }
    }

    // Waits for the client's side to close while the answer is being made.
    void Watch()
    {
        stream_.expires_never();
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec || !self->pending_)
                return;
            char c;
            const ssize_t n = ::recv(self->stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n > 0)
                return;  // the next request is coming: the client is there
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return self->Watch();
            // Closed (or reset): nobody will read the answer.
            self->gone_ = true;
            if (auto f = std::move(self->onGone_))
                f();
        });
    }

    THttpResponse Refusal(int status, const std::string& message)
    {
        THttpResponse r = ErrorResponse(status, message);
        r.close = true;
        return r;
    }

    void Send(THttpResponse r)
    {
        Disarm();
        if (pending_) {
            pending_ = false;
            --s_.active;
            beast::error_code ignored;
            stream_.socket().cancel(ignored);  // the watch
        }
        onGone_ = nullptr;
        if (gone_) {
            s_.handler.Answered(route_.name, 499);
            return Close();
        }
        if (!r.file.empty()) {
            auto res = std::make_shared<http::response<http::file_body>>();
            beast::error_code ec;
            res->body().open(r.file.c_str(), beast::file_mode::scan, ec);
            if (!ec)
                return Write(res, r);
            r = ErrorResponse(500, "cannot read the result");
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        res->body() = std::move(r.body);
        Write(res, r);
    }

    template <class Body>
    void Write(std::shared_ptr<http::response<Body>> res, const THttpResponse& r)
    {
        const bool keep = keepAlive_ && !r.close && !s_.closing;
        res->version(version_);
        res->result(static_cast<unsigned>(r.status));
        res->set(http::field::content_type, r.contentType);
        for (const auto& [name, value] : r.headers)
            res->set(name, value);
        res->keep_alive(keep);
        res->prepare_payload();
        stream_.expires_after(Seconds(s_.limits.writeSeconds));
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, hold = r.hold, status = r.status,
                           keep](beast::error_code ec, std::size_t) {
                              self->s_.handler.Answered(self->route_.name, status);
                              if (ec)
                                  return self->Close();
                              if (!keep)
                                  return self->Linger();
                              self->ReadHeader();
                          });
    }

    // The answer is out: no more to send; what still comes is dropped for a
    // moment before the socket closes.
    void Linger()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLinger);
        Drain();
    }

    void Drain()
    {
        stream_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->Close();
            self->Drain();
        });
    }

    void Close()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
        Release();
    }

    // The address's count goes with the socket, whoever still holds this.
    void Release()
    {
        if (counted_)
            s_.Leave(remote_);
        counted_ = false;
    }

    THttpServer::Impl& s_;
    beast::tcp_stream stream_;
    net::steady_timer deadline_;
    bool timedOut_ = false;
    unsigned armed_ = 0;  // which arming of deadline_ counts
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::buffer_body>> parser_;
    std::string remote_;
    THttpRequest req_;
    TRoute route_;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    std::vector<char> chunk_;
    std::FILE* file_ = nullptr;
    std::string folder_;
    std::uint64_t got_ = 0, discarded_ = 0;
    std::optional<THttpResponse> early_;  // the answer once the body is read past
    bool pending_ = false;  // the handler makes the answer
    bool gone_ = false;
    std::function<void()> onGone_;
    bool counted_ = true;  // in the address's count
};

}  // namespace

bool THttpServer::Impl::Enter(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m);
    int& n = perAddress[address];
    if (n >= limits.perAddress)
        return false;
    ++n;
    return true;
}

void THttpServer::Impl::Leave(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m);
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

void THttpServer::Impl::Refuse(tcp::socket socket)
{
    struct TRefused {
        tcp::socket socket;
        std::string text;
    };
    const std::string body = "{\"error\": \"too many connections from this address\"}\n";
    auto r = std::make_shared<TRefused>(TRefused {
        std::move(socket), "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: "
                           "5\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body});
    net::async_write(r->socket, net::buffer(r->text), [r](beast::error_code, std::size_t) {
        beast::error_code ec;
        r->socket.shutdown(tcp::socket::shutdown_both, ec);
        r->socket.close(ec);
    });
}

void THttpServer::Impl::Accept()
{
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: a pause rather than a spin.
            acceptPause.expires_after(std::chrono::milliseconds(100));
            acceptPause.async_wait([this](beast::error_code e) {
                if (!e)
                    Accept();
            });
            return;
        }
        beast::error_code e;
        const auto peer = socket.remote_endpoint(e);
        const std::string address = e ? std::string("?") : peer.address().to_string();
        if (!Enter(address))
            Refuse(std::move(socket));
        else
            std::make_shared<TConnection>(*this, std::move(socket), address)->Start();
        Accept();
    });
}

THttpServer::THttpServer(THttpHandler& handler, THttpLimits limits)
    : impl_(std::make_unique<Impl>(handler, std::move(limits)))
{
}

THttpServer::~THttpServer()
{
    Stop();
}

std::string THttpServer::Listen(const std::string& host, int port)
{
    const std::string where = host + ":" + std::to_string(port);
    beast::error_code ec;
    tcp::endpoint endpoint;
    const auto address = net::ip::make_address(host, ec);
    if (!ec) {
        endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(impl_->io);
        auto found = resolver.resolve(host, std::to_string(port), ec);
        if (ec || found.empty())
            return "cannot listen on " + where + ": unknown address";
        endpoint = found.begin()->endpoint();
    }
    auto& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec)
        a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        a.bind(endpoint, ec);
    if (!ec)
        a.listen(SOMAXCONN, ec);
    if (ec) {
        a.close();
        return "cannot listen on " + where + ": " + ec.message();
    }
    port_ = a.local_endpoint().port();
    return "";
}

void THttpServer::Start()
{
    impl_->Accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

void THttpServer::Stop()
{
    if (!impl_->thread.joinable())
        return;
    net::post(impl_->io, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->io.stop();
    });
    impl_->thread.join();
}

bool THttpServer::Busy() const
{
    return impl_->active > 0;
}

void THttpServer::Closing()
{
    impl_->closing = true;
}

}  // namespace zandrel::serve
