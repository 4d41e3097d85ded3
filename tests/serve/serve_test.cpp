// zandrel serve as a process on a loopback port, with its real engines; the
// scale-out test with a redis-server of its own on a private socket.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/hostile.h"
#include "support/pdfcheck.h"
#include "support/tools.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

std::string Corpus(const std::string& name)
{
    return testsupport::CorpusDir() + "/" + name;
}

using testsupport::ProcessesWith;
using testsupport::Spawn;
using testsupport::WaitFor;

// One zandrel serve, in a folder of the test's: its TMPDIR is dir/tmp, so
// that everything it puts on disk, and its engines, can be found.
class TServer {
public:
    TServer(const std::string& dir, std::vector<std::string> args, const std::string& name = "serve",
            std::vector<std::string> env = {})
        : dir_(dir), tmp_(dir + "/" + name + "-tmp"), log_(dir + "/" + name + ".log")
    {
        std::filesystem::create_directories(tmp_);
        std::vector<std::string> argv = {ZANDREL_FULL_EXE, "serve", "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.end(), {"TMPDIR=" + tmp_, "QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
        pid_ = Spawn(argv, log_, env);
        const auto until = std::chrono::steady_clock::now() + 30s;
        const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
        while (std::chrono::steady_clock::now() < until && port_ == 0) {
            std::smatch m;
            const std::string log = Log();
            if (std::regex_search(log, m, listening))
                port_ = std::stoi(m[1]);
            else
                std::this_thread::sleep_for(50ms);
        }
    }
    ~TServer()
    {
        if (pid_ > 0 && WaitFor(pid_, 0s) == -1) {
            kill(pid_, SIGKILL);
            WaitFor(pid_, 30s);
        }
    }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& Tmp() const { return tmp_; }
    std::string Log() const { return testsupport::FileExists(log_) ? testsupport::ReadFile(log_) : ""; }

    httplib::Client Client(const std::string& token = "") const
    {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(300, 0);
        c.set_write_timeout(60, 0);
        if (!token.empty())
            c.set_bearer_token_auth(token.c_str());
        return c;
    }

    // True once /health says the engines are ready.
    bool WaitReady(const std::string& token = "", std::chrono::seconds limit = 180s) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto r = Client(token).Get("/health");
            if (r && r->status == 200)
                return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    // SIGTERM; the exit code.
    int Stop(std::chrono::seconds limit = 120s)
    {
        kill(pid_, SIGTERM);
        const int rc = WaitFor(pid_, limit);
        if (rc != -1)
            pid_ = -1;
        return rc;
    }
    void Kill()
    {
        kill(pid_, SIGKILL);
        WaitFor(pid_, 30s);
        pid_ = -1;
    }

private:
    std::string dir_, tmp_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct TPart {
    std::string name, content, filename = "";
};

httplib::MultipartFormDataItems Form(const std::vector<TPart>& parts)
{
    httplib::MultipartFormDataItems items;
    for (const auto& p : parts)
        items.push_back({p.name, p.content, p.filename, p.filename.empty() ? "" : "application/octet-stream"});
    return items;
}

TPart FilePart(const std::string& path)
{
    return {"file", testsupport::ReadFile(path), std::filesystem::path(path).filename()};
}

// The body as a PDF file in dir, checked by qpdf; its page count.
int CheckedPages(const TempDir& dir, const std::string& body, const std::string& name)
{
    const std::string path = dir.file(name);
    testsupport::WriteFile(path, body);
    const auto verdict = testsupport::QpdfCheck(path);
    EXPECT_TRUE(verdict.ok) << name << ": " << verdict.output;
    const auto pages = testsupport::Run({"qpdf", "--show-npages", path});
    return pages.exitCode == 0 ? std::stoi(pages.output) : -1;
}

std::string JsonField(const std::string& json, const std::string& name)
{
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\": \"([^\"]*)\"")))
        return m[1];
    return "";
}

// A connected loopback socket, -1 when none.
int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads the answer's status line (waiting seconds at most), closes fd and
// returns the status code, 0 when none came.
int AnswerStatus(int fd, int seconds)
{
    timeval tv {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while (reply.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    close(fd);
    std::smatch m;
    if (std::regex_search(reply, m, std::regex(R"(^HTTP/1\.1 (\d{3}))")))
        return std::stoi(m[1]);
    return 0;
}

// Sends raw bytes and returns the status line's code (0 when none came).
int RawRequest(int port, const std::string& bytes, bool closeWrite)
{
    const int fd = Connect(port);
    if (fd < 0)
        return 0;
    [[maybe_unused]] ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (closeWrite)
        shutdown(fd, SHUT_WR);
    return AnswerStatus(fd, 120);
}

// A client that sends head at once and then, when trickling, one more byte a
// second until it is answered (two minutes at most), or that goes away right
// after head without reading anything. The status it was answered with, 0
// when none.
int RudeClient(int port, const std::string& head, bool trickle, bool readAnswer)
{
    const int fd = Connect(port);
    if (fd < 0)
        return 0;
    [[maybe_unused]] ssize_t sent = send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    if (!readAnswer) {
        close(fd);
        return 0;
    }
    for (int i = 0; trickle && i < 120; ++i) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0 || send(fd, "x", 1, MSG_NOSIGNAL) != 1)
            break;
    }
    return AnswerStatus(fd, 60);
}

// A POST of one file in the field 'file' (and option fields), as bytes, its
// Content-Length as given (or the true one when 0), with more header lines.
std::string RawPost(const std::string& route, const std::string& filename, const std::string& content,
                    size_t contentLength = 0, const std::vector<std::pair<std::string, std::string>>& fields = {},
                    const std::string& headers = "")
{
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--XyZ--\r\n";
    return "POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" + headers +
           "Content-Length: " + std::to_string(contentLength ? contentLength : body.size()) + "\r\n\r\n" + body;
}

