// zandrel serve as a process on a loopback port, with its real engines; the
// scale-out test with a redis-server of its own on a private socket.
#include <gtest/gtest.h>

#include <httplib.h>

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

// Starts argv with stdout and stderr into log and extra NAME=value entries in
// its environment; returns its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, const std::vector<std::string>& env)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : env)
            replaced |= x.rfind(name + "=", 0) == 0;
        if (!replaced)
            envs.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for pid to end; its exit code, -1 when it did not end in time.
int WaitFor(pid_t pid, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(50ms);
    }
}

// Processes whose command line holds marker (the test's folder: the
// service's engines live under it).
std::vector<pid_t> ProcessesWith(const std::string& marker)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ifstream st(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            continue;
        if (cmd.find(marker) != std::string::npos && std::stoi(name) != getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

// One zandrel serve, in a folder of the test's: its TMPDIR is dir/tmp, so
// that everything it puts on disk, and its engines, can be found.
class TServer {
public:
    TServer(const std::string& dir, std::vector<std::string> args, const std::string& name = "serve")
        : dir_(dir), tmp_(dir + "/" + name + "-tmp"), log_(dir + "/" + name + ".log")
    {
        std::filesystem::create_directories(tmp_);
        std::vector<std::string> argv = {ZANDREL_FULL_EXE, "serve", "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = Spawn(argv, log_, {"TMPDIR=" + tmp_, "QT_QPA_PLATFORM=offscreen", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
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

// A POST of one file in the field 'file', as bytes, its Content-Length as
// given (or the true one when 0).
std::string RawPost(const std::string& route, const std::string& filename, const std::string& content,
                    size_t contentLength = 0)
{
    const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--XyZ--\r\n";
    return "POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
           "Content-Length: " + std::to_string(contentLength ? contentLength : body.size()) + "\r\n\r\n" + body;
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

// The request folders left in the service's folder, once they have had a
// few seconds to go (a request's folder goes once its connection has ended).
std::vector<std::string> RequestFoldersLeft(const TServer& server)
{
    std::vector<std::string> left;
    for (int i = 0; i < 100; ++i) {
        left.clear();
        for (const auto& e : std::filesystem::recursive_directory_iterator(server.Tmp()))
            if (e.path().string().find("/req-") != std::string::npos)
                left.push_back(e.path());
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
// in the middle of its upload; one goes away before it reads its result.
// Each costs nothing lasting: no request folder, no engine more or less,
// and the service converts as before.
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
        long wordJobs;  // conversions it leads to
    } cases[] = {
        {"uploads a byte a second", partHead, true, true, 408, 0},
        {"disconnects mid-upload", partHead + doc.substr(0, doc.size() / 2), false, false, 0, 0},
        {"disconnects before reading its result", whole, false, false, 0, 1},
    };
    long wordJobs = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(RudeClient(server.Port(), k.head, k.trickle, k.readAnswer), k.status);
        // Its conversion, if any, runs to its end unwatched.
        wordJobs += k.wordJobs;
        const std::string done = "zandrel_jobs_total{kind=\"word\",outcome=\"done\"}";
        if (k.wordJobs) {
            for (int i = 0; i < 600 && Figure(server, done) < wordJobs; ++i)
                std::this_thread::sleep_for(50ms);
        }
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

}  // namespace
