/*
 * Uploads zip archives to the development server over HTTP and checks the answers, the records and
 * the files a site ends up with. An accepted upload answers with a deployment id while the work
 * goes on, so tests wait for that id before they look at output or files. Refusals come in two
 * stages: a bad form, size or archive is turned away on the request itself and leaves no
 * deployment, while a bad entry name lets the upload in and fails the deployment afterwards.
 * Derived fixtures run the same helpers against a server with tight limits or slowed steps.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "devserver/zip_archive.h"
#include "fixture.h"

namespace tovrel::devserver::testing {
namespace {

namespace fs = std::filesystem;
using tovrel::testing::readFile;

// Base of the server tests here: signs in once per test and names the two identities they act as.
class DeployTest : public ServerTest {
 protected:
  void SetUp() override {
    // The base must come first, since the token is fetched from the server it starts.
    ServerTest::SetUp();
    token_ = tokenFor();
  }
  As own() const { return {token_, std::nullopt}; }
  // Requests for site-fresh and site-team carry ws-team; those for site-own leave the second value
  // unset.
  As team() const { return {token_, "ws-team"}; }

  std::string token_;
};

TEST_F(DeployTest, AFirstDeploySetsUpTheSiteAndWritesItsFiles) {
  // Three entries but two files: the css/ directory is counted neither as unpacked nor as added.
  std::string zip =
      makeZip({{"index.html", "<h1>hi</h1>"}, {"css/", "", ZipItem::Kind::directory}, {"css/site.css", "body{}"}});
  Reply r = upload("site-fresh", team(), {{"branch", "main"}, {"commit_hash", "0123456789abcdef"}}, zip);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["status"], 200);
  EXPECT_EQ(r.body["data"]["status"], "queued");
  std::string id = r.body["data"]["deployment_id"];
  EXPECT_EQ(id.size(), 26u);

  // Asked before the wait below: the setup type has to be there whether or not the deployment has
  // finished.
  Reply info = get("/cli/sites/site-fresh/info", team());
  EXPECT_EQ(info.body["data"]["setup_type"], "upload") << "set as soon as the upload was accepted";

  auto done = server().waitForDeployment(id, 30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "finished");
  EXPECT_EQ(done->type, "upload");
  EXPECT_EQ(done->initiatedBy, "Ada Lovelace");
  // The whole log is compared, so the order and wording of its lines are part of what is checked.
  // The byte count is that of the zip, not of the unpacked files.
  EXPECT_EQ(done->output, "Received project.zip (" + std::to_string(zip.size()) +
                              " bytes).\n"
                              "Branch: main\n"
                              "Commit: 0123456789abcdef\n"
                              "Unpacked 2 files.\n"
                              "Mode: first deploy (the upload becomes the site's files).\n"
                              "Changes: 2 added, 0 updated, 0 removed, 0 unchanged.\n"
                              "Deployment finished.\n");
  EXPECT_FALSE(done->startedAt.empty());
  EXPECT_FALSE(done->finishedAt.empty());
  EXPECT_EQ(server().siteFiles("site-fresh"), (std::vector<std::string>{"css/site.css", "index.html"}));
  EXPECT_EQ(readFile(server().siteDir("site-fresh") / "index.html"), "<h1>hi</h1>");

  Reply status = get("/cli/sites/site-fresh/deployments/" + id + "/status", team());
  EXPECT_EQ(status.body["data"]["status"], "finished");
  EXPECT_EQ(status.body["data"]["output"], done->output);
  EXPECT_EQ(get("/cli/sites/site-fresh/info", team()).body["data"]["active_deployment"], nullptr);
}

TEST_F(DeployTest, TheUploadIsRecordedAsReceived) {
  std::string zip = makeZip({{"a.txt", "a"}, {"b/c.txt", "c"}});
  Reply r = upload("site-own", own(),
                   {{"branch", "dev"}, {"commit_hash", "abc"}, {"save_branch_as_default", "1"}, {"extra", "x"}}, zip);
  ASSERT_EQ(r.status, 200) << r.text;
  auto received = server().received(r.body["data"]["deployment_id"]);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->siteId, "site-own");
  EXPECT_FALSE(received->chunked);
  EXPECT_TRUE(received->contentType.starts_with("multipart/form-data; boundary="));
  std::vector<std::string> names;
  for (const auto& p : received->parts) names.push_back(p.name);
  // Order matters: parts are listed as sent, with the field named extra kept and the archive last,
  // which is what parts.back() below relies on.
  EXPECT_EQ(names,
            (std::vector<std::string>{"branch", "commit_hash", "save_branch_as_default", "extra", "project_zip"}));
  EXPECT_EQ(received->field("branch"), "dev");
  EXPECT_EQ(received->field("save_branch_as_default"), "1");
  EXPECT_EQ(received->parts.back().filename, "project.zip");
  EXPECT_EQ(received->parts.back().contentType, "application/octet-stream");
  EXPECT_EQ(received->parts.back().bytes, static_cast<std::int64_t>(zip.size()));
  EXPECT_EQ(received->entries, (std::vector<std::string>{"a.txt", "b/c.txt"}));
  EXPECT_TRUE(fs::exists(server().dataDir() / "received" / (received->deploymentId + ".json")));
}

TEST_F(DeployTest, GitMergeDecidesBetweenReplaceAndMerge) {
  struct Case {
    std::string site;
    As as;
    std::string modeLine;
    std::vector<std::string> files;
    std::string changes;
  };
  // The second upload repeats a.txt, changes dir/b.txt, brings c.txt and leaves out keep.txt. A
  // replace drops keep.txt: 1 added, 1 updated, 1 removed, 1 unchanged. A merge keeps it and
  // counts it with a.txt as unchanged, giving 0 removed and 2 unchanged.
  const std::vector<Case> cases = {
      {"site-own",
       own(),
       "Mode: full replace (git merge is off).",
       {"a.txt", "c.txt", "dir/b.txt"},
       "Changes: 1 added, 1 updated, 1 removed, 1 unchanged."},
      {"site-team",
       team(),
       "Mode: git merge (the upload is merged into the site's files).",
       {"a.txt", "c.txt", "dir/b.txt", "keep.txt"},
       "Changes: 1 added, 1 updated, 0 removed, 2 unchanged."},
  };
  for (const auto& c : cases) {
    auto first = deploy(c.site, c.as, {}, makeZip({{"a.txt", "same"}, {"dir/b.txt", "old"}, {"keep.txt", "k"}}));
    ASSERT_EQ(first.status, "finished") << c.site << ": " << first.output;
    auto second = deploy(c.site, c.as, {}, makeZip({{"a.txt", "same"}, {"dir/b.txt", "new"}, {"c.txt", "c"}}));
    ASSERT_EQ(second.status, "finished") << c.site << ": " << second.output;
    EXPECT_NE(second.output.find(c.modeLine), std::string::npos) << second.output;
    EXPECT_NE(second.output.find(c.changes), std::string::npos) << second.output;
    EXPECT_EQ(server().siteFiles(c.site), c.files) << c.site;
    EXPECT_EQ(readFile(server().siteDir(c.site) / "dir/b.txt"), "new") << c.site;
  }
}

TEST_F(DeployTest, AMergeCanTurnAFileIntoADirectory) {
  // The name docs is first a file and then a directory, so the merge has to drop the file before
  // docs/index.html can be written.
  ASSERT_EQ(deploy("site-team", team(), {}, makeZip({{"docs", "a file"}})).status, "finished");
  auto merged = deploy("site-team", team(), {}, makeZip({{"docs/index.html", "now a dir"}}));
  ASSERT_EQ(merged.status, "finished") << merged.output;
  EXPECT_EQ(server().siteFiles("site-team"), (std::vector<std::string>{"docs/index.html"}));
}

TEST_F(DeployTest, EntriesThatWouldEscapeTheSiteDirectoryFailTheDeployment) {
  struct Case {
    ZipItem bad;
    std::string line;
    std::string shown = {};  // the name as the archive reader reports it, when it differs
  };
  // Points inside the scratch directory, so a wrongly honoured absolute path would leave its file
  // where the last check looks.
  const std::string absolute = (scratch_.path() / "abs-evil.txt").string();
  // The second entry steps into a and then up twice, so it ends one level above its start although
  // it does not begin with dots. The symlink has an ordinary name and is refused for its kind.
  const std::vector<Case> cases = {
      {{"../evil.txt", "x"}, "Refused archive entry \"../evil.txt\": it would escape the site directory."},
      {{"a/../../evil.txt", "x"}, "Refused archive entry \"a/../../evil.txt\": it would escape the site directory."},
      // The reader turns backslashes of DOS-made archives into slashes itself.
      {{"..\\evil.txt", "x"},
       "Refused archive entry \"../evil.txt\": it would escape the site directory.",
       "../evil.txt"},
      {{absolute, "x"}, "Refused archive entry \"" + absolute + "\": absolute paths are not allowed."},
      {{"C:/evil.txt", "x"}, "Refused archive entry \"C:/evil.txt\": absolute paths are not allowed."},
      {{"link", "/etc/passwd", ZipItem::Kind::symlink},
       "Refused archive entry \"link\": symbolic links are not allowed."},
  };
  // Live content to lose: each failing deploy below must leave exactly this file.
  ASSERT_EQ(deploy("site-own", own(), {}, makeZip({{"index.html", "live"}})).status, "finished");
  for (const auto& c : cases) {
    // Good entries on both sides of the bad one show that nothing of a refused archive reaches the
    // site, not even first.txt.
    auto d = deploy("site-own", own(), {}, makeZip({{"first.txt", "1"}, c.bad, {"last.txt", "2"}}));
    EXPECT_EQ(d.status, "failed") << c.bad.name;
    EXPECT_EQ(server().received(d.id)->entries,
              (std::vector<std::string>{"first.txt", c.shown.empty() ? c.bad.name : c.shown, "last.txt"}));
    EXPECT_NE(d.output.find(c.line + "\n"), std::string::npos) << d.output;
    EXPECT_TRUE(d.output.ends_with("Deployment failed.\n")) << d.output;
    EXPECT_EQ(server().siteFiles("site-own"), (std::vector<std::string>{"index.html"})) << c.bad.name;
  }
  for (const auto& dir : {scratch_.path(), scratch_.path() / "data", scratch_.path() / "data" / "sites"}) {
    EXPECT_FALSE(fs::exists(dir / "evil.txt")) << dir;
  }
  EXPECT_FALSE(fs::exists(absolute));
}

TEST_F(DeployTest, SaveBranchAsDefaultStoresTheBranch) {
  struct Case {
    std::vector<TextField> fields;
    std::string branch;
  };
  // Saving needs the flag set to 1 and a branch to go with it; the first three cases lack one or
  // the other. All cases share one site, so those expecting no branch come first, and the last
  // shows a newer branch replacing the stored one.
  const std::vector<Case> cases = {
      {{{"branch", "feature/x"}}, ""},
      {{{"branch", "feature/x"}, {"save_branch_as_default", "0"}}, ""},
      {{{"save_branch_as_default", "1"}}, ""},
      {{{"branch", "feature/x"}, {"save_branch_as_default", "1"}}, "feature/x"},
      {{{"branch", "release"}, {"commit_hash", "abc"}, {"save_branch_as_default", "1"}}, "release"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(deploy("site-own", own(), c.fields, makeZip({{"a.txt", "a"}})).status, "finished");
    EXPECT_EQ(server().site("site-own")->deployBranch, c.branch);
    EXPECT_EQ(get("/cli/sites/site-own/info", own()).body["data"]["deploy_branch"], c.branch);
  }
}

TEST_F(DeployTest, AnEmptyArchiveDeploysNothing) {
  auto d = deploy("site-own", own(), {}, makeZip({}));
  EXPECT_EQ(d.status, "finished") << d.output;
  EXPECT_NE(d.output.find("Unpacked 0 files."), std::string::npos) << d.output;
}

TEST_F(DeployTest, BadUploadsAreRefusedWithFieldErrors) {
  struct Case {
    const char* name;
    // A callable, so each request is sent only when the loop reaches its case.
    std::function<Reply()> send;
    json errors;
  };
  std::string zip = makeZip({{"a.txt", "a"}});
  // A JSON body and a form without the archive lead to the same error. A zip keeps its directory
  // at the end, so the first half of one cannot be read as an archive and gets the same answer as
  // plain text. The branch of 256 characters is one over the limit.
  const std::vector<Case> cases = {
      {"not multipart",
       [&] {
         return post("/cli/sites/site-own/deploy", own(), json{{"branch", "main"}});
       },
       {{"project_zip", {"The project zip field is required."}}}},
      {"no archive part",
       [&] {
         return toReply(http().Post("/cli/sites/site-own/deploy", headersFor(own()),
                                    httplib::MultipartFormDataItems{{"branch", "main", "", ""}}));
       },
       {{"project_zip", {"The project zip field is required."}}}},
      {"not a zip",
       [&] { return upload("site-own", own(), {}, "this is not a zip archive"); },
       {{"project_zip", {"The project zip must be a valid zip archive."}}}},
      {"truncated zip",
       [&] { return upload("site-own", own(), {}, zip.substr(0, zip.size() / 2)); },
       {{"project_zip", {"The project zip must be a valid zip archive."}}}},
      {"branch too long",
       [&] {
         return upload("site-own", own(), {{"branch", std::string(256, 'b')}}, zip);
       },
       {{"branch", {"The branch field must not be greater than 255 characters."}}}},
  };
  for (const auto& c : cases) {
    Reply r = c.send();
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.text;
    EXPECT_EQ(r.body["message"], "The given data was invalid.") << c.name;
    EXPECT_EQ(r.body["errors"], c.errors) << c.name;
  }
  EXPECT_EQ(server().deployments("site-own").size(), 1u) << "only the seeded one";
  EXPECT_TRUE(fs::is_empty(server().dataDir() / "uploads")) << "no upload is left behind";
}

TEST_F(DeployTest, AChunkedUploadIsStreamedLikeAnyOther) {
  // Three MiB of one letter pack into little, so the request is small while the unpacked file is
  // large.
  std::string zip = makeZip({{"big.bin", std::string(3 * 1024 * 1024, 'z')}, {"small.txt", "s"}});
  const std::string boundary = "test-boundary-5d1f";
  // Written out by hand because the provider below sends the raw body. Each part opens with two
  // dashes and the boundary, and the final boundary is followed by two more.
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"branch\"\r\n\r\nmain\r\n"
                     "--" +
                     boundary +
                     "\r\nContent-Disposition: form-data; name=\"project_zip\"; filename=\"project.zip\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     zip + "\r\n--" + boundary + "--\r\n";
  // With no length given, the client sends the body chunked and keeps calling the provider until
  // done(). Pieces of 7777 bytes do not line up with the parts, so boundaries and headers may
  // arrive split.
  auto result = http().Post(
      "/cli/sites/site-own/deploy", headersFor(own()),
      [&](size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          sink.write(body.data() + offset, std::min<size_t>(7777, body.size() - offset));
        } else {
          sink.done();
        }
        return true;
      },
      "multipart/form-data; boundary=" + boundary);
  Reply r = toReply(result);
  ASSERT_EQ(r.status, 200) << r.text;
  std::string id = r.body["data"]["deployment_id"];
  auto received = server().received(id);
  ASSERT_TRUE(received);
  EXPECT_TRUE(received->chunked);
  EXPECT_EQ(received->field("branch"), "main");
  EXPECT_EQ(received->parts.back().bytes, static_cast<std::int64_t>(zip.size()));
  auto done = server().waitForDeployment(id, 30s);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "finished") << done->output;
  EXPECT_EQ(fs::file_size(server().siteDir("site-own") / "big.bin"), 3u * 1024 * 1024);
}

TEST_F(DeployTest, AColonIsPartOfANameNotADrive) {
  // Unlike C:/evil.txt, which is refused as absolute, these names have no slash right after the
  // colon.
  auto d = deploy("site-own", own(), {}, makeZip({{"a:b.txt", "ab"}, {"c:x/y.txt", "y"}}));
  ASSERT_EQ(d.status, "finished") << d.output;
  EXPECT_EQ(server().siteFiles("site-own"), (std::vector<std::string>{"a:b.txt", "c:x/y.txt"}));
  EXPECT_EQ(readFile(server().siteDir("site-own") / "a:b.txt"), "ab");
}

// A server with small limits: 64 KiB uploads, archives of at most 5 entries
// unpacking to at most 1 MiB.
class LimitsTest : public DeployTest {
 protected:
  static constexpr std::int64_t kUploadLimit = 64 << 10;

  // Starts from the inherited options, so only these three limits differ.
  Options options() const override {
    Options o = DeployTest::options();
    o.maxUploadBytes = kUploadLimit;
    o.zipLimits = {.maxUnpackedBytes = 1 << 20, .maxEntries = 5};
    return o;
  }

  void expectNothingKept() {
    EXPECT_EQ(server().deployments("site-own").size(), 1u) << "only the seeded one";
    EXPECT_TRUE(fs::is_empty(server().dataDir() / "uploads")) << "no upload is left behind";
  }

  // Sends `body` as a multipart upload in chunks, without a length.
  httplib::Result sendChunked(const std::string& zip) {
    // Kept in a member, because the provider captures only this and reads from it at each offset.
    body_ = multipartBody(zip);
    return http().Post(
        "/cli/sites/site-own/deploy", headersFor(own()),
        [this](size_t offset, httplib::DataSink& sink) {
          if (offset < body_.size()) {
            sink.write(body_.data() + offset, std::min<size_t>(64 << 10, body_.size() - offset));
          } else {
            sink.done();
          }
          return true;
        },
        "multipart/form-data; boundary=" + std::string(kBoundary));
  }

  static constexpr const char* kBoundary = "limits-boundary-7c2e";
  static std::string multipartBody(const std::string& zip) {
    return "--" + std::string(kBoundary) +
           "\r\nContent-Disposition: form-data; name=\"project_zip\"; filename=\"project.zip\"\r\n\r\n" + zip +
           "\r\n--" + kBoundary + "--\r\n";
  }

  std::string body_;
};

TEST_F(LimitsTest, AnUploadLargerThanTheLimitIsRefusedAndNotKept) {
  const json tooLarge = {{"message", "The upload is larger than the limit of 64 KiB."},
                         {"message_code", "payload_too_large"},
                         {"status", 413}};
  // 64,512 bytes of noise leave 1,024 for what the archive format adds, while 65,537 bytes are
  // over the limit even before that. Both sizes rely on noise barely shrinking when packed.
  std::string fits = makeZip({{"noise.bin", noise(kUploadLimit - 1024)}});
  std::string big = makeZip({{"noise.bin", noise(kUploadLimit + 1)}});
  ASSERT_LE(fits.size(), static_cast<std::size_t>(kUploadLimit));

  // The same archive goes both ways: with a length the size is known from the header, in chunks it
  // shows only while reading. The answers must be identical.
  Reply withLength = upload("site-own", own(), {}, big);
  EXPECT_EQ(withLength.status, 413) << withLength.text;
  EXPECT_EQ(withLength.body, tooLarge);
  Reply chunked = toReply(sendChunked(big));
  EXPECT_EQ(chunked.status, 413) << chunked.text;
  EXPECT_EQ(chunked.body, tooLarge);
  expectNothingKept();

  EXPECT_EQ(deploy("site-own", own(), {}, fits).status, "finished") << "the same connection serves on";
}

TEST_F(LimitsTest, AnUploadThatGoesOnFarPastTheLimitIsCutOff) {
  // Read and thrown away up to 64 MiB past the limit, so a client still
  // sending sees the answer; beyond that the connection is closed.
  std::string endless = noise((64 << 20) + 2 * kUploadLimit);
  // 67,239,936 bytes of noise: the limit, the 64 MiB that are thrown away, and another 64 KiB to
  // get past both.
  auto result = sendChunked(endless);
  // A result without a response is the sign of a closed connection; the status is read only if the
  // check fails.
  EXPECT_FALSE(result) << "answered " << result->status;
  expectNothingKept();
  EXPECT_EQ(get("/cli/sites/site-own/info", own()).status, 200) << "the server serves on";
}

TEST_F(LimitsTest, AClientThatAsksFirstIsToldBeforeSending) {
  // A raw request: the HTTP client here never sends "Expect: 100-continue".
  std::string url = server().baseURL();
  // The port follows the last colon, since the scheme has one too.
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Ten seconds without data end recv with an error, so a silent server fails the test instead of
  // hanging it.
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Announces 65,537 bytes, one over the limit, and sends none of them. The server has to decide
  // from the headers alone.
  std::string head =
      "POST /cli/sites/site-own/deploy HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      token_ +
      "\r\n"
      "Content-Type: multipart/form-data; boundary=x\r\n"
      "Content-Length: " +
      std::to_string(kUploadLimit + 1) +
      "\r\n"
      "Expect: 100-continue\r\n\r\n";
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test program.
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buffer[4096];
  // An answer may arrive in several pieces. It is taken as complete once the blank line after the
  // headers is there and the text ends with the closing brace of the JSON body.
  while (answer.find("\r\n\r\n") == std::string::npos || !answer.ends_with("}")) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  EXPECT_NE(answer.find("The upload is larger than the limit of 64 KiB."), std::string::npos) << answer;
  expectNothingKept();
}

TEST_F(LimitsTest, ArchivesBeyondTheZipLimitsAreRefused) {
  struct Case {
    const char* name;
    std::vector<ZipItem> items;
    std::string error;  // empty: accepted
  };
  const std::string mebibyte(1 << 20, 'z');  // compresses to a few KiB
  // A directory counts as an entry, so d/ makes the first case exactly five. Sizes are summed over
  // all entries: 1,000 + 1,047,576 is 1,048,576 and passes, while a full MiB plus one byte does
  // not.
  const std::vector<Case> cases = {
      {"five entries", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"d/", "", ZipItem::Kind::directory}, {"d/5", "5"}}, ""},
      {"six entries",
       {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}},
       "The project zip must not hold more than 5 entries."},
      {"exactly the unpacked limit", {{"a", mebibyte.substr(0, 1000)}, {"b", mebibyte.substr(1000)}}, ""},
      {"one byte more", {{"a", mebibyte}, {"b", "!"}}, "The project zip must not unpack to more than 1 MiB."},
  };
  for (const auto& c : cases) {
    std::string zip = makeZip(c.items);
    // Keeps the upload limit out of it: a larger zip would get a 413 instead of the error under
    // test.
    ASSERT_LE(zip.size(), static_cast<std::size_t>(kUploadLimit)) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(deploy("site-own", own(), {}, zip).status, "finished") << c.name;
      continue;
    }
    Reply r = upload("site-own", own(), {}, zip);
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.text;
    EXPECT_EQ(r.body["errors"], (json{{"project_zip", {c.error}}})) << c.name;
  }
  EXPECT_EQ(server().deployments("site-own").size(), 3u) << "the seeded one and the two accepted";
}

// An archive accepted under laxer limits (before a restart) meets the current ones when it is deployed.
TEST(UnpackLimitsTest, UnpackingKeepsToTheLimitsToo) {
  ScratchDir scratch;
  writeFile(scratch / "a.zip", makeZip({{"a.txt", "a"}, {"b.txt", std::string(2000, 'b')}, {"c.txt", "c"}}));
  fs::create_directories(scratch / "out");
  struct Case {
    ZipLimits limits;
    std::string error;
  };
  // The files hold 1 + 2000 + 1 = 2002 bytes in three entries. The first case meets both limits
  // exactly; the others lower one of them by one.
  const std::vector<Case> cases = {
      {{.maxUnpackedBytes = 2002, .maxEntries = 3}, ""},
      {{.maxUnpackedBytes = 2001, .maxEntries = 3}, "Refused the archive: it unpacks to more than 2001 bytes."},
      {{.maxUnpackedBytes = 2002, .maxEntries = 2}, "Refused the archive: it holds more than 2 entries."},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so files left by the one before cannot affect the result.
    fs::remove_all(scratch / "out");
    fs::create_directories(scratch / "out");
    auto unpacked = unpackZip(scratch / "a.zip", scratch / "out", c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(unpacked.has_value()) << unpacked.error();
      EXPECT_EQ(*unpacked, 3);
    } else {
      ASSERT_FALSE(unpacked.has_value()) << c.error;
      EXPECT_EQ(unpacked.error(), c.error);
    }
  }
}

// Runs the server with a 60 ms step delay, so that the states between queued and finished last
// long enough to be seen.
class QueueTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // The server started by the base is shut down and replaced to bring in the delay. token_ was
    // issued by the old one and is used against the new one, so tokens have to outlive a restart.
    server_->stop();
    server_.reset();
    Options o = options();
    o.stepDelay = 60ms;
    startServer(o);
  }
};

TEST_F(QueueTest, ASecondDeploymentWaitsForTheFirst) {
  Reply first = upload("site-own", own(), {{"branch", "one"}}, makeZip({{"one.txt", "1"}}));
  Reply second = upload("site-own", own(), {{"branch", "two"}}, makeZip({{"two.txt", "2"}}));
  ASSERT_EQ(first.status, 200) << first.text;
  ASSERT_EQ(second.status, 200) << second.text;
  std::string a = first.body["data"]["deployment_id"], b = second.body["data"]["deployment_id"];

  // Waits until the first is running; only then does the second being queued show that it waits
  // its turn.
  ASSERT_TRUE(eventually([&] { return server().deployment(a)->status == "deploying"; }));
  EXPECT_EQ(server().deployment(b)->status, "queued");
  Reply info = get("/cli/sites/site-own/info", own());
  EXPECT_EQ(info.body["data"]["active_deployment"]["id"], a);
  EXPECT_EQ(info.body["data"]["active_deployment"]["status"], "deploying");
  EXPECT_EQ(info.body["data"]["active_deployment"]["initiated_by"], "Ada Lovelace");

  Reply list = get("/cli/sites/site-own/deployments?limit=2", own());
  ASSERT_EQ(list.body["data"]["deployments"].size(), 2u);
  EXPECT_EQ(list.body["data"]["deployments"][0]["id"], b) << "newest first";
  EXPECT_EQ(list.body["data"]["deployments"][1]["id"], a);

  auto doneA = server().waitForDeployment(a, 30s);
  auto doneB = server().waitForDeployment(b, 30s);
  ASSERT_TRUE(doneA && doneB);
  EXPECT_EQ(doneA->status, "finished");
  EXPECT_EQ(doneB->status, "finished");
  // Equal times are allowed, since the second may start in the moment the first ends.
  EXPECT_LE(doneA->finishedAt, doneB->startedAt);
  // site-own replaces its files on deploy, so one.txt from the first is gone.
  EXPECT_EQ(server().siteFiles("site-own"), (std::vector<std::string>{"two.txt"}));
}

TEST_F(QueueTest, TheOutputGrowsLineByLine) {
  Reply r = upload("site-own", own(), {{"branch", "main"}}, makeZip({{"a.txt", "a"}}));
  std::string id = r.body["data"]["deployment_id"];
  std::vector<std::string> seen;
  std::string path = "/cli/sites/site-own/deployments/" + id + "/status";
  ASSERT_TRUE(eventually([&] {
    Reply s = get(path, own());
    std::string output = s.body["data"]["output"];
    // Only changed output is kept, so slow polling merely yields fewer snapshots. The empty test
    // comes first because back() needs an element.
    if (seen.empty() || seen.back() != output) seen.push_back(output);
    return s.body["data"]["status"] == "finished";
  }));
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].starts_with(seen[i - 1])) << "output only grows";
  }
}

}  // namespace
}  // namespace tovrel::devserver::testing