// One whole answer read from fd (its head, and its body by Content-Length),
// "" when none came within seconds; what is read past it stays in rest.
std::string ReadAnswer(int fd, int seconds, std::string& rest)
{
    timeval tv {seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[65536];
    for (;;) {
        const size_t head = rest.find("\r\n\r\n");
        if (head != std::string::npos) {
            std::smatch m;
            const std::string h = rest.substr(0, head);
            const size_t length = std::regex_search(h, m, std::regex(R"(\r\nContent-Length: (\d+))", std::regex::icase))
                                      ? std::stoul(m[1])
                                      : 0;
            if (rest.size() >= head + 4 + length) {
                std::string answer = rest.substr(0, head + 4 + length);
                rest.erase(0, head + 4 + length);
                return answer;
            }
        }
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return "";
        rest.append(buf, static_cast<size_t>(n));
    }
}

int StatusOf(const std::string& answer)
{
    std::smatch m;
    if (std::regex_search(answer, m, std::regex(R"(^HTTP/1\.[01] (\d{3}))")))
        return std::stoi(m[1]);
    return 0;
}

// The value of one figure of /metrics, -1 when it is not there.
long Figure(const TServer& server, const std::string& name)
{
    auto m = server.Client().Get("/metrics");
    if (!m)
        return -1;
    for (size_t at = m->body.find(name + " "); at != std::string::npos; at = m->body.find(name + " ", at + 1))
        if (at == 0 || m->body[at - 1] == '\n')
            return std::stol(m->body.substr(at + name.size() + 1));
    return -1;
}

// Every path under root. The service removes folders while it is read (an
// engine's profile, a request's folder): a walk that meets one going is
// made again.
std::vector<std::string> PathsUnder(const std::string& root)
{
    for (;;) {
        std::vector<std::string> found;
        try {
            for (const auto& e : std::filesystem::recursive_directory_iterator(root))
                found.push_back(e.path());
            return found;
        } catch (const std::filesystem::filesystem_error&) {
            std::this_thread::sleep_for(10ms);
        }
    }
}

// The request folders left in the service's folder, once they have had a
// few seconds to go (a request's folder goes once its connection has ended).
std::vector<std::string> RequestFoldersLeft(const TServer& server)
{
    std::vector<std::string> left;
    for (int i = 0; i < 100; ++i) {
        left.clear();
        for (const auto& path : PathsUnder(server.Tmp()))
            if (path.find("/req-") != std::string::npos)
                left.push_back(path);
        if (left.empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
    return left;
}

class Serve : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (testsupport::CorpusDir().empty())
            GTEST_SKIP() << "the corpus is absent";
    }
    TempDir dir;
};

// Each route converts a real file; every bad request gets its status and a
// JSON reason; the service goes on serving after each.
TEST_F(Serve, ConvertsEachKindAndAnswersEveryBadRequest)
{
    TServer server(dir.path(), {"--jobs", "2", "--max-upload", "1M"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    auto c = server.Client();

    auto word = c.Post("/convert/word", Form({FilePart(Corpus("doc/poi_simple-list.doc")), {"quality", "80"}}));
    ASSERT_TRUE(word);
    ASSERT_EQ(word->status, 200) << word->body;
    EXPECT_EQ(word->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(CheckedPages(dir, word->body, "word.pdf"), 1);

    auto pdf = c.Post("/convert/pdf", Form({{"file", word->body, "in.pdf"}, {"dpi", "150"}}));
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200) << pdf->body;
    EXPECT_EQ(CheckedPages(dir, pdf->body, "pdf.pdf"), 1);

    auto pictures = c.Post("/convert/picture", Form({FilePart(Corpus("jpeg/go_video-001.jpeg")),
                                                     FilePart(Corpus("jpeg/imaging_orientation_6.jpg")),
                                                     {"paper", "A3"}}));
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->status, 200) << pictures->body;
    EXPECT_EQ(CheckedPages(dir, pictures->body, "pictures.pdf"), 2);

    // Two presentations at once with different slides per page: each gets
    // its own.
    auto slides = [&](const std::string& perPage) {
        return server.Client().Post(
            "/convert/ppt", Form({FilePart(Corpus("ppt/poi_41246-2.ppt")), {"per-page", perPage}, {"pages", "1-4"}}));
    };
    auto one = std::async(std::launch::async, slides, "1");
    auto four = std::async(std::launch::async, slides, "4");
    auto r1 = one.get(), r4 = four.get();
    ASSERT_TRUE(r1 && r4);
    ASSERT_EQ(r1->status, 200) << r1->body;
    ASSERT_EQ(r4->status, 200) << r4->body;
    EXPECT_EQ(CheckedPages(dir, r1->body, "ppt1.pdf"), 4);
    EXPECT_EQ(CheckedPages(dir, r4->body, "ppt4.pdf"), 1);

    // Protection travels with the request too.
    auto locked = c.Post("/convert/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg")),
                                                   {"user-password", "open sesame"}, {"key-length", "128"}}));
    ASSERT_TRUE(locked);
    ASSERT_EQ(locked->status, 200) << locked->body;
    testsupport::WriteFile(dir.file("locked.pdf"), locked->body);
    EXPECT_FALSE(testsupport::QpdfCheck(dir.file("locked.pdf")).ok);
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("locked.pdf"), "open sesame").ok);

    const std::string doc = testsupport::ReadFile(Corpus("doc/poi_Word6.doc"));
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<TPart> manyParts = {{"file", doc, "a.doc"}};
    for (int i = 0; i < 1000; ++i)
        manyParts.push_back({"stamp", "x", ""});
    struct TCase {
        const char* what;
        std::string route;
        std::vector<TPart> parts;
        int status;
    } cases[] = {
        {"no file", "/convert/word", {{"quality", "80"}}, 400},
        {"unknown field", "/convert/word", {{"file", doc, "a.doc"}, {"colour", "red"}}, 400},
        {"a field naming a file here", "/convert/word", {{"file", doc, "a.doc"}, {"logo", "/etc/passwd"}}, 400},
        {"quality out of range", "/convert/word", {{"file", doc, "a.doc"}, {"quality", "101"}}, 400},
        {"dpi out of range", "/convert/word", {{"file", doc, "a.doc"}, {"dpi", "5"}}, 400},
        {"per-page not offered", "/convert/ppt", {{"file", doc, "a.ppt"}, {"per-page", "5"}}, 400},
        {"paper unknown", "/convert/picture", {{"file", doc, "a.jpg"}, {"paper", "A5"}}, 400},
        {"two files for one document", "/convert/word", {{"file", doc, "a.doc"}, {"file", doc, "b.doc"}}, 400},
        {"1000 parts", "/convert/word", manyParts, 400},
        {"random bytes as .doc", "/convert/word", {{"file", noise, "noise.doc"}}, 400},
        {"a picture as a presentation", "/convert/ppt", {FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}, 400},
        {"a document that needs a password", "/convert/word", {FilePart(Corpus("doc/poi_PasswordProtected.doc"))},
         422},
        {"a wrong password", "/convert/word",
         {FilePart(Corpus("doc/poi_PasswordProtected.doc")), {"password", "not it"}}, 422},
        {"over --max-upload", "/convert/picture", {FilePart(Corpus("jpeg/poi_KEY02_image8_4000x2250.jpeg"))}, 413},
        {"no such conversion", "/convert/excel", {{"file", doc, "a.doc"}}, 404},
    };
    for (const auto& k : cases) {
        auto r = c.Post(k.route, Form(k.parts));
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
        EXPECT_FALSE(JsonField(r->body, "error").empty()) << k.what << ": " << r->body;
    }
    auto plain = c.Post("/convert/word", doc, "application/msword");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400);
    // Cut off in the middle of the body.
    const std::string cut = "POST /convert/word HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                            "boundary=XyZ\r\nContent-Length: 100000\r\n\r\n--XyZ\r\nContent-Disposition: "
                            "form-data; name=\"file\"; filename=\"a.doc\"\r\n\r\nabc";
    RawRequest(server.Port(), cut, true);

    auto health = c.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto version = c.Get("/version");
    ASSERT_TRUE(version);
    EXPECT_FALSE(JsonField(version->body, "version").empty()) << version->body;
    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("zandrel_jobs_total{kind=\"ppt\",outcome=\"done\"} 2"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("zandrel_requests_total{route=\"/convert/word\",status=\"422\"} 2"),
              std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("zandrel_conversion_seconds_count{kind=\"word\"}"), std::string::npos);
    EXPECT_NE(metrics->body.find("zandrel_queue_depth 0"), std::string::npos);

    // Still serving; and nothing of the requests is left on disk.
    auto again = c.Post("/convert/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;
    const auto left = RequestFoldersLeft(server);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_TRUE(ProcessesWith(server.Tmp()).empty());
}

