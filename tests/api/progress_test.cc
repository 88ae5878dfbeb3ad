/*
 * Exercises the archive upload from end to end: a client streams a multipart form to a RawServer,
 * and the recorded body is taken apart again by parseForm and compared byte for byte. Alongside
 * the body, the tests collect the percentages passed to the progress callback, which show how far
 * the copy got and whether the upload succeeded. Two small readers stand in for the archive, one
 * that fails after a set number of bytes and one over fixed text, so that chunk sizes and errors
 * can be chosen exactly. The last tests drive progressReader directly, with no network.
 */
#include "api/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "api/client.h"
#include "api/errors.h"
#include "raw_server.h"
#include "support/scratch.h"

namespace tovrel {
namespace {

using testing::RawServer;
using testing::ScratchDir;
using testing::SeenRequest;

// The successful answer used by most uploads here. It carries a field named extra, so parsing has
// to tolerate members it does not use.
constexpr const char* kAccepted =
    R"({"status":200,"message":"queued","data":{"deployment_id":"dep_42","status":"queued","extra":1}})";

// The fixed default seed gives the same bytes on every run, so a failure can be repeated; another
// seed gives different content of the same length.
std::string randomBytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// One section of a form. Headers are keyed by name, so a repeated name would keep only its last
// value.
struct Part {
  std::map<std::string, std::string> headers;
  std::string content;
};

// Parts stay in body order, which lets tests check the order of fields. When parsing stops early,
// the parts read so far are kept and closed stays false.
struct Form {
  std::vector<Part> parts;
  bool closed = false;  // ended with the closing boundary
};

// Reads a multipart/form-data body exactly as the standard lays it out, so a
// stray byte anywhere shows up as a failed expectation.
Form parseForm(const std::string& body, const std::string& boundary) {
  Form form;
  const std::string delimiter = "--" + boundary;
  if (!body.starts_with(delimiter)) {
    ADD_FAILURE() << "body does not start with the boundary";
    return form;
  }
  // At the top of each round pos stands just past a boundary. For "--B\r\nN:
  // v\r\n\r\nhi\r\n--B--\r\n" it starts at 3, the content "hi" begins at 13, and the next round
  // starts at 20, where the closing "--\r\n" ends the 24 bytes.
  std::size_t pos = delimiter.size();
  while (true) {
    // The closing mark counts only at the very end of the body. With stray bytes after it, control
    // falls through to the line break check below, which fails.
    if (body.compare(pos, 4, "--\r\n") == 0 && pos + 4 == body.size()) {
      form.closed = true;
      return form;
    }
    if (body.compare(pos, 2, "\r\n") != 0) {
      ADD_FAILURE() << "no line break after a boundary at " << pos;
      return form;
    }
    pos += 2;
    Part part;
    // An empty line ends the part's headers, so the loop stops when a line break stands right at
    // pos.
    while (body.compare(pos, 2, "\r\n") != 0) {
      std::size_t end = body.find("\r\n", pos);
      std::string line = body.substr(pos, end - pos);
      std::size_t colon = line.find(": ");
      part.headers[line.substr(0, colon)] = line.substr(colon + 2);
      pos = end + 2;
    }
    pos += 2;
    // The line break before a boundary belongs to the boundary, not to the content. An empty part
    // is therefore found at once, with next equal to pos.
    std::size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) {
      part.content = body.substr(pos);
      form.parts.push_back(std::move(part));
      return form;  // cut off without a closing boundary
    }
    part.content = body.substr(pos, next - pos);
    form.parts.push_back(std::move(part));
    pos = next + 2 + delimiter.size();
  }
}

std::string boundaryOf(const SeenRequest& seen) {
  const std::string prefix = "multipart/form-data; boundary=";
  std::string type = seen.header("Content-Type");
  EXPECT_TRUE(type.starts_with(prefix)) << type;
  // The offset is capped at the header's length, since substr throws when it starts past the end.
  // A missing or short header then gives an empty boundary and an ordinary test failure.
  return type.substr(std::min(prefix.size(), type.size()));
}

std::string fieldDisposition(const std::string& name) { return "form-data; name=\"" + name + "\""; }

// Shared setup for upload tests: a scratch directory for the archives and a client pointed at the
// given server.
class Upload : public ::testing::Test {
 protected:
  // The default name matters: the file part is expected to announce filename="project.zip".
  std::string archive(const std::string& bytes, const std::string& name = "project.zip") {
    std::string path = (dir_ / name).string();
    testing::writeFile(path, bytes);
    return path;
  }

