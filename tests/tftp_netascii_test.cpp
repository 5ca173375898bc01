#include "tftp/netascii.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/tftp_memory_source.h"

namespace {

// The whole netascii form of text, made in blocks of blockSize bytes.
std::string Converted(const std::string& text, int blockSize) {
  MemorySource source(text);
  NetasciiMark mark;
  std::string out;
  std::string block(static_cast<size_t>(blockSize), '\0');
  for (;;) {
    const int length = ConvertToNetascii(source, text.size(), &mark,
                                         reinterpret_cast<uint8_t*>(&block[0]), blockSize);
    if (length < 0) return "(failed)";
    out.append(block, 0, static_cast<size_t>(length));
    if (length < blockSize) return out;
  }
}

TEST(Netascii, LineEndsBecomeCrLfAndABareCrCrNul) {
  struct Case {
    std::string text;
    std::string sent;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"a\r\nb", "a\r\nb"},  // a CR LF line end stays one
      {"a\rb", std::string("a\r\0b", 4)},
      {"\r", std::string("\r\0", 2)},
      {"\r\r\n\n", std::string("\r\0\r\n\r\n", 6)},
      {"\n\r", std::string("\r\n\r\0", 4)},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
  };
  // Every block size splits the pairs somewhere; 1 splits each.
  for (const Case& c : cases)
    for (int blockSize : {1, 2, 3, 512})
      EXPECT_EQ(Converted(c.text, blockSize), c.sent) << blockSize << " " << c.text;
}

// A CR at the end of one read of the file and its LF at the start of the
// next are still one line end.
TEST(Netascii, ALineEndAcrossTheReadsOfTheFileStaysOne) {
  for (size_t at : {4094u, 4095u, 4096u, 4097u, 8191u}) {
    std::string text(at, 'x');
    text += "\r\n";
    text += std::string(100, 'y');
    std::string sent(at, 'x');
    sent += "\r\n";
    sent += std::string(100, 'y');
    EXPECT_EQ(Converted(text, 512), sent) << at;
    EXPECT_EQ(Converted(text, 65464), sent) << at;
  }
}

TEST(Netascii, AFileThatShrinksFails) {
  MemorySource source("a\nb\nc\n");
  NetasciiMark mark;
  uint8_t block[4];
  ASSERT_EQ(ConvertToNetascii(source, 6, &mark, block, 4), 4);
  source.bytes.resize(3);
  EXPECT_EQ(ConvertToNetascii(source, 6, &mark, block, 4), -1);
}

}  // namespace
