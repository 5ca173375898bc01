#include "tftp/tftp_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tftp_memory_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct RecordingSink : TftpSink {
  void Send(const uint8_t* data, int length) override { sent.emplace_back(data, data + length); }
  // What was sent since the last call.
  std::vector<Bytes> Take() {
    std::vector<Bytes> taken;
    taken.swap(sent);
    return taken;
  }
  std::vector<Bytes> sent;
};

Bytes Data(uint16_t block, const std::string& bytes) {
  Bytes data = {0, 3, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
  data.insert(data.end(), bytes.begin(), bytes.end());
  return data;
}

Bytes Ack(uint16_t block) {
  return {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

Bytes Error(uint16_t code, const std::string& text) {
  Bytes error = {0, 5, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  error.insert(error.end(), text.begin(), text.end());
  error.push_back(0);
  return error;
}

Bytes OptionAck(const std::vector<std::string>& fields) {
  Bytes ack = {0, 6};
  for (const std::string& field : fields) {
    ack.insert(ack.end(), field.begin(), field.end());
    ack.push_back(0);
  }
  return ack;
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

TftpRequest Asking(std::vector<std::pair<TftpOption TftpRequest::*, uint64_t>> options,
                   bool netascii = false) {
  TftpRequest request;
  request.name = "boot.0";
  request.netascii = netascii;
  for (const auto& [field, value] : options) request.*field = {true, value};
  return request;
}

// A transfer of source under terms, started at time 0.
struct Transfer {
  Transfer(const std::string& file, const TftpTerms& terms)
      : source(file), transfer(source, sink, file.size(), terms) {
    transfer.Begin(0);
  }
  std::vector<Bytes> Answer(const Bytes& datagram, uint32_t now = 0) {
    transfer.Receive(datagram.data(), static_cast<int>(datagram.size()), now);
    return sink.Take();
  }
  std::vector<Bytes> At(uint32_t now) {
    transfer.Tick(now);
    return sink.Take();
  }
  MemorySource source;
  RecordingSink sink;
  TftpTransfer transfer;
};

TftpTerms Blocks(uint32_t blockSize, uint32_t window = 1) {
  TftpTerms terms;
  terms.blockSize = blockSize;
  terms.window = window;
  return terms;
}

TEST(TftpTerms, TheOptionAckAnswersWhatIsTakenCappedByTheLink) {
  struct Case {
    TftpRequest request;
    uint64_t size;
    uint32_t largestBlock;
    uint32_t blockSize, window, timeoutMs;
    std::vector<std::string> answered;  // the OACK's fields
  };
  const auto blksize = &TftpRequest::blockSize;
  const auto tsize = &TftpRequest::transferSize;
  const auto timeout = &TftpRequest::timeout;
  const auto windowsize = &TftpRequest::windowSize;
  const Case cases[] = {
      {Asking({}), 9, 1468, 512, 1, 1000, {}},
      {Asking({{blksize, 1432}, {tsize, 0}}), 33554433, 1468, 1432, 1, 1000,
       {"blksize", "1432", "tsize", "33554433"}},
      {Asking({{blksize, 8192}}), 9, 1468, 1468, 1, 1000, {"blksize", "1468"}},
      {Asking({{blksize, 8192}}), 9, 65464, 8192, 1, 1000, {"blksize", "8192"}},
      {Asking({{timeout, 3}, {windowsize, 16}}), 9, 1468, 512, 16, 3000,
       {"timeout", "3", "windowsize", "16"}},
      // A window holds at most 96 KiB of blocks: one of the largest.
      {Asking({{blksize, 1432}, {windowsize, 64}}), 9, 1468, 1432, 64, 1000,
       {"blksize", "1432", "windowsize", "64"}},
      {Asking({{blksize, 8192}, {windowsize, 16}}), 9, 65464, 8192, 12, 1000,
       {"blksize", "8192", "windowsize", "12"}},
      {Asking({{blksize, 65464}, {windowsize, 4}}), 9, 65464, 65464, 1, 1000,
       {"blksize", "65464", "windowsize", "1"}},
      // The size of the netascii form is not known before it is sent.
      {Asking({{tsize, 0}}, true), 9, 1468, 512, 1, 1000, {}},
  };
  for (const Case& c : cases) {
    const TftpTerms terms = NegotiateTftpTerms(c.request, c.size, c.largestBlock);
    EXPECT_EQ(terms.blockSize, c.blockSize);
    EXPECT_EQ(terms.window, c.window);
    EXPECT_EQ(terms.timeoutMs, c.timeoutMs);
    uint8_t out[512];
    const Bytes ack(out, out + WriteTftpOptionAck(out, terms.answered));
    EXPECT_EQ(ack, OptionAck(c.answered));
  }
}

// Each file goes in blocks, the last one short (empty when the size is a
// multiple of the block size), each sent once its predecessor is
// acknowledged.
TEST(TftpTransfer, AFileGoesBlockByBlockAndEndsWithAShortOne) {
  for (size_t size : {0u, 1u, 7u, 8u, 9u, 16u, 17u}) {
    const std::string file = Pattern(size);
    Transfer run(file, Blocks(8));
    std::string got;
    for (uint16_t block = 1;; ++block) {
      const std::vector<Bytes> sent = run.sink.Take();
      ASSERT_EQ(sent.size(), 1u) << size;
      const std::string part = file.substr((block - 1) * 8u, 8);
      ASSERT_EQ(sent[0], Data(block, part)) << size << " block " << block;
      got += part;
      EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kRunning);
      run.transfer.Receive(Ack(block).data(), 4, 0);
      if (part.size() < 8) break;
    }
    EXPECT_EQ(got, file);
    EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kDone) << size;
    EXPECT_EQ(run.transfer.bytesDone(), size);
    EXPECT_TRUE(run.sink.Take().empty());
  }
}

// The Sorcerer's Apprentice: a duplicate acknowledgement sends nothing,
// neither the block again nor the next one twice.
TEST(TftpTransfer, ADuplicateAcknowledgementSendsNothing) {
  const std::string file = Pattern(40);
  Transfer run(file, Blocks(8));
  run.sink.Take();
  EXPECT_EQ(run.Answer(Ack(1)), std::vector<Bytes>{Data(2, file.substr(8, 8))});
  EXPECT_TRUE(run.Answer(Ack(1)).empty());
  EXPECT_TRUE(run.Answer(Ack(0)).empty());
  EXPECT_TRUE(run.Answer(Ack(3)).empty());  // a block not yet sent
  EXPECT_EQ(run.Answer(Ack(2)), std::vector<Bytes>{Data(3, file.substr(16, 8))});
  EXPECT_TRUE(run.Answer(Ack(2)).empty());
}

// No acknowledgement: the block goes again after each timeout, 5 times,
// and then the transfer ends with an error to the client.
TEST(TftpTransfer, ATimeoutSendsAgainFiveTimesThenGivesUp) {
  for (uint32_t timeoutMs : {1000u, 3000u}) {
    TftpTerms terms = Blocks(8);
    terms.timeoutMs = timeoutMs;
    const std::string file = Pattern(20);
    Transfer run(file, terms);
    const Bytes first = Data(1, file.substr(0, 8));
    EXPECT_EQ(run.sink.Take(), std::vector<Bytes>{first});
    uint32_t now = 0;
    for (int resend = 1; resend <= 5; ++resend) {
      EXPECT_EQ(run.transfer.MsUntilDue(now), timeoutMs);
      EXPECT_TRUE(run.At(now + timeoutMs - 1).empty());
      now += timeoutMs;
      EXPECT_EQ(run.At(now), std::vector<Bytes>{first}) << resend;
    }
    EXPECT_EQ(run.At(now + timeoutMs),
              std::vector<Bytes>{Error(0, "no acknowledgement after 5 resends")});
    EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kFailed);
    EXPECT_EQ(run.transfer.failure(), "no acknowledgement after 5 resends");
    EXPECT_TRUE(run.At(now + 10 * timeoutMs).empty());
  }
}

// Progress starts the count of resends afresh: the acknowledgement of a
// block, and that of the OACK (block 0) after the OACK went 5 times.
TEST(TftpTransfer, AnAcknowledgementStartsTheResendsAfresh) {
  const std::string file = Pattern(20);
  TftpTerms withOptionAck = Blocks(8);
  withOptionAck.answered = {{"blksize", 8}};
  struct Case {
    const char* what;
    TftpTerms terms;
    uint16_t acknowledged;
    Bytes next;  // what the acknowledgement sends, and each resend after it
  };
  const Case cases[] = {
      {"block 1", Blocks(8), 1, Data(2, file.substr(8, 8))},
      {"the OACK", withOptionAck, 0, Data(1, file.substr(0, 8))},
  };
  for (const Case& c : cases) {
    Transfer run(file, c.terms);
    run.sink.Take();
    uint32_t now = 0;
    for (int resend = 0; resend < 5; ++resend) run.At(now += 1000);
    EXPECT_EQ(run.Answer(Ack(c.acknowledged), now), std::vector<Bytes>{c.next}) << c.what;
    for (int resend = 0; resend < 5; ++resend)
      EXPECT_EQ(run.At(now += 1000), std::vector<Bytes>{c.next}) << c.what << " " << resend;
    EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kRunning) << c.what;
  }
}

TEST(TftpTransfer, TheOptionAckWaitsForBlockZero) {
  TftpTerms terms = NegotiateTftpTerms(
      Asking({{&TftpRequest::blockSize, 8}, {&TftpRequest::transferSize, 0}}), 12, 1468);
  const std::string file = Pattern(12);
  Transfer run(file, terms);
  const Bytes ack = OptionAck({"blksize", "8", "tsize", "12"});
  EXPECT_EQ(run.sink.Take(), std::vector<Bytes>{ack});
  EXPECT_TRUE(run.Answer(Ack(1)).empty());
  EXPECT_EQ(run.At(1000), std::vector<Bytes>{ack});  // sent again on its timeout
  EXPECT_EQ(run.Answer(Ack(0), 1000), std::vector<Bytes>{Data(1, file.substr(0, 8))});
  EXPECT_TRUE(run.Answer(Ack(0), 1000).empty());
  EXPECT_EQ(run.Answer(Ack(1), 1000), std::vector<Bytes>{Data(2, file.substr(8))});
  run.Answer(Ack(2));
  EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kDone);

  // A client that refuses the answer ends the transfer; it is not answered.
  Transfer refused(file, terms);
  refused.sink.Take();
  EXPECT_TRUE(refused.Answer(Error(8, "blksize refused")).empty());
  EXPECT_EQ(refused.transfer.state(), TftpTransfer::State::kFailed);
  EXPECT_EQ(refused.transfer.failure(), "the client ended it with error 8: blksize refused");
}