  api::Client client(const RawServer& stub) {
    api::Client c = api::NewClient(stub.baseURL(), "tok_1");
    // The spaces are deliberate. StreamsWithoutAnnouncedLength expects the header to carry the
    // trimmed "ws_2".
    c.WorkspaceID = " ws_2 ";
    return c;
  }

  ScratchDir dir_;
};

TEST_F(Upload, FieldsInOrderOnlyWhenSet) {
  struct Case {
    std::string name;
    std::optional<api::DeployUploadOptions> options;
    std::vector<std::pair<std::string, std::string>> wantFields;
  };
  // Empty strings and a false flag must leave their fields out altogether, and each option is sent
  // independently: the save flag goes out even without a branch. The wanted fields are listed in
  // the order they must appear.
  const std::vector<Case> cases = {
      {"no options", std::nullopt, {}},
      {"empty options", api::DeployUploadOptions{}, {}},
      {"everything",
       api::DeployUploadOptions{"feature/x", "0123abcd", true},
       {{"branch", "feature/x"}, {"commit_hash", "0123abcd"}, {"save_branch_as_default", "1"}}},
      {"save flag off", api::DeployUploadOptions{"main", "", false}, {{"branch", "main"}}},
      {"commit only", api::DeployUploadOptions{"", "ffee", false}, {{"commit_hash", "ffee"}}},
      {"save flag without branch", api::DeployUploadOptions{"", "", true}, {{"save_branch_as_default", "1"}}},
  };
  const std::string bytes = randomBytes(200 * 1024);
  const std::string path = archive(bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer stub({200, kAccepted});
    auto result = client(stub).DeployWithProgress("site_9", path, c.options, nullptr);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->DeploymentID, "dep_42");
    EXPECT_EQ(result->Status, "queued");

    SeenRequest seen = stub.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/cli/sites/site_9/deploy");
    std::string boundary = boundaryOf(seen);
    EXPECT_TRUE(std::regex_match(boundary, std::regex("[0-9a-f]{60}"))) << boundary;
    Form form = parseForm(seen.body, boundary);
    EXPECT_TRUE(form.closed);
    // The one extra part is the archive, which must come after all the fields.
    ASSERT_EQ(form.parts.size(), c.wantFields.size() + 1);
    for (std::size_t i = 0; i < c.wantFields.size(); ++i) {
      const Part& part = form.parts[i];
      // Comparing the whole map also rejects additional headers, such as a Content-Type on a plain
      // field.
      EXPECT_EQ(part.headers,
                (std::map<std::string, std::string>{{"Content-Disposition", fieldDisposition(c.wantFields[i].first)}}));
      EXPECT_EQ(part.content, c.wantFields[i].second);
    }
    const Part& file = form.parts.back();
    EXPECT_EQ(file.headers, (std::map<std::string, std::string>{
                                {"Content-Disposition", "form-data; name=\"project_zip\"; filename=\"project.zip\""},
                                {"Content-Type", "application/octet-stream"}}));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KiB of binary data.
    EXPECT_TRUE(file.content == bytes) << "archive bytes differ";
    EXPECT_EQ(seen.body.find("save_branch_as_default") != std::string::npos,
              c.options && c.options->SaveBranchAsDefault);
  }
}

TEST_F(Upload, StreamsWithoutAnnouncedLength) {
  RawServer stub({200, kAccepted});
  ASSERT_TRUE(client(stub).DeployWithProgress("s1", archive("PK\x05\x06 tiny"), std::nullopt, nullptr));
  SeenRequest seen = stub.last();
  EXPECT_EQ(seen.header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(seen.hasHeader("Content-Length"));
  EXPECT_FALSE(seen.hasHeader("Expect"));
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer tok_1");
  EXPECT_EQ(seen.header("X-Workspace-Id"), "ws_2");
  // The multipart type must be the only one sent; a second Content-Type would leave the boundary
  // ambiguous.
  EXPECT_EQ(seen.headerCount("Content-Type"), 1u);
}

TEST_F(Upload, BoundariesDifferPerUpload) {
  std::string a = api::newBoundary();
  std::string b = api::newBoundary();
  EXPECT_EQ(a.size(), 60u);
  EXPECT_NE(a, b);
}

TEST_F(Upload, ProgressSequences) {
  struct Case {
    std::string name;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"empty archive", 0},
      {"smaller than one chunk", 1000},
      {"many chunks", 5 * 1024 * 1024 + 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer stub({200, kAccepted});
    std::vector<int> seen;
    auto result = client(stub).DeployWithProgress("s1", archive(randomBytes(c.size)), std::nullopt,
                                                  [&](int pct) { seen.push_back(pct); });
    ASSERT_TRUE(result) << result.error().text();
    if (c.size == 0) {
      // An empty archive has no bytes to report during the copy, so only the final 100 for the
      // accepted upload remains.
      EXPECT_EQ(seen, std::vector<int>({100}));
    } else if (c.size < 16 * 1024) {
      // The copy reports 100 when its one read reaches the total, and success reports 100 once
      // more.
      EXPECT_EQ(seen, std::vector<int>({100, 100}));
    } else {
      ASSERT_GE(seen.size(), 3u);
      EXPECT_GT(seen.front(), 0);
      // The bound leaves out the last pair, because the final two values are both 100: one from
      // the copy, one from success. All earlier steps must rise strictly.
      for (std::size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]) << "at " << i;
      EXPECT_EQ(seen[seen.size() - 2], 100);
      EXPECT_EQ(seen.back(), 100);
      EXPECT_GE(seen.size(), 10u) << "progress should move in small steps";
    }
    EXPECT_EQ(parseForm(stub.last().body, boundaryOf(stub.last())).parts.back().content.size(), c.size);
  }
}