// With a token every request needs it; a full queue turns requests away
// with Retry-After; a conversion past --timeout is answered 504.
TEST_F(Serve, TokenQueueAndTimeout)
{
    const std::string token = "s3cret-token-0123456789";
    testsupport::WriteFile(dir.file("token"), token + "\n");
    TServer server(dir.path(), {"--jobs", "1", "--queue", "1", "--timeout", "4", "--token-file", dir.file("token")});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady(token)) << server.Log();

    for (const std::string& wrong : {std::string(), std::string("s3cret-token-012345678X"), token + "x"}) {
        auto r = server.Client(wrong).Get("/version");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << wrong;
        auto post = server.Client(wrong).Post("/convert/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
        ASSERT_TRUE(post);
        EXPECT_EQ(post->status, 401) << wrong;
    }
    auto c = server.Client(token);
    auto ok = c.Post("/convert/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;

    // Every page of a long document at a high resolution: past 4 seconds.
    const auto slow = Form({FilePart(Corpus("doc/poi_53379_29p_landscape_sections.doc")), {"pages", "all"},
                            {"dpi", "600"}, {"encoding", "jpeg"}});
    auto late = c.Post("/convert/word", slow);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 504) << late->body;

    // One converting, one queued, the third turned away.
    auto first = c.Post("/jobs/word", slow);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 202);
    std::vector<int> statuses;
    std::string retryAfter;
    for (int i = 0; i < 3; ++i) {
        auto r = c.Post("/jobs/word", slow);
        ASSERT_TRUE(r);
        statuses.push_back(r->status);
        if (r->status == 503)
            retryAfter = r->get_header_value("Retry-After");
    }
    // Room for one running and one queued: of the three after the first,
    // two at least are turned away.
    EXPECT_GE(std::count(statuses.begin(), statuses.end(), 503), 2)
        << statuses[0] << " " << statuses[1] << " " << statuses[2];
    EXPECT_FALSE(retryAfter.empty());
    // The job past its time is failed with its reason.
    const std::string id = JsonField(first->body, "id");
    std::string status;
    for (int i = 0; i < 300 && status != "failed" && status != "done"; ++i) {
        std::this_thread::sleep_for(100ms);
        auto s = c.Get("/jobs/" + id);
        ASSERT_TRUE(s);
        status = JsonField(s->body, "status");
    }
    EXPECT_EQ(status, "failed");
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// Jobs answered later, kept for --keep and then gone with their files; an
// engine killed under a job is replaced and only that job is at stake;
// SIGTERM lets the running conversion finish and answer, then the service
// exits 0 leaving nothing behind.
TEST_F(Serve, JobsExpireEnginesAreReplacedAndSigtermDrains)
{
    TServer server(dir.path(), {"--jobs", "1", "--keep", "3"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    auto c = server.Client();

    auto wait = [&](const std::string& id) {
        std::string status;
        for (int i = 0; i < 1200 && status != "failed" && status != "done"; ++i) {
            std::this_thread::sleep_for(100ms);
            auto s = c.Get("/jobs/" + id);
            if (s)
                status = JsonField(s->body, "status");
        }
        return status;
    };
    auto job = c.Post("/jobs/word", Form({FilePart(Corpus("doc/poi_simple-list.doc")), {"stamp", "preview"}}));
    ASSERT_TRUE(job);
    ASSERT_EQ(job->status, 202) << job->body;
    const std::string id = JsonField(job->body, "id");
    EXPECT_EQ(job->get_header_value("Location"), "/jobs/" + id);
    EXPECT_EQ(wait(id), "done");
    auto result = c.Get("/jobs/" + id + "/result");
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(CheckedPages(dir, result->body, "job.pdf"), 1);
    auto unknown = c.Get("/jobs/0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);

    // The engine is killed while it lays out a long document; the job is
    // converted again on a fresh one, and the next job is not touched.
    auto longJob = c.Post("/jobs/word", Form({FilePart(Corpus("doc/poi_53379_29p_landscape_sections.doc")),
                                              {"pages", "all"}}));
    auto shortJob = c.Post("/jobs/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
    ASSERT_TRUE(longJob && shortJob);
    const std::string longId = JsonField(longJob->body, "id"), shortId = JsonField(shortJob->body, "id");
    for (int i = 0; i < 600; ++i) {
        auto s = c.Get("/jobs/" + longId);
        if (s && JsonField(s->body, "status") == "running")
            break;
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1500ms);
    const std::vector<pid_t> engines = ProcessesWith(server.Tmp() + "/");
    ASSERT_FALSE(engines.empty());
    for (pid_t pid : engines)
        if (pid != server.Pid())
            kill(pid, SIGKILL);
    const std::string longStatus = wait(longId);
    EXPECT_TRUE(longStatus == "done" || longStatus == "failed") << longStatus;
    if (longStatus == "failed") {
        auto s = c.Get("/jobs/" + longId);
        EXPECT_NE(JsonField(s->body, "error"), "");
    }
    EXPECT_EQ(wait(shortId), "done");
    auto metrics = c.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("zandrel_engine_restarts_total{reason=\"failure\"} "), std::string::npos)
        << metrics->body;
    EXPECT_EQ(metrics->body.find("zandrel_engine_restarts_total{reason=\"failure\"} 0"), std::string::npos)
        << metrics->body;

    // Kept for 3 seconds, then gone, files too.
    std::this_thread::sleep_for(4s);
    auto gone = c.Get("/jobs/" + id + "/result");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);

    // SIGTERM in the middle of a conversion: it is answered, whole.
    auto running = std::async(std::launch::async, [&] {
        return server.Client().Post("/convert/ppt", Form({FilePart(Corpus("ppt/poi_41246-2.ppt"))}));
    });
    for (int i = 0; i < 600; ++i) {
        auto m = c.Get("/metrics");
        if (m && m->body.find("zandrel_engines_busy 1") != std::string::npos)
            break;
        std::this_thread::sleep_for(50ms);
    }
    kill(server.Pid(), SIGTERM);
    std::this_thread::sleep_for(300ms);
    auto turnedAway = server.Client().Post("/convert/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
    if (turnedAway) {
        EXPECT_EQ(turnedAway->status, 503);
    }
    auto answered = running.get();
    ASSERT_TRUE(answered);
    ASSERT_EQ(answered->status, 200) << answered->body;
    EXPECT_EQ(CheckedPages(dir, answered->body, "drained.pdf"), 10);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_TRUE(ProcessesWith(server.Tmp() + "/").empty());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(server.Tmp()))
        left.push_back(e.path());
    EXPECT_TRUE(left.empty()) << left.front();
}

// Two instances share one Redis: 40 jobs go in through both, one instance
// is killed outright in the middle, and every result comes, valid, from
// the one left.
TEST_F(Serve, TwoInstancesThroughRedisLoseNoJobWhenOneIsKilled)
{
    if (!testsupport::HaveTool("redis-server"))
        GTEST_SKIP() << "redis-server is not installed";
    const std::string socket = dir.file("redis.sock");
    auto startRedis = [&] {
        return Spawn({"/usr/bin/redis-server", "--port", "0", "--unixsocket", socket, "--unixsocketperm", "700",
                      "--save", "", "--appendonly", "no", "--dir", dir.path()},
                     dir.file("redis.log"), {});
    };
    const pid_t redis = startRedis();
    ASSERT_GT(redis, 0);
    struct TRedisGuard {
        pid_t pid;
        ~TRedisGuard()
        {
            kill(pid, SIGKILL);
            WaitFor(pid, 10s);
        }
    } redisGuard {redis};
    for (int i = 0; i < 100 && !testsupport::FileExists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(testsupport::FileExists(socket)) << testsupport::ReadFile(dir.file("redis.log"));

    const std::vector<std::string> args = {"--jobs", "1", "--redis", "unix://" + socket, "--lease", "3",
                                           "--queue", "100"};
    TServer a(dir.path(), args, "a"), b(dir.path(), args, "b");
    ASSERT_GT(a.Port(), 0) << a.Log();
    ASSERT_GT(b.Port(), 0) << b.Log();
    ASSERT_TRUE(a.WaitReady()) << a.Log();
    ASSERT_TRUE(b.WaitReady()) << b.Log();

    const std::vector<std::string> docs = {"doc/poi_Word6.doc", "doc/poi_simple-list.doc", "doc/poi_lists-margins.doc",
                                           "doc/poi_word2_landscape.doc"};
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        const TServer& via = i % 2 ? a : b;
        auto r = via.Client().Post("/jobs/word", Form({FilePart(Corpus(docs[i % docs.size()])),
                                                       {"stamp", "job " + std::to_string(i)}}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << r->body;
        ids.push_back(JsonField(r->body, "id"));
    }
    // Killed once it has converted some and holds one.
    auto done = [&](const TServer& via) {
        int n = 0;
        for (const auto& id : ids) {
            auto s = via.Client().Get("/jobs/" + id);
            n += s && JsonField(s->body, "status") == "done";
        }
        return n;
    };
    for (int i = 0; i < 1200 && done(b) < 8; ++i)
        std::this_thread::sleep_for(100ms);
    bool busy = false;
    for (int i = 0; i < 500 && !busy; ++i) {
        auto m = a.Client().Get("/metrics");
        busy = m && m->body.find("zandrel_engines_busy 1") != std::string::npos;
        if (!busy)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(busy) << "instance a never held a job";
    const pid_t killedPid = a.Pid();
    a.Kill();

    const auto until = std::chrono::steady_clock::now() + 400s;
    while (done(b) < 40 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(500ms);
    std::set<std::string> bodies;
    for (size_t i = 0; i < ids.size(); ++i) {
        auto s = b.Client().Get("/jobs/" + ids[i]);
        ASSERT_TRUE(s);
        EXPECT_EQ(JsonField(s->body, "status"), "done") << i << ": " << s->body;
        auto r = b.Client().Get("/jobs/" + ids[i] + "/result");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << i << ": " << r->body;
        EXPECT_GE(CheckedPages(dir, r->body, "r" + std::to_string(i) + ".pdf"), 1);
        bodies.insert(r->body);
    }
    // Each job its own stamp: forty different files.
    EXPECT_EQ(bodies.size(), 40u);
    // The killed instance's name leaves the group once its jobs are taken.
    const std::string killed = "-" + std::to_string(killedPid) + "-";
    std::string consumers;
    for (int i = 0; i < 300; ++i) {
        consumers = testsupport::Run({"redis-cli", "-s", socket, "XINFO", "CONSUMERS", "zandrel:jobs", "zandrel"}).output;
        if (consumers.find(killed) == std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(consumers.find(killed), std::string::npos) << consumers;
    EXPECT_NE(consumers.find("-" + std::to_string(b.Pid()) + "-"), std::string::npos) << consumers;

    // Redis goes away: jobs are turned away with a reason and a time to come
    // back; once it is back they are taken again (a Redis without its data:
    // the queue is made anew).
    kill(redisGuard.pid, SIGKILL);
    WaitFor(redisGuard.pid, 10s);
    auto away = b.Client().Post("/jobs/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 503) << away->body;
    EXPECT_FALSE(away->get_header_value("Retry-After").empty());
    EXPECT_FALSE(JsonField(away->body, "error").empty());
    std::filesystem::remove(socket);
    redisGuard.pid = startRedis();
    for (int i = 0; i < 100 && !testsupport::FileExists(socket); ++i)
        std::this_thread::sleep_for(50ms);
    auto back = b.Client().Post("/jobs/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, 202) << back->body;
    const std::string backId = JsonField(back->body, "id");
    std::string backStatus;
    for (int i = 0; i < 600 && backStatus != "done" && backStatus != "failed"; ++i) {
        std::this_thread::sleep_for(100ms);
        auto s = b.Client().Get("/jobs/" + backId);
        backStatus = s ? JsonField(s->body, "status") : "";
    }
    EXPECT_EQ(backStatus, "done");
    auto backResult = b.Client().Get("/jobs/" + backId + "/result");
    ASSERT_TRUE(backResult);
    ASSERT_EQ(backResult->status, 200);
    EXPECT_EQ(CheckedPages(dir, backResult->body, "back.pdf"), 1);
    EXPECT_EQ(b.Stop(), 0) << b.Log();
    // The killed instance's guard took its engines and files with it.
    for (int i = 0; i < 100 && !ProcessesWith(a.Tmp() + "/").empty(); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ProcessesWith(a.Tmp() + "/").empty());
}

// An engine is replaced between jobs once it has converted its share of
// documents or holds more memory than allowed: every job is converted, the
// replacements are counted by reason, a picture (no engine) counts for
// nothing, and the service leaves no engine behind.
TEST_F(Serve, EnginesAreRecycledBetweenJobs)
{
    const std::vector<std::string> routes = {"word", "word", "picture", "word", "word"};
    struct TCase {
        std::vector<std::string> args;
        long documents, memory;
    } cases[] = {
        {{"--recycle-after", "2", "--recycle-memory", "0"}, 2, 0},
        // Any engine holds more than a megabyte: replaced after each document.
        {{"--recycle-after", "0", "--recycle-memory", "1M"}, 0, 4},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.args));
        std::vector<std::string> args = {"--jobs", "1"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        TServer server(dir.path(), args, "recycle" + std::to_string(n++));
        ASSERT_GT(server.Port(), 0) << server.Log();
        ASSERT_TRUE(server.WaitReady()) << server.Log();
        const auto before = ProcessesWith(server.Tmp() + "/");
        ASSERT_FALSE(before.empty());
        for (size_t i = 0; i < routes.size(); ++i) {
            auto r = server.Client().Post(
                "/convert/" + routes[i], Form({FilePart(Corpus(routes[i] == "word" ? "doc/poi_Word6.doc"
                                                                                   : "jpeg/tiny_1x1.jpeg"))}));
            ASSERT_TRUE(r) << i;
            ASSERT_EQ(r->status, 200) << i << ": " << r->body;
            EXPECT_EQ(CheckedPages(dir, r->body, "recycled" + std::to_string(i) + ".pdf"), 1);
        }
        // The last replacement comes after the last answer.
        for (int i = 0; i < 600 && Figure(server, "zandrel_engine_restarts_total{reason=\"" +
                                                      std::string(k.documents ? "documents" : "memory") +
                                                      "\"}") < std::max(k.documents, k.memory);
             ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Figure(server, "zandrel_engine_restarts_total{reason=\"documents\"}"), k.documents);
        EXPECT_EQ(Figure(server, "zandrel_engine_restarts_total{reason=\"memory\"}"), k.memory);
        EXPECT_EQ(Figure(server, "zandrel_engine_restarts_total{reason=\"failure\"}"), 0);
        EXPECT_GT(Figure(server, "zandrel_engines_resident_bytes"), 1 << 20);
        // A fresh engine in place of the old: as many processes, none of them
        // the old ones.
        std::vector<pid_t> after;
        for (int i = 0; i < 200; ++i) {
            after = ProcessesWith(server.Tmp() + "/");
            if (after.size() == before.size())
                break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(after.size(), before.size());
        for (pid_t pid : before)
            EXPECT_EQ(std::count(after.begin(), after.end(), pid), 0) << pid;
        EXPECT_EQ(server.Stop(), 0) << server.Log();
        EXPECT_TRUE(ProcessesWith(server.Tmp() + "/").empty());
        EXPECT_TRUE(std::filesystem::is_empty(server.Tmp()));
    }
}

// 200 clients at once against a queue of 16: each is answered, with its PDF
// or with 503 and Retry-After; none is left waiting; afterwards the service
// converts as before and nothing of the requests is left.
TEST_F(Serve, TwoHundredClientsAtOnceAgainstAQueueOfSixteen)
{
    TServer server(dir.path(), {"--jobs", "2", "--queue", "16"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    const auto engines = ProcessesWith(server.Tmp() + "/");
    const auto form = Form({FilePart(Corpus("doc/poi_Word6.doc"))});
    constexpr int kClients = 200;
    struct TAnswer {
        int status = -1;  // -1: no answer
        std::string retryAfter, body;
    };
    std::vector<TAnswer> answers(kClients);
    std::atomic<int> arrived {0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // All start together.
            ++arrived;
            while (arrived < kClients)
                std::this_thread::yield();
            httplib::Client c("127.0.0.1", server.Port());
            c.set_connection_timeout(60, 0);
            c.set_read_timeout(300, 0);
            c.set_write_timeout(60, 0);
            if (auto r = c.Post("/convert/word", form))
                answers[i] = {r->status, r->get_header_value("Retry-After"), r->body};
            else
                answers[i].body = httplib::to_string(r.error());
        });
    for (auto& t : clients)
        t.join();
    int converted = 0, turnedAway = 0;
    for (int i = 0; i < kClients; ++i) {
        const auto& a = answers[i];
        if (a.status == 200) {
            ++converted;
            EXPECT_EQ(a.body.rfind("%PDF-", 0), 0u) << i;
        } else if (a.status == 503) {
            ++turnedAway;
            EXPECT_FALSE(a.retryAfter.empty()) << i;
            EXPECT_FALSE(JsonField(a.body, "error").empty()) << i << ": " << a.body;
        } else {
            ADD_FAILURE() << "client " << i << " got " << a.status << ": " << a.body.substr(0, 200);
        }
    }
    EXPECT_GE(converted, 1);
    EXPECT_GE(turnedAway, 1);
    for (int i = 0; i < kClients; ++i)
        if (answers[i].status == 200) {
            EXPECT_EQ(CheckedPages(dir, answers[i].body, "crowd.pdf"), 1);
            break;
        }

    auto later = server.Client().Post("/convert/word", form);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200) << later->body;
    EXPECT_EQ(Figure(server, "zandrel_queue_depth"), 0);
    const auto left = RequestFoldersLeft(server);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_EQ(ProcessesWith(server.Tmp() + "/").size(), engines.size());
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_TRUE(ProcessesWith(server.Tmp() + "/").empty());
}

// Clients that misbehave at the other end of the connection: one sends its
// upload a byte a second and is cut off at --timeout with 408; one goes away
// in the middle of its upload; one goes away before it reads its result, and
// its conversion is dropped (counted 499, not done). Each costs nothing
// lasting: no request folder, no engine more or less, and the service
// converts as before.
TEST_F(Serve, SlowAndVanishingClientsLeaveNothing)
{
    TServer server(dir.path(), {"--jobs", "1", "--timeout", "3"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    const auto engines = ProcessesWith(server.Tmp() + "/");
    const std::string doc = testsupport::ReadFile(Corpus("doc/poi_Word6.doc"));
    const std::string whole = RawPost("/convert/word", "a.doc", doc);
    // The request head and part header, announcing far more than comes.
    const std::string opening = RawPost("/convert/word", "a.doc", "", 100000);
    const std::string partHead = opening.substr(0, opening.size() - std::string("\r\n--XyZ--\r\n").size());
    struct TCase {
        const char* what;
        std::string head;
        bool trickle, readAnswer;
        int status;
        long abandoned;  // requests given up while their answer was made
    } cases[] = {
        {"uploads a byte a second", partHead, true, true, 408, 0},
        {"disconnects mid-upload", partHead + doc.substr(0, doc.size() / 2), false, false, 0, 0},
        {"disconnects before reading its result", whole, false, false, 0, 1},
    };
    long wordJobs = 0, abandoned = 0;
    const std::string given = "zandrel_requests_total{route=\"/convert/word\",status=\"499\"}";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(RudeClient(server.Port(), k.head, k.trickle, k.readAnswer), k.status);
        abandoned += k.abandoned;
        for (int i = 0; i < 600 && std::max(Figure(server, given), 0L) < abandoned; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(std::max(Figure(server, given), 0L), abandoned);
        const std::string done = "zandrel_jobs_total{kind=\"word\",outcome=\"done\"}";
        EXPECT_EQ(std::max(Figure(server, done), 0L), wordJobs);
        const auto left = RequestFoldersLeft(server);
        EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
        EXPECT_EQ(ProcessesWith(server.Tmp() + "/").size(), engines.size());
        EXPECT_EQ(Figure(server, "zandrel_engines_busy"), 0);
        auto r = server.Client().Post("/convert/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        ++wordJobs;
    }
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_TRUE(ProcessesWith(server.Tmp() + "/").empty());
    EXPECT_TRUE(std::filesystem::is_empty(server.Tmp()));
}

// Waits for the job to end; its last status.
std::string WaitForJob(const TServer& server, const std::string& id, const std::string& token = "")
{
    std::string status;
    for (int i = 0; i < 1200 && status != "failed" && status != "done"; ++i) {
        std::this_thread::sleep_for(100ms);
        auto s = server.Client(token).Get("/jobs/" + id);
        status = s ? JsonField(s->body, "status") : "";
    }
    return status;
}

// Files left in the service's folder whose name starts with prefix.
std::vector<std::string> FilesNamed(const TServer& server, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& path : PathsUnder(server.Tmp()))
        if (std::filesystem::path(path).filename().string().rfind(prefix, 0) == 0)
            found.push_back(path);
    return found;
}

// Clients the service holds against: fifty that send their request heads a
// byte at a time hold no thread, so /health and a conversion are answered
// meanwhile, and each of the fifty is cut off at the head deadline with 408;
// three pipelined requests get their three answers in order; wrong methods
// get 405 with Allow; the auth scheme is read in any case; a body cut short
// by a half-close gets 400; more connections from one address than
// --per-address are turned away with 503.
TEST_F(Serve, HoldsAgainstSlowAndOddClients)
{
    const std::string token = "s3cret-token-0123456789";
    testsupport::WriteFile(dir.file("token"), token + "\n");
    TServer server(dir.path(), {"--jobs", "1", "--token-file", dir.file("token"), "--per-address", "60"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady(token)) << server.Log();
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    const std::string tiny = testsupport::ReadFile(Corpus("jpeg/tiny_1x1.jpeg"));

    {
        std::vector<int> slow;
        for (int i = 0; i < 50; ++i) {
            const int fd = Connect(server.Port());
            ASSERT_GE(fd, 0);
            send(fd, "GET /health HTTP/1.1\r\nHost: x\r\n", 31, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
        std::atomic<bool> trickling {true};
        std::thread trickle([&] {
            while (trickling) {
                for (int fd : slow)
                    send(fd, "X", 1, MSG_NOSIGNAL);
                std::this_thread::sleep_for(500ms);
            }
        });
        // Five seconds at most, where fifty such clients once held the service
        // for half a minute.
        auto quick = server.Client(token);
        quick.set_read_timeout(5, 0);
        const auto asked = std::chrono::steady_clock::now();
        auto health = quick.Get("/health");
        const double healthSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_TRUE(health) << httplib::to_string(health.error());
        EXPECT_EQ(health->status, 200);
        RecordProperty("health_seconds_beside_50_slow_clients", std::to_string(healthSeconds));
        quick.set_read_timeout(30, 0);
        auto converted = quick.Post("/convert/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg"))}));
        ASSERT_TRUE(converted) << httplib::to_string(converted.error());
        EXPECT_EQ(converted->status, 200) << converted->body;
        trickling = false;
        trickle.join();
        int cut = 0;
        for (int fd : slow)
            cut += AnswerStatus(fd, 30) == 408;
        EXPECT_EQ(cut, 50);
    }

    // Three requests in one write: three answers, in order.
    {
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        const std::string three = "GET /version HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n" +
                                  RawPost("/convert/picture", "a.jpg", tiny, 0, {}, auth) +
                                  "GET /health HTTP/1.1\r\nHost: x\r\n" + auth + "Connection: close\r\n\r\n";
        ASSERT_EQ(send(fd, three.data(), three.size(), MSG_NOSIGNAL), static_cast<ssize_t>(three.size()));
        std::string rest;
        const std::string first = ReadAnswer(fd, 60, rest), second = ReadAnswer(fd, 60, rest),
                          third = ReadAnswer(fd, 60, rest);
        close(fd);
        EXPECT_EQ(StatusOf(first), 200) << first;
        EXPECT_NE(first.find("\"version\""), std::string::npos) << first;
        EXPECT_EQ(StatusOf(second), 200) << second.substr(0, 300);
        EXPECT_NE(second.find("\r\n\r\n%PDF-"), std::string::npos) << second.substr(0, 300);
        EXPECT_EQ(StatusOf(third), 200) << third;
        EXPECT_NE(third.find("\"status\": \"ready\""), std::string::npos) << third;
    }

    const std::string cutBody = RawPost("/convert/word", "a.doc", "", 100000, {}, auth);
    struct TCase {
        const char* what;
        std::string request;
        bool halfClose;
        int status;
        std::string header;  // a line the answer holds
    } cases[] = {
        {"DELETE on /health", "DELETE /health HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", false, 405, "Allow: GET"},
        {"GET on a conversion", "GET /convert/word HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", false, 405,
         "Allow: POST"},
        {"PUT on a job", "PUT /jobs/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: x\r\n" + auth +
                             "Content-Length: 0\r\n\r\n",
         false, 405, "Allow: GET"},
        {"no such route", "GET /nothing HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", false, 404, ""},
        {"the scheme in lower case", "GET /health HTTP/1.1\r\nHost: x\r\nauthorization: bearer " + token + "\r\n\r\n",
         false, 200, ""},
        {"the scheme in capitals", "GET /health HTTP/1.1\r\nHost: x\r\nAuthorization: BEARER " + token + "\r\n\r\n",
         false, 200, ""},
        {"another scheme", "GET /health HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " + token + "\r\n\r\n", false,
         401, "WWW-Authenticate: Bearer"},
        {"no token", "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", false, 401, "WWW-Authenticate: Bearer"},
        {"a body cut short by a half-close", cutBody.substr(0, cutBody.size() - 20), true, 400, ""},
        {"a head of 70 KB", "GET /health HTTP/1.1\r\nHost: x\r\n" + auth + "X-Big: " + std::string(70000, 'a') +
                                "\r\n\r\n",
         false, 431, ""},
        {"no HTTP at all", "HELLO THERE\r\n\r\n", false, 400, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        send(fd, k.request.data(), k.request.size(), MSG_NOSIGNAL);
        if (k.halfClose)
            shutdown(fd, SHUT_WR);
        std::string rest;
        const std::string answer = ReadAnswer(fd, 30, rest);
        close(fd);
        EXPECT_EQ(StatusOf(answer), k.status) << answer.substr(0, 300);
        if (!k.header.empty()) {
            EXPECT_NE(answer.find("\r\n" + k.header + "\r\n"), std::string::npos) << answer.substr(0, 300);
        }
        if (k.status != 200) {
            EXPECT_FALSE(JsonField(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n"))), "error").empty())
                << answer;
        }
    }

    // Sixty connections from this address are all it may hold at once (the
    // ones above are closed by then).
    std::this_thread::sleep_for(1s);
    std::vector<int> held;
    for (int i = 0; i < 60; ++i)
        held.push_back(Connect(server.Port()));
    std::this_thread::sleep_for(300ms);
    const int extra = Connect(server.Port());
    ASSERT_GE(extra, 0);
    std::string rest;
    const std::string refused = ReadAnswer(extra, 30, rest);
    close(extra);
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    EXPECT_NE(refused.find("Retry-After: "), std::string::npos) << refused;
    for (int fd : held)
        close(fd);
    EXPECT_TRUE(server.WaitReady(token, 30s));
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// Ten clients that send a long conversion each and go away after a second:
// the two running are stopped and the eight queued dropped, each counted
// 499 and none done, and the engines are free for the next client.
TEST_F(Serve, AbandonedRequestsAreDropped)
{
    TServer server(dir.path(), {"--jobs", "2", "--queue", "16"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    const std::string slow =
        RawPost("/convert/word", "long.doc", testsupport::ReadFile(Corpus("doc/poi_53379_29p_landscape_sections.doc")),
                0, {{"pages", "all"}, {"dpi", "600"}, {"encoding", "jpeg"}});
    std::vector<int> clients;
    for (int i = 0; i < 10; ++i) {
        const int fd = Connect(server.Port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, slow.data(), slow.size(), MSG_NOSIGNAL), static_cast<ssize_t>(slow.size()));
        clients.push_back(fd);
    }
    for (int i = 0; i < 100 && Figure(server, "zandrel_engines_busy") < 2; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Figure(server, "zandrel_engines_busy"), 2);
    std::this_thread::sleep_for(1s);
    const auto gone = std::chrono::steady_clock::now();
    for (int fd : clients)
        close(fd);
    const std::string given = "zandrel_requests_total{route=\"/convert/word\",status=\"499\"}";
    for (int i = 0; i < 1200; ++i) {
        if (Figure(server, given) == 10 && Figure(server, "zandrel_engines_busy") == 0 &&
            Figure(server, "zandrel_queue_depth") == 0)
            break;
        std::this_thread::sleep_for(100ms);
    }
    RecordProperty("seconds_until_free",
                   std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count()));
    EXPECT_EQ(Figure(server, given), 10);
    EXPECT_EQ(Figure(server, "zandrel_engines_busy"), 0);
    EXPECT_EQ(Figure(server, "zandrel_queue_depth"), 0);
    EXPECT_EQ(Figure(server, "zandrel_requests_total{route=\"/convert/word\",status=\"200\"}"), -1);
    EXPECT_EQ(Figure(server, "zandrel_jobs_total{kind=\"word\",outcome=\"done\"}"), -1);
    // The two that ran were stopped, the eight queued never started.
    EXPECT_EQ(Figure(server, "zandrel_jobs_total{kind=\"word\",outcome=\"abandoned\"}"), 2);

    auto next = server.Client().Post("/convert/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(CheckedPages(dir, next->body, "next.pdf"), 1);
    const auto left = RequestFoldersLeft(server);
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    EXPECT_TRUE(ProcessesWith(server.Tmp() + "/").empty());
}

// The resident memory of a process, in bytes.
long ResidentBytes(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6)) * 1024;
    return -1;
}

// Bombs of a few kilobytes (PDF form fields that share their nodes a
// billion times, drawings that draw each other 2^40 times) and of 300 KB (a
// .docx whose text inflates to 300 MB) each fail their own job with 422 and
// the limit's name, while documents go on converting beside them; the
// service's own memory stays flat and it goes on serving.
TEST_F(Serve, BombsFailOnlyTheirOwnJobs)
{
    if (!testsupport::HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    const std::string in = dir.file("hostile");
    // Broken on purpose: not among the files the folder's end checks.
    struct TRemove {
        std::string path;
        ~TRemove() { std::filesystem::remove_all(path); }
    } removeInputs {in};
    std::filesystem::create_directories(in + "/canary");
    const std::string tests = std::string(ZANDREL_SOURCE_DIR) + "/tests/app/";
    for (const auto& maker : std::vector<std::vector<std::string>> {
             {"python3", tests + "make_hostile_pdf.py", in}, {"python3", tests + "make_hostile.py", in, in + "/canary", "9"}}) {
        const auto made = testsupport::Run(maker);
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    TServer server(dir.path(), {"--jobs", "2"}, "serve",
                   {"ZANDREL_ENGINE_CPU_SECONDS=8", "ZANDREL_ENGINE_MEMORY_MB=3072"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    auto plain = server.Client().Post("/convert/pdf", Form({FilePart(in + "/plain.pdf")}));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->status, 200) << plain->body;
    const long before = ResidentBytes(server.Pid());
    ASSERT_GT(before, 0);

    std::atomic<bool> bombsDone {false};
    auto beside = std::async(std::launch::async, [&] {
        std::vector<int> statuses;
        while (!bombsDone) {
            auto r = server.Client().Post("/convert/word", Form({FilePart(Corpus("doc/poi_simple-list.doc"))}));
            statuses.push_back(r ? r->status : -1);
        }
        return statuses;
    });
    for (const auto& [route, bomb] : std::vector<std::pair<std::string, std::string>> {
             {"/convert/pdf", "form-laughs.pdf"}, {"/convert/pdf", "draw-laughs.pdf"}, {"/convert/word", "zip-run.docx"}}) {
        SCOPED_TRACE(bomb);
        auto r = server.Client().Post(route, Form({FilePart(in + "/" + bomb)}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 422) << r->body;
        EXPECT_NE(r->body.find("limit ("), std::string::npos) << r->body;
    }
    bombsDone = true;
    const std::vector<int> statuses = beside.get();
    EXPECT_GE(statuses.size(), 2u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), static_cast<long>(statuses.size()))
        << testing::PrintToString(statuses);
    const long after = ResidentBytes(server.Pid());
    RecordProperty("service_rss_growth_bytes", std::to_string(after - before));
    EXPECT_LT(after - before, 64l << 20);
    auto health = server.Client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// Documents that link pictures by path and by address, include files,
// fetch through formulas and run macros on opening, sent to /convert and to
// /jobs: each converts with nothing from outside in it (the canary picture
// is magenta), and nobody calls the loopback listener they point at.
TEST_F(Serve, HostileDocumentsReachNothingThroughTheService)
{
    for (const char* tool : {"python3", "pdftoppm"})
        if (!testsupport::HaveTool(tool))
            GTEST_SKIP() << tool << " is not installed";
    testsupport::TLoopbackListener listener;
    const std::string in = dir.file("hostile"), canary = dir.file("canary");
    std::filesystem::create_directories(in);
    std::filesystem::create_directories(canary);
    const auto made = testsupport::Run({"python3", std::string(ZANDREL_SOURCE_DIR) + "/tests/app/make_hostile.py", in,
                                        canary, std::to_string(listener.Port())});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    TServer server(dir.path(), {"--jobs", "2"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    struct TCase {
        const char* kind;
        const char* name;
        bool async;
    };
    const std::vector<TCase> cases = {
        {"word", "docx-links.docx", false}, {"word", "rtf-links.rtf", false},   {"word", "html-links.doc", true},
        {"word", "odt-links.fodt", true},   {"word", "ods-links.fods", false},  {"word", "xlsx-links.xlsx", true},
        {"ppt", "odp-links.fodp", false},   {"ppt", "pptx-links.pptx", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string route = std::string(c.async ? "/jobs/" : "/convert/") + c.kind;
        auto r = server.Client().Post(route, Form({FilePart(in + "/" + c.name), {"no-marks", "1"}}));
        ASSERT_TRUE(r);
        std::string pdf;
        if (c.async) {
            ASSERT_EQ(r->status, 202) << r->body;
            const std::string id = JsonField(r->body, "id");
            ASSERT_EQ(WaitForJob(server, id), "done");
            auto result = server.Client().Get("/jobs/" + id + "/result");
            ASSERT_TRUE(result);
            ASSERT_EQ(result->status, 200);
            pdf = result->body;
        } else {
            ASSERT_EQ(r->status, 200) << r->body;
            pdf = r->body;
        }
        const std::string path = dir.file(std::string(c.name) + ".pdf");
        testsupport::WriteFile(path, pdf);
        EXPECT_EQ(testsupport::MagentaPixels(path, 1), 0);
    }
    EXPECT_EQ(listener.Hits(), 0);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// Without Redis: an asynchronous job's upload is gone from disk once its
// conversion ends, done or failed, while its result is kept; results are
// kept within --keep-max, the oldest going first.
TEST_F(Serve, JobsKeepTheirResultsOnlyWithinKeepMax)
{
    // poi_Word6.doc makes a PDF of about 5 KB: room for one, not two.
    const std::string kOneResultFits = "8K";
    TServer server(dir.path(), {"--jobs", "1", "--keep-max", kOneResultFits});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    auto c = server.Client();
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    struct TCase {
        const char* what;
        TPart file;
        std::string status;
    } cases[] = {
        {"a document", FilePart(Corpus("doc/poi_Word6.doc")), "done"},
        {"random bytes", {"file", noise, "noise.doc"}, "failed"},
        {"the same document again", FilePart(Corpus("doc/poi_Word6.doc")), "done"},
    };
    std::vector<std::string> ids;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto r = c.Post("/jobs/word", Form({k.file}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << r->body;
        ids.push_back(JsonField(r->body, "id"));
        EXPECT_EQ(WaitForJob(server, ids.back()), k.status);
        const auto inputs = FilesNamed(server, "in0");
        EXPECT_TRUE(inputs.empty()) << testing::PrintToString(inputs);
    }
    // The first result made room for the last; the failure is kept.
    int firstStatus = 0;
    for (int i = 0; i < 50 && firstStatus != 404; ++i) {
        std::this_thread::sleep_for(100ms);
        auto first = c.Get("/jobs/" + ids[0] + "/result");
        firstStatus = first ? first->status : 0;
    }
    EXPECT_EQ(firstStatus, 404);
    auto failure = c.Get("/jobs/" + ids[1]);
    ASSERT_TRUE(failure);
    EXPECT_EQ(JsonField(failure->body, "status"), "failed") << failure->body;
    auto last = c.Get("/jobs/" + ids[2] + "/result");
    ASSERT_TRUE(last);
    ASSERT_EQ(last->status, 200) << last->body;
    EXPECT_EQ(CheckedPages(dir, last->body, "kept.pdf"), 1);
    EXPECT_EQ(FilesNamed(server, "out.pdf").size(), 1u);
    EXPECT_EQ(server.Stop(), 0) << server.Log();
}

// With Redis: an upload larger than Redis takes is refused up front with
// 413; passwords are sealed, so that neither Redis nor its append-only file
// holds them in clear, and none is left in the job once it ends; Redis
// stopped while a job converts: /health says so and stays 200, synchronous
// conversions go on, and once Redis is back the job's outcome is written.
TEST_F(Serve, RedisHoldsNoPasswordAndItsAbsenceStallsNothing)
{
    if (!testsupport::HaveTool("redis-server") || !testsupport::HaveTool("redis-cli"))
        GTEST_SKIP() << "redis-server is not installed";
    const std::string socket = dir.file("redis.sock");
    const std::string data = dir.file("redis-data");
    std::filesystem::create_directories(data);
    auto startRedis = [&] {
        std::filesystem::remove(socket);
        const pid_t pid = Spawn({"/usr/bin/redis-server", "--port", "0", "--unixsocket", socket, "--unixsocketperm",
                                 "700", "--save", "", "--appendonly", "yes", "--appendfsync", "always", "--dir", data,
                                 "--proto-max-bulk-len", "1mb"},
                                dir.file("redis.log"), {});
        for (int i = 0; i < 100 && !testsupport::FileExists(socket); ++i)
            std::this_thread::sleep_for(50ms);
        return pid;
    };
    struct TRedisGuard {
        pid_t pid;
        ~TRedisGuard()
        {
            kill(pid, SIGKILL);
            WaitFor(pid, 10s);
        }
    } redis {startRedis()};
    ASSERT_TRUE(testsupport::FileExists(socket)) << testsupport::ReadFile(dir.file("redis.log"));
    testsupport::WriteFile(dir.file("secret"), "0123456789abcdef0123456789abcdef-shared\n");
    TServer server(dir.path(), {"--jobs", "1", "--redis", "unix://" + socket, "--secret-file", dir.file("secret"),
                                "--lease", "3"});
    ASSERT_GT(server.Port(), 0) << server.Log();
    ASSERT_TRUE(server.WaitReady()) << server.Log();
    auto c = server.Client();
    auto redisState = [&] {
        auto h = c.Get("/health");
        return h ? JsonField(h->body, "redis") : "";
    };
    for (int i = 0; i < 100 && redisState() != "up"; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(redisState(), "up");

    // Over the 1 MB Redis was started with: refused before it is stored.
    auto big = c.Post("/jobs/picture", Form({{"file", std::string(1536 * 1024, 'x'), "big.jpg"}}));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413) << big->body;
    EXPECT_NE(JsonField(big->body, "error").find("Redis"), std::string::npos) << big->body;

    const std::string userPassword = "canary-user-5u8q", ownerPassword = "canary-owner-7k2w";
    auto locked = c.Post("/jobs/word", Form({FilePart(Corpus("doc/poi_Word6.doc")), {"user-password", userPassword},
                                             {"owner-password", ownerPassword}}));
    ASSERT_TRUE(locked);
    ASSERT_EQ(locked->status, 202) << locked->body;
    const std::string lockedId = JsonField(locked->body, "id");
    EXPECT_EQ(WaitForJob(server, lockedId), "done");
    auto pdf = c.Get("/jobs/" + lockedId + "/result");
    ASSERT_TRUE(pdf);
    ASSERT_EQ(pdf->status, 200) << pdf->body;
    testsupport::WriteFile(dir.file("locked.pdf"), pdf->body);
    EXPECT_FALSE(testsupport::QpdfCheck(dir.file("locked.pdf")).ok);
    EXPECT_TRUE(testsupport::QpdfCheck(dir.file("locked.pdf"), userPassword).ok);
    const auto fields =
        testsupport::Run({"redis-cli", "-s", socket, "HKEYS", "zandrel:job:" + lockedId}).output;
    EXPECT_NE(fields.find("result"), std::string::npos) << fields;
    EXPECT_EQ(fields.find("opts"), std::string::npos) << fields;
    EXPECT_EQ(fields.find("file0"), std::string::npos) << fields;
    // Everything Redis holds or wrote: its memory as a dump, its log.
    ASSERT_EQ(testsupport::Run({"redis-cli", "-s", socket, "SAVE"}).exitCode, 0);
    std::string stored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data))
        if (e.is_regular_file())
            stored += testsupport::ReadFile(e.path());
    EXPECT_NE(stored.find(lockedId), std::string::npos) << "the job is not in what Redis stored";
    for (const std::string& secret : {userPassword, ownerPassword, std::string("canary-")}) {
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;
        EXPECT_EQ(server.Log().find(secret), std::string::npos) << secret;
    }

    // Redis goes away under a running job.
    auto long_ = c.Post("/jobs/word", Form({FilePart(Corpus("doc/poi_53379_29p_landscape_sections.doc"))}));
    ASSERT_TRUE(long_);
    ASSERT_EQ(long_->status, 202) << long_->body;
    const std::string longId = JsonField(long_->body, "id");
    std::string state;
    for (int i = 0; i < 600 && state != "running" && state != "done"; ++i) {
        auto s = c.Get("/jobs/" + longId);
        state = s ? JsonField(s->body, "status") : "";
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(state, "running");
    kill(redis.pid, SIGKILL);
    WaitFor(redis.pid, 10s);
    for (int i = 0; i < 100 && redisState() != "down"; ++i)
        std::this_thread::sleep_for(100ms);
    auto health = c.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << health->body;
    EXPECT_EQ(JsonField(health->body, "redis"), "down") << health->body;
    // The long job ends meanwhile; conversions here are not held behind its
    // outcome (they once waited half a minute for it: 20 seconds at most).
    auto quick = server.Client();
    quick.set_read_timeout(20, 0);
    for (int i = 0; i < 3; ++i) {
        auto r = quick.Post("/convert/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
        ASSERT_TRUE(r) << i << ": " << httplib::to_string(r.error());
        EXPECT_EQ(r->status, 200) << r->body;
    }
    auto away = c.Get("/jobs/" + longId);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->status, 503) << away->body;
    EXPECT_FALSE(away->get_header_value("Retry-After").empty());

    // Back with its data: the outcome kept meanwhile is written.
    redis.pid = startRedis();
    EXPECT_EQ(WaitForJob(server, longId), "done");
    auto longPdf = c.Get("/jobs/" + longId + "/result");
    ASSERT_TRUE(longPdf);
    ASSERT_EQ(longPdf->status, 200) << longPdf->body;
    EXPECT_GE(CheckedPages(dir, longPdf->body, "long.pdf"), 1);
    EXPECT_EQ(server.Stop(), 0) << server.Log();

    // Without a shared secret an instance takes no password for Redis; the
    // outcomes kept in Redis are bounded by --keep-max (poi_Word6.doc makes
    // a PDF of about 5 KB: room for one, not two), the oldest going first.
    TServer plain(dir.path(), {"--jobs", "1", "--redis", "unix://" + socket, "--keep-max", "8K"}, "plain");
    ASSERT_GT(plain.Port(), 0) << plain.Log();
    ASSERT_TRUE(plain.WaitReady()) << plain.Log();
    auto refused = plain.Client().Post(
        "/jobs/picture", Form({FilePart(Corpus("jpeg/tiny_1x1.jpeg")), {"user-password", userPassword}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << refused->body;
    EXPECT_NE(JsonField(refused->body, "error").find("--secret-file"), std::string::npos) << refused->body;
    std::vector<std::string> kept;
    for (int i = 0; i < 2; ++i) {
        auto r = plain.Client().Post("/jobs/word", Form({FilePart(Corpus("doc/poi_Word6.doc"))}));
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 202) << r->body;
        kept.push_back(JsonField(r->body, "id"));
        EXPECT_EQ(WaitForJob(plain, kept.back()), "done");
    }
    auto older = plain.Client().Get("/jobs/" + kept[0] + "/result");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->status, 404) << older->body;
    auto newer = plain.Client().Get("/jobs/" + kept[1] + "/result");
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->status, 200) << newer->body;
    EXPECT_EQ(plain.Stop(), 0) << plain.Log();
}

}  // namespace

// Where no sandbox can be made (here: no bubblewrap where it is looked for) the service
// refuses to start and says how to go on; --no-sandbox starts it.
TEST_F(Serve, RefusesToStartWithoutTheEnginesSandboxUnlessTold)
{
    const std::string log = dir.file("refused.log");
    const std::vector<std::string> env = {"ZANDREL_BWRAP=/nonexistent/bwrap", "TMPDIR=" + dir.path(),
                                          "QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
    const pid_t refused = Spawn({ZANDREL_FULL_EXE, "serve", "--listen", "127.0.0.1:0"}, log, env);
    const int refusedCode = WaitFor(refused, 60s);
    if (refusedCode == -1) {
        kill(refused, SIGKILL);
        WaitFor(refused, 30s);
    }
    EXPECT_EQ(refusedCode, 1);
    const std::string said = testsupport::ReadFile(log);
    EXPECT_NE(said.find("sandbox"), std::string::npos) << said;
    EXPECT_NE(said.find("--no-sandbox"), std::string::npos) << said;
    EXPECT_EQ(said.find("listening"), std::string::npos) << said;

    const std::string startedLog = dir.file("started.log");
    const pid_t started = Spawn({ZANDREL_FULL_EXE, "serve", "--listen", "127.0.0.1:0", "--no-sandbox"}, startedLog, env);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until &&
           testsupport::ReadFile(startedLog).find("listening on") == std::string::npos)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(testsupport::ReadFile(startedLog).find("listening on"), std::string::npos)
        << testsupport::ReadFile(startedLog);
    kill(started, SIGTERM);
    const int startedCode = WaitFor(started, 120s);
    if (startedCode == -1) {
        kill(started, SIGKILL);
        WaitFor(started, 30s);
    }
    EXPECT_EQ(startedCode, 0);
}
