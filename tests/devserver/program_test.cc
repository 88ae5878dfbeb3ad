/*
 * Runs the devserver from the outside and judges it by its printed URL, a few HTTP replies, its
 * standard error and its exit status. Program forks and executes the binary with its output on a
 * pipe; firstLine() waits for the URL, a client built from that URL talks to the child, and
 * stopWith() signals and reaps it. Some tests also start DevServer in this process, to hold a port
 * or to compare the error text.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "fixture.h"
#include "support/loopback_server.h"

namespace tovrel::devserver::testing {
namespace {

// The built tovrel-devserver running as a child process, its standard output
// on a pipe, its standard error into `errFile`.
class Program {
 public:
  explicit Program(std::vector<std::string> args, const std::string& errFile = "/dev/null") {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    args.insert(args.begin(), TOVREL_DEVSERVER_PATH);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent must drop its own write end: a pipe reports end of file only once every copy is
    // closed, and that is how firstLine() notices a child that ended without printing.
    close(out[1]);
    out_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // The first line of standard output, or empty when none came within the time-out.
  std::string firstLine(std::chrono::milliseconds timeout = 20s) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char c;
      // Reading one byte at a time leaves whatever follows the newline in the pipe. After the
      // child has exited, poll still reports the descriptor as ready and read gives 0, so the
      // result is empty without waiting out the deadline.
      if (read(out_, &c, 1) != 1) return {};
      line += c;
    }
    return line.substr(0, line.size() - 1);
  }

  // The exit status after `signal`, or -1 when the program did not end in time.
  int stopWith(int signal, std::chrono::milliseconds timeout = 20s) {
    // A child that has already exited stays a zombie until waitpid, so the signal changes nothing
    // and its own status still comes back.
    kill(pid_, signal);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped, so the destructor must not kill an id that the system may hand to
        // another process.
        pid_ = -1;
        // Death by a signal is mapped as in a shell: an unhandled SIGTERM (15) gives 143 and
        // SIGINT (2) gives 130, so an expected 0 means the program caught the signal and exited
        // itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(ProgramTest, PrintsItsURLFirstAndStopsCleanlyOnASignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    ScratchDir scratch;
    writeFile(scratch / "seed.json", testSeed());
    Program program({"--listen", "127.0.0.1:0", "--data", (scratch / "data").string(), "--seed",
                     (scratch / "seed.json").string(), "--step-delay-ms", "5"});
    std::string url = program.firstLine();
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:[1-9][0-9]*)"))) << "'" << url << "'";

    auto client = clientFor(url);
    Reply login = toReply(
        client->Post("/cli/auth/login", json{{"email", kEmail}, {"password", kPassword}}.dump(), "application/json"));
    EXPECT_EQ(login.status, 200) << login.text;
    EXPECT_EQ(toReply(client->Get("/cli/workspaces")).status, 401);
    client.reset();

    EXPECT_EQ(program.stopWith(signal), 0) << "signal " << signal;
  }
}

TEST(ProgramTest, ServesHTTPSWithACertificate) {
  ScratchDir scratch;
  auto tls = tovrel::testing::makeSelfSignedCertificate(scratch.path().string());
  Program program({"--data", (scratch / "data").string(), "--tls-cert", tls.certPath, "--tls-key", tls.keyPath});
  std::string url = program.firstLine();
  ASSERT_TRUE(url.starts_with("https://127.0.0.1:")) << url;
  auto client = clientFor(url);
  EXPECT_EQ(toReply(client->Get("/cli/catalog")).status, 401);
  EXPECT_EQ(program.stopWith(SIGTERM), 0);
}

TEST(ProgramTest, RefusesAPortThatIsAlreadyTaken) {
  ScratchDir scratch;
  Options first;
  first.dataDir = scratch / "first";
  auto running = DevServer::start(first);
  ASSERT_TRUE(running) << running.error();
  const std::string listen = "127.0.0.1:" + std::to_string((*running)->port());

  Program second({"--listen", listen, "--data", (scratch / "second").string()}, (scratch / "err.txt").string());
  EXPECT_EQ(second.firstLine(), "") << "a second server must not start";
  // The program ended by itself before this signal, so 1 is its own status. Reaping it first also
  // means err.txt is complete when it is read.
  EXPECT_EQ(second.stopWith(SIGTERM), 1);
  EXPECT_EQ(tovrel::testing::readFile(scratch / "err.txt"),
            "tovrel-devserver: cannot listen on " + listen + ": Address already in use\n");

  Options third = first;
  third.dataDir = scratch / "third";
  third.listen = listen;
  auto refused = DevServer::start(third);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "cannot listen on " + listen + ": Address already in use");
}

TEST(ProgramTest, ARestartedServerGetsItsPortBackAtOnce) {
  ScratchDir scratch;
  Options o;
  o.dataDir = scratch / "data";
  auto first = DevServer::start(o);
  ASSERT_TRUE(first) << first.error();
  // A connection that the server closes leaves its side in TIME_WAIT.
  auto client = clientFor((*first)->baseURL());
  EXPECT_EQ(toReply(client->Get("/cli/catalog")).status, 401);
  o.listen = "127.0.0.1:" + std::to_string((*first)->port());
  (*first)->stop();
  client.reset();

  // On Linux, binding without SO_REUSEADDR fails with "Address already in use" while the old
  // connection is in TIME_WAIT.
  auto again = DevServer::start(o);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(toReply(clientFor((*again)->baseURL())->Get("/cli/catalog")).status, 401);
}

// Arguments that are refused end with status 2. An address without a port ends with 1, the status
// that a taken port also gives, and --help with 0. All of these runs end by themselves, so
// runProgram serves instead of Program.
TEST(ProgramTest, RefusesBadCommandLines) {
  ScratchDir scratch;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{}, 2},
      {{"--data"}, 2},
      {{"--data", scratch.path().string(), "--bogus"}, 2},
      {{"--data", scratch.path().string(), "--step-delay-ms", "soon"}, 2},
      {{"--data", scratch.path().string(), "--tls-cert", "x.pem"}, 2},
      {{"--data", scratch.path().string(), "--listen", "127.0.0.1"}, 1},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{TOVREL_DEVSERVER_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = tovrel::testing::runProgram(argv);
    EXPECT_EQ(result.exitCode, c.status) << result.err;
  }
}

}  // namespace
}  // namespace tovrel::devserver::testing