TEST_F(Upload, ArchiveThatGrowsStopsAt100) {
  const std::size_t size = 1024 * 1024;
  std::string path = archive(randomBytes(size));
  RawServer stub({200, kAccepted});
  std::vector<int> seen;
  // Runs inside the upload. The first report doubles the file while it is being read, and since
  // seen is filled only afterwards, the append happens once. The inner scope closes the stream, so
  // the new bytes are written before the copy goes on.
  auto grow = [&](int pct) {
    if (seen.empty()) {
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out << randomBytes(size, 99);
    }
    seen.push_back(pct);
  };
  auto result = client(stub).DeployWithProgress("s1", path, std::nullopt, grow);
  ASSERT_TRUE(result) << result.error().text();
  ASSERT_GE(seen.size(), 2u);
  // Percentages are measured against the original 1 MiB, so the second half would run on towards
  // 200 without a cap. One 100 comes from the copy and one from success, while all 2 MiB are still
  // sent.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 2);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(parseForm(stub.last().body, boundaryOf(stub.last())).parts.back().content.size(), 2 * size);
}

TEST_F(Upload, AnswersOtherThan200) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string want;
  };
  // Any status but 200 is a failure, even a 201 with a complete, valid body. With status 200 the
  // answer's content decides: a missing data member gives a different message from a null one, and
  // an empty deployment_id counts as none.
  const std::vector<Case> cases = {
      {"created is not success", 201, kAccepted, "queued"},
      {"created without message", 201, R"({"data":{"deployment_id":"d"}})", "Request failed (HTTP 201)."},
      {"validation", 422, R"({"message":"Upload rejected","errors":{"project_zip":["is not a zip file"]}})",
       "Upload rejected\n  • project_zip: is not a zip file"},
      {"auth", 401, "{}", "Authentication failed. Please run: tovrel login"},
      {"no data", 200, R"({"status":200,"message":"ok"})",
       "failed to parse deploy response: unexpected end of JSON input"},
      {"wrong data", 200, R"({"data":{"deployment_id":7}})",
       R"(failed to parse deploy response: "deployment_id": expected a string, got a number)"},
      {"no deployment id", 200, R"({"data":{"status":"queued"}})",
       R"(failed to parse deploy response: no "deployment_id" in the answer)"},
      {"empty deployment id", 200, R"({"data":{"deployment_id":"","status":"queued"}})",
       R"(failed to parse deploy response: no "deployment_id" in the answer)"},
      {"null data", 200, R"({"data":null})", R"(failed to parse deploy response: no "deployment_id" in the answer)"},
      {"not JSON", 200, "<html>busy</html>",
       "failed to parse response: invalid JSON at line 1, column 1: syntax error while parsing value - invalid "
       "literal; "
       "last read: '<'"},
  };
  const std::string path = archive(randomBytes(3000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer stub({c.status, c.body});
    std::vector<int> seen;
    auto result = client(stub).DeployWithProgress("s1", path, std::nullopt, [&](int pct) { seen.push_back(pct); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), c.want);
    // Only answers with another status become API errors; a 200 that cannot be parsed is a plain
    // error.
    EXPECT_EQ(api::AsAPIError(result.error()) != nullptr, c.status != 200);
    EXPECT_EQ(seen, std::vector<int>({100})) << "only the copy's 100, none after a failure";
  }
}

