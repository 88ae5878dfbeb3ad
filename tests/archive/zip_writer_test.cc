/*
 * Drives the archive writer entry by entry and checks the result with independent readers. An
 * entry takes beginEntry, then write with bytes that are already compressed, then endEntry with
 * the plain size and CRC; finish comes once, after the last entry. The cases sit around the limits
 * of ZIP's 16-bit and 32-bit fields: an entry with Zip64 sizes, more than 65,535 entries, and, on
 * request, a file over 4 GiB that goes through the packer itself.
 */
#include "archive/zip_writer.h"

#include <zlib.h>

#include <cstdlib>

#include "archive/zip_internal.h"
#include "archive_fixture.h"

namespace tovrel::archive {
namespace {

using testing::readZip;
using testing::runCommand;
using testing::ScratchDir;

// A raw Deflate stream of `data` and its CRC, as the packer produces them.
std::pair<std::string, std::uint32_t> deflateRaw(const std::string& data) {
  z_stream z{};
  // The negative window size asks zlib for raw Flate data without its own header and checksum,
  // which is the form ZIP stores. That is why the CRC is computed separately below.
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the output can have, so one deflate call with Z_FINISH is
  // enough. The string is then cut to the bytes really produced.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return {out, static_cast<std::uint32_t>(crc)};
}

// The kind of size fields is chosen before any data is written, while the plain size and CRC are
// given only at the end. The compressed size is not passed at all.
core::Status addEntry(ZipWriter& writer, const std::string& name, const std::string& content, EntrySizes sizes) {
  auto [compressed, crc] = deflateRaw(content);
  TOVREL_TRY(writer.beginEntry(name, sizes));
  TOVREL_TRY(writer.write(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()));
  return writer.endEntry(content.size(), crc);
}

TEST(ZipWriterTest, Zip64IsChosenWithRoomForDeflatesGrowth) {
  // Deflate can make incompressible data slightly larger, so a file just under the 32-bit limit
  // may go over it once compressed. Zip64 therefore starts 4 MiB early: 4,290,772,991 bytes gets
  // it, one byte less does not.
  const std::vector<std::pair<std::uint64_t, bool>> cases = {
      {0, false},
      {1ull << 20, false},
      {0xFFFFFFFFull - (4ull << 20) - 1, false},
      {0xFFFFFFFFull - (4ull << 20), true},
      {0xFFFFFFFFull - 100, true},
      {0xFFFFFFFFull, true},
      {0x100000000ull, true},
      {1ull << 40, true},
  };
  for (const auto& [size, zip64] : cases) EXPECT_EQ(needsZip64(size), zip64) << size;
}

TEST(ZipWriterTest, EntryWithZip64SizesIsReadByEveryReader) {
  ScratchDir dir;
  std::string path = dir / "z.zip";
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer) << writer.error().text();
    ASSERT_TRUE(addEntry(*writer, "small.txt", "plain entry\n", EntrySizes::Fit32));
    // 5000 bytes would fit the ordinary fields. Asking for Zip64 anyway tests the wide layout
    // without a huge file, and after.txt shows that the entry following it is still found.
    ASSERT_TRUE(addEntry(*writer, "wide.txt", std::string(5000, 'w'), EntrySizes::Zip64));
    ASSERT_TRUE(addEntry(*writer, "after.txt", "after\n", EntrySizes::Fit32));
    auto finished = writer->finish();
    ASSERT_TRUE(finished) << finished.error().text();
  }
  auto entries = readZip(path);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[1].content, std::string(5000, 'w'));
  auto libarchive = testing::readZipWithLibarchive(path);
  ASSERT_TRUE(libarchive);
  ASSERT_EQ(libarchive->size(), 3u);
  EXPECT_EQ((*libarchive)[1].second, std::string(5000, 'w'));
  if (!testing::linuxToolsRun("unzip, Python's zip reader and bsdtar")) return;
  for (const std::string command : {"unzip -tq z.zip", "python3 -m zipfile -t z.zip", "bsdtar -tf z.zip"}) {
    auto r = runCommand(dir.path(), command);
    EXPECT_EQ(r.status, 0) << command << "\n" << r.output;
  }
}

// The ordinary end record counts entries in 16 bits, where 70,000 would wrap round to 4,464.
TEST(ZipWriterTest, MoreThan65535EntriesGetTheZip64EndRecord) {
  ScratchDir dir;
  std::string path = dir / "many.zip";
  const int count = 70'000;
  {
    auto writer = ZipWriter::create(path);
    ASSERT_TRUE(writer) << writer.error().text();
    // Compressed once and written 70,000 times under different names, which keeps the test quick.
    auto [compressed, crc] = deflateRaw("x");
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(writer->beginEntry("f" + std::to_string(i), EntrySizes::Fit32));
      ASSERT_TRUE(writer->write(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size()));
      ASSERT_TRUE(writer->endEntry(1, crc));
    }
    ASSERT_TRUE(writer->finish());
  }
  auto entries = testing::readZipWithLibarchive(path);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), static_cast<std::size_t>(count));
  EXPECT_EQ(entries->back(), (std::pair<std::string, std::string>{"f69999", "x"}));
  // Info-ZIP's unzip trusts the entry count of the end records.
  if (!testing::linuxToolsRun("unzip")) return;
  auto unzip = runCommand(dir.path(), "unzip -tqq many.zip");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

// Over 4 GiB in one entry and in the archive: minutes of work, so only when
// asked for with TOVREL_SLOW_TESTS=1.
TEST(ZipWriterTest, SlowEntryOver4GiB) {
  // Only the variable's presence counts, so any value turns the test on.
  if (std::getenv("TOVREL_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set TOVREL_SLOW_TESTS=1 to run";
  // The readers that check it read the big entry in pieces; the linked-in
  // ones would hold all 4 GiB at once.
  if (core::kIsWindows) GTEST_SKIP() << "Python's zip reader and unzip: " << testing::kNoLinuxTools;
  ScratchDir dir;
  // A sparse file reads as zeros without taking disk space; a little data at
  // the end shows the offsets past 4 GiB are right.
  {
    std::string big = dir / "project/big";
    testing::writeFile(big, "");
    core::FileDescriptor fd = core::createFile(big, core::Create::Truncate, 0644);
    ASSERT_TRUE(fd.valid());
    const std::string tail = "the end\n";
    // Writing past the end leaves a hole before the data. The size becomes 4,294,967,296 + 12,345
    // + 8 = 4,294,979,649, the number Python prints below.
    ASSERT_TRUE(core::writeAt(fd.get(), tail.data(), tail.size(), 0x100000000ull + 12345));
    ASSERT_TRUE(fd.close());
    testing::writeFile(dir / "project/after.txt", "after the big one\n");
  }
  auto status = createZipFromFiles(dir / "project", {"big", "after.txt"}, dir / "big.zip", {});
  ASSERT_TRUE(status) << status.error().text();
  auto python = runCommand(dir.path(),
                           "python3 -c \"import zipfile, zlib; z = zipfile.ZipFile('big.zip'); "
                           "i = z.getinfo('big'); print(i.file_size, z.read('after.txt')); "
                           "f = z.open('big'); f.seek(0x100000000 + 12345); print(f.read())\"");
  EXPECT_EQ(python.status, 0) << python.output;
  EXPECT_EQ(python.output, "4294979649 b'after the big one\\n'\nb'the end\\n'\n");
  auto unzip = runCommand(dir.path(), "unzip -tqq big.zip");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
}

}  // namespace
}  // namespace tovrel::archive
