/*
 * Runs the update downloader and the checksum verification against loopback HTTP servers and
 * compares file contents, error texts and the paths requested. A typical test makes a ScratchDir,
 * puts a ReleaseSources in it, registers answers by path and only then calls the code under test.
 * Mirror and GitHub addresses both lead to that one server and differ only in path, /cli/ against
 * /tovrelsh/tovrel-cli/, so the request log tells which source was asked and in what order. A path
 * without a registered answer returns 404, which is how a test makes a source fail.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "release_server.h"
#include "support/loopback_server.h"
#include "support/scratch.h"
#include "update/sha256.h"

namespace tovrel::update {
namespace {

using std::chrono::steady_clock;
using tovrel::testing::closedAddress;
using tovrel::testing::ReleaseSources;
using tovrel::testing::ScratchDir;

// A deadline is a fixed point on the steady clock, not a duration, so it is worked out afresh for
// each call. A minute is ample for loopback transfers, which leaves the outcome to the answers
// served.
Deadline inAMinute() { return steady_clock::now() + std::chrono::minutes(1); }

TEST(DownloadFromURLs, TakesTheFirstAddressThatAnswers200) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/a", 200, "from a");
  sources.server.serve("/b", 200, "from b");
  auto dest = dir / "file";
  ASSERT_TRUE(downloadFromURLs(inAMinute(), {sources.server.url() + "/a", sources.server.url() + "/b"}, dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "from a");
  // The file content alone would not show whether /b was asked as well; the log proves that the
  // first 200 ends the search.
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{"/a"});
}

TEST(DownloadFromURLs, FallsBackSilentlyAfterAFailedStatus) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // Nothing is registered for /a, so it answers 404 and the loop moves on to /b.
  sources.server.serve("/b", 200, "from b");
  auto dest = dir / "file";
  ASSERT_TRUE(downloadFromURLs(inAMinute(), {sources.server.url() + "/a", sources.server.url() + "/b"}, dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "from b");
  EXPECT_EQ(sources.server.paths(), (std::vector<std::string>{"/a", "/b"}));
}

TEST(DownloadFromURLs, ReportsOnlyTheLastFailure) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // Two different codes make it visible which failure is reported: 500 from /b replaces the 503
  // remembered from /a.
  sources.server.serve("/a", 503, "busy");
  sources.server.serve("/b", 500, "broken");
  auto dest = dir / "file";
  auto got = downloadFromURLs(inAMinute(), {sources.server.url() + "/a", sources.server.url() + "/b"}, dest.string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download failed: " + sources.server.url() + "/b returned 500");
  EXPECT_FALSE(std::filesystem::exists(dest)) << "an error page must not be left as the download";
}

// A mirror that never stops sending is cut off at the size limit: the part
// written so far is removed and the next address is tried.
TEST(DownloadFromURLs, AnEndlessAnswerIsCutOffAtTheSizeLimit) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/good", 200, "from good");
  tovrel::testing::LoopbackServer endless(
      [](const tovrel::testing::LoopbackRequest& req, tovrel::testing::LoopbackResponse& res) {
        if (req.path != "/big") {
          res.status = 404;
          return;
        }
        // The provider ignores its argument and never signals an end, so only the client can
        // finish this transfer.
        res.setChunkedContent("application/octet-stream", [](std::size_t) {
          // Static because the returned view points into the string, which must outlive the call.
          // The same 1 MiB buffer (1 << 20 = 1048576 bytes) serves for every chunk.
          static const std::string chunk(1 << 20, 'x');
          return std::string_view(chunk);
        });
      });
  endless.start();
  auto dest = dir / "file";

  // Asked alone, the oversized answer is also the last failure, so its own error text reaches the
  // caller.
  auto alone = downloadFromURLs(inAMinute(), {endless.baseURL() + "/big"}, dest.string());
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().text(), "download failed: response too large");
  EXPECT_FALSE(std::filesystem::exists(dest));

  // The same destination is used again, so an exact match with "from good" also shows that no part
  // of the cut-off body stays in front of it.
  ASSERT_TRUE(
      downloadFromURLs(inAMinute(), {endless.baseURL() + "/big", sources.server.url() + "/good"}, dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "from good");
}

TEST(DownloadFromURLs, ATransportFailureIsRememberedLikeAStatus) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/b", 200, "from b");
  auto dest = dir / "file";
  ASSERT_TRUE(downloadFromURLs(inAMinute(), {closedAddress() + "/a", sources.server.url() + "/b"}, dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "from b");

  // The order is now reversed: a 404 comes first and the failed connection last. The text must not
  // contain "returned", or the older status would have outlived the newer failure.
  auto got = downloadFromURLs(inAMinute(), {sources.server.url() + "/missing", closedAddress() + "/a"}, dest.string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("download failed: ")) << got.error().text();
  EXPECT_EQ(got.error().text().find("returned"), std::string::npos) << got.error().text();
  ASSERT_NE(got.error().cause(), nullptr);
}

TEST(DownloadFromURLs, EmptiesAnExistingDestination) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/a", 200, "new");
  auto dest = dir / "file";
  // The old content is longer than the new on purpose: writing over it without truncating would
  // leave "new content that is longer".
  tovrel::testing::writeFile(dest, "old content that is longer");
  ASSERT_TRUE(downloadFromURLs(inAMinute(), {sources.server.url() + "/a"}, dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "new");
}

TEST(DownloadFromURLs, AnEmptyBodyStillMakesTheFile) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // With no body bytes to write, creating the file cannot depend on a first piece of data
  // arriving.
  sources.server.serve("/a", 200, "");
  auto dest = dir / "file";
  ASSERT_TRUE(downloadFromURLs(inAMinute(), {sources.server.url() + "/a"}, dest.string()));
  EXPECT_TRUE(std::filesystem::exists(dest));
  EXPECT_EQ(tovrel::testing::readFile(dest), "");
}

TEST(DownloadFromURLs, ADestinationThatCannotBeCreatedStopsAtOnce) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  sources.server.serve("/a", 200, "content");
  sources.server.serve("/b", 200, "content");
  auto dest = (dir / "no-such-dir" / "file").string();
  auto got = downloadFromURLs(inAMinute(), {sources.server.url() + "/a", sources.server.url() + "/b"}, dest);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + dest + ": no such file or directory");
  // /a is in the log, so the request goes out before the destination is opened. /b is not, because
  // a local file error would be the same for any address; it is returned without the "download
  // failed: " prefix.
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{"/a"});
}

TEST(DownloadFromURLs, StopsWhenTheCallersDeadlineEnds) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // The answer is held back for 3 s while the deadline ends after 300 ms. The 2500 ms bound below
  // stays under those 3 s, so it holds only if the call gave up before the answer came, and still
  // leaves 2200 ms for a slow machine.
  sources.server.serve("/slow", 200, "late", std::chrono::seconds(3));
  auto started = steady_clock::now();
  auto got = downloadFromURLs(started + std::chrono::milliseconds(300), {sources.server.url() + "/slow"},
                              (dir / "file").string());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("download failed: ")) << got.error().text();
  EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST(DownloadFromURLs, NoAddressAtAll) {
  ScratchDir dir;
  // An empty list leaves no last failure to report, so this case has a text of its own.
  auto got = downloadFromURLs(inAMinute(), {}, (dir / "file").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download failed: no download address");
}

TEST(DownloadRelease, MirrorFirstThenGitHubsReleaseDownload) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // Only the GitHub path is registered, so the mirror's 404 forces the fallback and the log shows
  // both names built from tag, system and architecture.
  sources.server.serve("/tovrelsh/tovrel-cli/releases/download/v0.4.5/tovrel_linux_amd64.tar.gz", 200, "archive");
  auto dest = dir / "release-archive";
  ASSERT_TRUE(downloadRelease(inAMinute(), "v0.4.5", "linux", "amd64", dest.string()));
  EXPECT_EQ(tovrel::testing::readFile(dest), "archive");
  EXPECT_EQ(sources.server.paths(),
            (std::vector<std::string>{"/cli/v0.4.5/tovrel_linux_amd64.tar.gz",
                                      "/tovrelsh/tovrel-cli/releases/download/v0.4.5/tovrel_linux_amd64.tar.gz"}));
}

TEST(DownloadRelease, WindowsTakesTheZip) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  // The system name picks the extension: a request for a .tar.gz would get 404 here and the
  // download would fail.
  sources.server.serve("/cli/v0.4.5/tovrel_windows_amd64.zip", 200, "zip");
  ASSERT_TRUE(downloadRelease(inAMinute(), "v0.4.5", "windows", "amd64", (dir / "release-archive").string()));
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{"/cli/v0.4.5/tovrel_windows_amd64.zip"});
}

TEST(DownloadRelease, BothFailingReportsGitHubsAttempt) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  auto got = downloadRelease(inAMinute(), "v0.4.5", "linux", "arm64", (dir / "release-archive").string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v0.4.5/tovrel_linux_arm64.tar.gz "
                                    "returned 404");
}

TEST(MSIURLs, VersionedMirrorUnversionedMirrorThenGitHub) {
  ScratchDir dir;
  ReleaseSources sources(dir / "home");
  std::string base = sources.server.url();
  // Order matters, since downloadFromURLs takes the first address that answers 200. The second
  // entry carries no tag, so its path does not tie the file to v0.4.5.
  EXPECT_EQ(
      msiURLs("v0.4.5", "tovrel_windows_amd64.msi"),
      (std::vector<std::string>{base + "/cli/v0.4.5/tovrel_windows_amd64.msi", base + "/cli/tovrel_windows_amd64.msi",
                                base + "/tovrelsh/tovrel-cli/releases/download/v0.4.5/tovrel_windows_amd64.msi"}));
}

TEST(Sha256File, KnownDigests) {
  ScratchDir dir;
  tovrel::testing::writeFile(dir / "abc", "abc");
  tovrel::testing::writeFile(dir / "empty", "");
  // The digests of "abc" and of empty input are well-known test vectors, so these two checks do
  // not lean on sha256Hex.
  EXPECT_EQ(sha256File((dir / "abc").string()).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256File((dir / "empty").string()).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 3145745 bytes, which is 17 more than a multiple of SHA-256's 64-byte block, so the input is
  // large and ends in a partial block. The expected value comes from the system's cryptography.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  tovrel::testing::writeFile(dir / "big", big);
  EXPECT_EQ(sha256File((dir / "big").string()).value(), tovrel::testing::sha256Hex(big));
  auto missing = sha256File((dir / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "open " + (dir / "missing").string() + ": no such file or directory");
}

TEST(ChecksumFor, FindsTheLineForTheAsset) {
  // The lines differ in form: upper-case hex with a CRLF ending, which must come back in lower
  // case without the carriage return; a "*" before the name, as sha256sum writes for binary mode;
  // and a .sig name that merely begins with the wanted one.
  std::string list =
      "1111111111111111111111111111111111111111111111111111111111111111  tovrel_linux_arm64.tar.gz\n"
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA  tovrel_linux_amd64.tar.gz\r\n"
      "2222222222222222222222222222222222222222222222222222222222222222 *tovrel_windows_amd64.zip\n"
      "3333333333333333333333333333333333333333333333333333333333333333  tovrel_linux_amd64.tar.gz.sig\n";
  EXPECT_EQ(checksumFor(list, "tovrel_linux_amd64.tar.gz").value(),
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  EXPECT_EQ(checksumFor(list, "tovrel_windows_amd64.zip").value(),
            "2222222222222222222222222222222222222222222222222222222222222222");
  auto missing = checksumFor(list, "tovrel_darwin_arm64.tar.gz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no checksum for tovrel_darwin_arm64.tar.gz in checksums.txt");
  EXPECT_FALSE(checksumFor("", "tovrel_linux_amd64.tar.gz"));
  // A line with a name but no digest is an error, not an empty checksum.
  EXPECT_FALSE(checksumFor("tovrel_linux_amd64.tar.gz\n", "tovrel_linux_amd64.tar.gz"));
}

// GoogleTest builds a new fixture object for each test, so registered answers and the request log
// do not carry over from one to the next.
class VerifyReleaseFile : public ::testing::Test {
 protected:
  // Must stay the first member: sources and file are initialised from it, and destruction in
  // reverse order ends sources before its directory goes.
  ScratchDir dir;
  ReleaseSources sources{dir / "home"};
  std::string asset = "tovrel_linux_amd64.tar.gz";
  std::string content = "the archive";
  std::filesystem::path file = dir / "release-archive";
  void SetUp() override { tovrel::testing::writeFile(file, content); }
};

TEST_F(VerifyReleaseFile, AcceptsAMatchingDigestFromTheMirror) {
  sources.server.serve("/cli/v0.4.5/checksums.txt", 200, tovrel::testing::sha256Hex(content) + "  " + asset + "\n");
  EXPECT_TRUE(verifyReleaseFile(inAMinute(), "v0.4.5", file.string(), asset, dir.path().string()));
  EXPECT_EQ(sources.server.paths(), std::vector<std::string>{"/cli/v0.4.5/checksums.txt"});
}

TEST_F(VerifyReleaseFile, FallsBackToGitHubForTheList) {
  sources.server.serve("/tovrelsh/tovrel-cli/releases/download/v0.4.5/checksums.txt", 200,
                       tovrel::testing::sha256Hex(content) + "  " + asset + "\n");
  EXPECT_TRUE(verifyReleaseFile(inAMinute(), "v0.4.5", file.string(), asset, dir.path().string()));
}

TEST_F(VerifyReleaseFile, RejectsAMismatch) {
  // The digest is well formed and listed under the right name, so the lookup succeeds and only the
  // comparison can fail.
  sources.server.serve("/cli/v0.4.5/checksums.txt", 200, tovrel::testing::sha256Hex("other") + "  " + asset + "\n");
  auto got = verifyReleaseFile(inAMinute(), "v0.4.5", file.string(), asset, dir.path().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "checksum mismatch for tovrel_linux_amd64.tar.gz");
}

TEST_F(VerifyReleaseFile, RejectsAListWithoutTheAsset) {
  // The digest is the right one but stands under the arm64 name, so a matching digest elsewhere in
  // the list must not be enough.
  sources.server.serve("/cli/v0.4.5/checksums.txt", 200,
                       tovrel::testing::sha256Hex(content) + "  tovrel_linux_arm64.tar.gz\n");
  auto got = verifyReleaseFile(inAMinute(), "v0.4.5", file.string(), asset, dir.path().string());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no checksum for tovrel_linux_amd64.tar.gz in checksums.txt");
}

TEST_F(VerifyReleaseFile, RejectsAMissingList) {
  auto got = verifyReleaseFile(inAMinute(), "v0.4.5", file.string(), asset, dir.path().string());
  ASSERT_FALSE(got);
  // The errors nest: verification puts its own prefix before the downloader's text, which names
  // GitHub's address as the last one tried.
  EXPECT_EQ(got.error().text(), "failed to download checksums: download failed: " + sources.server.url() +
                                    "/tovrelsh/tovrel-cli/releases/download/v0.4.5/checksums.txt returned 404");
}

}  // namespace
}  // namespace tovrel::update