TEST_F(Upload, ArchiveThatCannotBeOpened) {
  RawServer stub({200, kAccepted});
  std::string missing = (dir_ / "missing.zip").string();
  auto result = client(stub).DeployWithProgress("s1", missing, std::nullopt, nullptr);
  EXPECT_EQ(result ? "" : result.error().text(),
            "failed to open zip file: open " + missing + ": no such file or directory");
  // The archive is opened before the request is made, so the service hears nothing.
  EXPECT_TRUE(stub.seen().empty());
}

// A directory opens like a file but every read of it fails: the upload has
// started (the fields went out) when the archive turns out unreadable.
TEST_F(Upload, UnreadableArchiveWinsOverTheAnswer) {
  std::filesystem::create_directory(dir_ / "project.zip");
  std::string path = (dir_ / "project.zip").string();
  RawServer stub({200, kAccepted});
  std::vector<int> seen;
  auto result = client(stub).DeployWithProgress("s1", path, api::DeployUploadOptions{"main", "", false},
                                                [&](int pct) { seen.push_back(pct); });
  EXPECT_EQ(result ? "" : result.error().text(), "failed to prepare upload: read " + path + ": is a directory");
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(stub.seen().size(), 1u) << "the service got the request and answered";
  Form form = parseForm(stub.last().body, boundaryOf(stub.last()));
  // The missing closing boundary is what marks the form as cut short. parseForm still returns both
  // parts, the branch field and the begun archive part.
  EXPECT_FALSE(form.closed);
  ASSERT_EQ(form.parts.size(), 2u);
  EXPECT_EQ(form.parts[0].content, "main");
}

// Reads `good` bytes in chunks of at most `chunk`, then fails.
class FailingReader : public api::ByteReader {
 public:
  FailingReader(std::size_t good, std::size_t chunk) : left_(good), chunk_(chunk) {}
  core::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    ++calls_;
    // The error comes on the read after the last good byte, not together with it, so all good
    // bytes are handed over first. Further reads keep failing.
    if (left_ == 0) return core::fail("read project.zip: input/output error");
    std::size_t n = std::min({capacity, chunk_, left_});
    std::memset(buffer, 'z', n);
    left_ -= n;
    return n;
  }
  int calls() const { return calls_; }

 private:
  std::size_t left_;
  std::size_t chunk_;
  int calls_ = 0;
};

TEST_F(Upload, ReadFailureInMidCopyWinsOverTheAnswer) {
  RawServer stub({200, kAccepted});
  // Calling deployArchive with a reader sets the stated total apart from what can be read: 32, 64,
  // 96 and 100 of 400 KiB give 8, 16, 24 and 25 percent. These values need a copy buffer of at
  // least 32 KiB, as a smaller one would add steps.
  FailingReader reader(100 * 1024, 32 * 1024);
  std::vector<int> seen;
  auto result =
      api::deployArchive(client(stub), "s1", reader, 400 * 1024, std::nullopt, [&](int pct) { seen.push_back(pct); });
  EXPECT_EQ(result ? "" : result.error().text(), "failed to prepare upload: read project.zip: input/output error");
  EXPECT_EQ(seen, std::vector<int>({8, 16, 24, 25}));
  Form form = parseForm(stub.last().body, boundaryOf(stub.last()));
  EXPECT_FALSE(form.closed);
  ASSERT_EQ(form.parts.size(), 1u);
  EXPECT_EQ(form.parts[0].content, std::string(100 * 1024, 'z'));
}

