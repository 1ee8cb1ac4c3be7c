/*
 * Checks Sink against a real file and against a stream that cannot be written. The first test
 * builds the expected bytes beside every Append and compares them with the file's contents after
 * Finish and close. The second test shows that a failure appears only once the bytes are written
 * out.
 */
#include "plan/sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "tests/unit/pipe.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// Pieces of every size up to a buffer's worth, numbers, and pieces larger
// than the buffer, through a file made by platform::CreateOutputFile.
TEST(SinkTest, WritesEveryByteInOrder) {
  std::string path = testing::TempDir() + "sink_test.out";
  platform::OutputFile file =
      platform::CreateOutputFile(std::u16string(path.begin(), path.end()));
  ASSERT_TRUE(file.opened);
  EXPECT_TRUE(file.regular);
  std::string expected;
  Sink sink(file.handle);
  for (uint32_t i = 0; i < 5000; ++i) {
    // Pieces of 0 to 60 bytes, plus one piece larger than the buffer every thousand pieces, make
    // both the buffered and the direct paths of Append run.
    std::string piece(i % 61, static_cast<char>('a' + i % 26));
    sink.Append(piece.data(), piece.size());
    sink.AppendDecimal(i * 1432987u);
    expected += piece + std::to_string(i * 1432987u);
    if (i % 1000 == 999) {
      std::string large(64 * 1024 + i, 'z');
      sink.Append(large.data(), large.size());
      expected += large;
    }
  }
  // 0 and the largest uint32_t are the shortest and longest digit counts.
  sink.AppendDecimal(0);
  sink.AppendDecimal(4294967295u);
  expected += "04294967295";
  EXPECT_TRUE(sink.Finish());
  EXPECT_TRUE(platform::CloseOutputFile(file));
  EXPECT_EQ(expected, ReadFile(path));
  platform::RemoveFile(std::u16string(path.begin(), path.end()));
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(SinkTest, AFailedWriteIsKeptWithItsReason) {
  Sink sink(Pipe::NoStream());
  sink.Append("x", 1);
  // The byte is still in the buffer, so no write has been tried yet.
  EXPECT_FALSE(sink.failed());
  EXPECT_FALSE(sink.Finish());
  EXPECT_TRUE(sink.failed());
  EXPECT_FALSE(sink.error().empty());
}

}  // namespace