// A window of 4: the blocks go together; an acknowledgement inside the
// window (the client missed the one after it) goes on from the block
// after it; the end of the file ends a window early.
TEST(TftpTransfer, AWindowGoesOnFromTheBlockAfterTheOneAcknowledged) {
  const std::string file = Pattern(8 * 9 + 5);  // blocks 1 to 10
  Transfer run(file, Blocks(8, 4));
  auto blocks = [&](uint16_t first, uint16_t last) {
    std::vector<Bytes> data;
    for (uint16_t block = first; block <= last; ++block)
      data.push_back(Data(block, file.substr((block - 1) * 8u, 8)));
    return data;
  };
  EXPECT_EQ(run.sink.Take(), blocks(1, 4));
  EXPECT_EQ(run.Answer(Ack(2)), blocks(3, 6));
  EXPECT_TRUE(run.Answer(Ack(2)).empty());
  EXPECT_TRUE(run.Answer(Ack(1)).empty());
  EXPECT_EQ(run.At(1000), blocks(3, 6));  // the window again, from its first
  EXPECT_EQ(run.Answer(Ack(6), 1000), blocks(7, 10));
  EXPECT_EQ(run.Answer(Ack(9), 1000), blocks(10, 10));  // block 10 again, alone
  EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kRunning);
  run.Answer(Ack(10), 1000);
  EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kDone);
  EXPECT_EQ(run.transfer.bytesDone(), file.size());
}