TEST_F(Upload, TransportFailures) {
  int port = 0;
  {
    // The server lives only for this block. Its destructor closes the listener, which leaves a
    // port number that nothing listens on, so the connection is refused.
    RawServer gone({200, kAccepted});
    port = std::stoi(gone.baseURL().substr(gone.baseURL().rfind(':') + 1));
  }
  std::string path = archive(randomBytes(70 * 1024));
  std::vector<int> seen;
  api::Client refused = api::NewClient("http://127.0.0.1:" + std::to_string(port), "t");
  auto result = refused.DeployWithProgress("s1", path, std::nullopt, [&](int pct) { seen.push_back(pct); });
  EXPECT_EQ(result ? "" : result.error().text(),
            "request failed: Failed to connect to 127.0.0.1 port " + std::to_string(port) + ": Connection refused");
  // The connection failed before any of the archive was read, so there is no progress to report.
  EXPECT_TRUE(seen.empty());

  api::Client malformed = api::NewClient("http://exa mple.test", "t");
  result = malformed.DeployWithProgress("s1", path, std::nullopt, nullptr);
  EXPECT_EQ(result ? "" : result.error().text(),
            R"(invalid URL "http://exa mple.test/cli/sites/s1/deploy": Bad hostname)");
}

// A service that stops taking the upload (its buffers full, nothing read)
// ends the upload once nothing has moved for the stall limit.
TEST_F(Upload, AServiceThatStopsReadingEndsTheUpload) {
  testing::SilentListener silent;
  // 32 MiB is meant to exceed what the socket buffers take in, so that sending really comes to a
  // halt.
  std::string path = archive(randomBytes(32u << 20));
  api::Client c = api::NewClient(silent.baseURL(), "t");
  c.HTTPClient.stallTimeout = std::chrono::seconds(1);
  std::vector<int> seen;
  auto started = std::chrono::steady_clock::now();
  auto result = c.DeployWithProgress("s1", path, std::nullopt, [&](int pct) { seen.push_back(pct); });
  EXPECT_EQ(result ? "" : result.error().text(),
            "request failed: connection stalled: no data sent or received for 1 second");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // Some progress is possible while the buffers fill, but 100 would mean that the whole archive
  // had been read for sending.
  EXPECT_TRUE(seen.empty() || seen.back() < 100);
}

TEST_F(Upload, SiteIdentifierIsOneSegment) {
  RawServer stub({200, kAccepted});
  ASSERT_TRUE(client(stub).DeployWithProgress("a/b?c", archive("x"), std::nullopt, nullptr));
  // The slash and question mark are escaped as %2F and %3F; left bare they would split the path or
  // start a query.
  EXPECT_EQ(stub.last().target, "/cli/sites/a%2Fb%3Fc/deploy");
}

// A reader over a fixed text, handing out at most `chunk` bytes per read.
class TextReader : public api::ByteReader {
 public:
  TextReader(std::string text, std::size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
  core::Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    // Once the text is used up the remainder is 0, so Read returns 0, which callers take as the
    // end.
    std::size_t n = std::min({capacity, chunk_, text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

TEST(ProgressReader, ReportsWholePercentagesOnce) {
  struct Case {
    std::string name;
    std::size_t size;
    std::int64_t total;
    std::size_t chunk;
    std::vector<int> want;
  };
  // Percentages round down, so 1 of 3 bytes is 33 and 2 of 3 is 66. A total of 0 gives no reports,
  // since no share can be worked out. In "grows past total" reads beyond 100 bytes stay at 100,
  // which is not repeated.
  const std::vector<Case> cases = {
      {"quarters", 400, 400, 100, {25, 50, 75, 100}},
      {"below one percent stays silent", 1000, 1000, 9, {}},  // filled in below
      {"rounding down", 3, 3, 1, {33, 66, 100}},
      {"no total", 50, 0, 10, {}},
      {"grows past total", 300, 100, 50, {50, 100}},
      {"one read", 10, 10, 4096, {100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextReader inner(std::string(c.size, 'a'), c.chunk);
    std::vector<int> seen;
    api::progressReader reader(inner, c.total, [&](int pct) { seen.push_back(pct); });
    char buffer[8192];
    std::size_t total = 0;
    while (true) {
      auto n = reader.Read(buffer, sizeof buffer);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      total += *n;
    }
    // Reporting must not alter the data: every byte passes through, including those beyond the
    // stated total.
    EXPECT_EQ(total, c.size);
    if (c.name == "below one percent stays silent") {
      // 9 of 1000 bytes is 0 %, so the first report is 1 % after 18 bytes; each
      // later value appears once and in order, and none is 0.
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), 1);
      EXPECT_EQ(seen.back(), 100);
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
      // adjacent_find returning the end means no two neighbours are equal; in a sorted list that
      // rules out all repeats.
      EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    } else {
      EXPECT_EQ(seen, c.want);
    }
  }
}

TEST(ProgressReader, PassesErrorsThroughUnchanged) {
  FailingReader inner(150, 100);
  std::vector<int> seen;
  api::progressReader reader(inner, 200, [&](int pct) { seen.push_back(pct); });
  char buffer[256];
  auto first = reader.Read(buffer, sizeof buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 100u);
  auto second = reader.Read(buffer, sizeof buffer);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 50u);
  auto third = reader.Read(buffer, sizeof buffer);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().text(), "read project.zip: input/output error");
  // 100 and then 150 of 200 bytes give 50 and 75. The failed third read must add no report.
  EXPECT_EQ(seen, std::vector<int>({50, 75}));
}

TEST(ProgressReader, WorksWithoutCallback) {
  TextReader inner("abc", 2);
  // A null callback turns reporting off, and the reads still have to work.
  api::progressReader reader(inner, 3, nullptr);
  char buffer[4];
  auto n = reader.Read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
}

}  // namespace
}  // namespace tovrel