// 65537 blocks of 8 bytes: the block numbers wrap from 65535 to 0, and
// every byte arrives once, in order.
TEST(TftpTransfer, BlockNumbersWrapPast65535) {
  const std::string file = Pattern(65536 * 8 + 3);
  Transfer run(file, Blocks(8));
  std::string got;
  std::vector<uint16_t> numbers;
  std::vector<Bytes> sent = run.sink.Take();
  for (uint64_t block = 1; run.transfer.state() == TftpTransfer::State::kRunning; ++block) {
    ASSERT_EQ(sent.size(), 1u) << block;
    const uint16_t number = static_cast<uint16_t>(sent[0][2] << 8 | sent[0][3]);
    if (block >= 65534) numbers.push_back(number);
    got.append(sent[0].begin() + 4, sent[0].end());
    sent = run.Answer(Ack(number));
  }
  EXPECT_EQ(numbers, (std::vector<uint16_t>{65534, 65535, 0, 1}));
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file);
  EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kDone);
}

// A file that changes under the transfer ends it with an error, never
// with wrong bytes.
TEST(TftpTransfer, AFileThatShrinksOrVanishesEndsWithAnError) {
  struct Case {
    const char* what;
    void (*change)(MemorySource&);
    const char* failure;
  };
  const Case cases[] = {
      {"shrinks", [](MemorySource& s) { s.bytes.resize(12); },
       "the file shrank during the transfer"},
      {"empties", [](MemorySource& s) { s.bytes.clear(); }, "the file shrank during the transfer"},
      {"is removed", [](MemorySource& s) { s.removed = true; },
       "the file was removed during the transfer"},
      {"fails to read", [](MemorySource& s) { s.failing = true; },
       "the file shrank or could not be read during the transfer"},
  };
  for (const Case& c : cases) {
    for (bool netascii : {false, true}) {
      TftpTerms terms = Blocks(8);
      terms.netascii = netascii;
      const std::string file = Pattern(40);
      Transfer run(file, terms);
      run.sink.Take();
      c.change(run.source);
      EXPECT_EQ(run.Answer(Ack(1)), std::vector<Bytes>{Error(0, c.failure)}) << c.what;
      EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kFailed);
      EXPECT_EQ(run.transfer.failure(), c.failure);
    }
  }
  // A file that grows sends the size it had when the transfer began.
  const std::string file = Pattern(10);
  Transfer grown(file, Blocks(8));
  grown.source.bytes += "more";
  grown.sink.Take();
  EXPECT_EQ(grown.Answer(Ack(1)), std::vector<Bytes>{Data(2, file.substr(8))});
  grown.Answer(Ack(2));
  EXPECT_EQ(grown.transfer.state(), TftpTransfer::State::kDone);
}

// The netascii form in blocks of 3 and windows of 2: a block sent again
// is made again from its mark, the same bytes.
TEST(TftpTransfer, NetasciiBlocksAreMadeAgainAlikeWhenSentAgain) {
  TftpTerms terms = Blocks(3, 2);
  terms.netascii = true;
  Transfer run("a\nb\rc\r\nd\n", terms);  // sent as a CR LF b CR NUL c CR LF d CR LF
  const std::vector<Bytes> first = {Data(1, "a\r\n"), Data(2, std::string("b\r\0", 3))};
  EXPECT_EQ(run.sink.Take(), first);
  EXPECT_EQ(run.At(1000), first);
  const std::vector<Bytes> second = {Data(3, "c\r\n"), Data(4, "d\r\n")};
  EXPECT_EQ(run.Answer(Ack(2), 1000), second);
  EXPECT_EQ(run.At(2000), second);
  EXPECT_EQ(run.Answer(Ack(4), 2000), std::vector<Bytes>{Data(5, "")});
  run.Answer(Ack(5), 2000);
  EXPECT_EQ(run.transfer.state(), TftpTransfer::State::kDone);
  EXPECT_EQ(run.transfer.bytesDone(), 12u);
}

}  // namespace
