// SPDX-License-Identifier: Apache-2.0
//
// Firmware: an image pushed in chunks, an image fetched from a server, and the parts that nothing
// starts.
#include <bit>
#include <cerrno>
#include <cstring>

#include "qel/qel_cmd.h"
#include "qel/qel_main.h"
#include "qel/qel_restart.h"
#include "qel/qel_table.h"
#include "qel/qel_upgrade.h"
#include "tests/unit/support.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::SizeIs;

constexpr char kImage[] = "/tmp/linux.trx";

struct Chunk {
  int index = 0;
  int next = 0;
  int64_t total = 0;
  std::string bytes;
  std::optional<int64_t> length = {};
};

std::string json_of(const Chunk& chunk) {
  const int64_t length = chunk.length.value_or(static_cast<int64_t>(chunk.bytes.size()));
  return R"({"mac":"gw","cmd":"update","subcmd":"firm_download","data":{"index":)" +
         std::to_string(chunk.index) + ",\"next\":" + std::to_string(chunk.next) +
         R"(,"file":"fw.trx","total_length":)" + std::to_string(chunk.total) +
         ",\"crc\":7,\"length\":" + std::to_string(length) + "}}";
}

std::string answer(int state, int index) {
  return R"({"mac":"0a1b2c3d4e5f","cmd":"update","subcmd":"firm_download","data":{"state":)" +
         std::to_string(state) + ",\"index\":" + std::to_string(index) + R"(,"file":"fw.trx"}})";
}

class FirmwareTest : public AgentTest {
 protected:
  FirmwareTest() { start(); }

  void push(const Chunk& chunk) {
    fake::clear_records();
    const std::string text = json_of(chunk);
    receive(text + bytes("\0") + chunk.bytes, kGatewayMac, kSwitchMac,
            static_cast<uint16_t>(text.size() + 17));
  }

  static std::string image() { return fake::file(kImage).value_or("(no file)"); }
};

TEST_F(FirmwareTest, SingleChunkWithTheWholeImageStartsTheUpgrade) {
  push({.total = 5, .bytes = "hello"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "hello");
  EXPECT_THAT(fake::firmware().upgrades, ElementsAre(kImage));
  EXPECT_EQ(fake::firmware().begins, 1);
}

TEST_F(FirmwareTest, AnswerOfAnAcceptedChunkInLiteralBytes) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  const std::string json =
      R"({"mac":"0a1b2c3d4e5f","cmd":"update","subcmd":"firm_download","data":{"state":2,)"
      R"("index":1,"file":"fw.trx"}})";
  ASSERT_THAT(fake::sent(), SizeIs(1));
  EXPECT_THAT(fake::sent().front().bytes,
              BytesAre(reply_header(static_cast<uint16_t>(json.size() + 16)) + json));
}

TEST_F(FirmwareTest, UpgradeStartsAfterTheAnswer) {
  push({.total = 5, .bytes = "hello"});
  const auto order = fake::calls_of({"sendto(", "sys_upgrade_firmware("});
  ASSERT_THAT(order, SizeIs(2));
  EXPECT_THAT(order[0], HasSubstr("sendto("));
}

TEST_F(FirmwareTest, FirstChunkDeletesAnOldImage) {
  fake::set_file(kImage, "old");
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_EQ(image(), "abc");
}

TEST_F(FirmwareTest, RunningUpgradeRefusesTheFirstChunk) {
  fake::firmware().upgrading = 1;
  fake::set_file(kImage, "old");
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-1, 0)));
  EXPECT_EQ(image(), "old");
  EXPECT_EQ(fake::firmware().begins, 0);
  EXPECT_THAT(fake::console(),
              testing::Contains("qel_cmd_handle_firm_download device upgrading \r\n"));
}

TEST_F(FirmwareTest, ChunksInOrderCompleteTheImage) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 1)));
  push({.index = 1, .next = 1, .total = 9, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 2)));
  push({.index = 2, .next = 0, .total = 9, .bytes = "ghi"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "abcdefghi");
}

TEST_F(FirmwareTest, RepeatedOrOlderChunkIsIgnored) {
  for (int index = 0; index < 5; ++index) {
    push({.index = index, .next = 1, .total = 90, .bytes = std::string(1, char('a' + index))});
  }
  push({.index = 3, .next = 1, .total = 90, .bytes = "d"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 4)));
  push({.index = 4, .next = 1, .total = 90, .bytes = "e"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 5)));
  EXPECT_EQ(image(), "abcde");
  EXPECT_EQ(g_qel_upgrade.received, 5);
}

TEST_F(FirmwareTest, RepeatedFirstChunkBeginsTheDownloadAnew) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  push({.index = 1, .next = 1, .total = 9, .bytes = "def"});
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 1)));
  EXPECT_EQ(image(), "abc");
  EXPECT_EQ(g_qel_upgrade.received, 3);
  EXPECT_EQ(g_qel_upgrade.last_index, 0);
}

TEST_F(FirmwareTest, LastChunkRepeatedAfterTheEndIsAnsweredIncompleteAndStartsNothing) {
  push({.index = 0, .next = 1, .total = 6, .bytes = "abc"});
  push({.index = 1, .next = 0, .total = 6, .bytes = "def"});
  ASSERT_THAT(fake::firmware().upgrades, SizeIs(1));
  push({.index = 1, .next = 0, .total = 6, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_EQ(image(), "abcdef");
  EXPECT_THAT(fake::firmware().upgrades, SizeIs(1));
}

TEST_F(FirmwareTest, SecondGatewaysFirstChunkTakesTheDownloadOver) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  const Chunk other{.index = 0, .next = 1, .total = 6, .bytes = "XYZ"};
  const std::string text = json_of(other);
  fake::clear_records();
  receive(text + bytes("\0") + other.bytes, {0x02, 0, 0, 0, 0, 0x99}, kSwitchMac,
          static_cast<uint16_t>(text.size() + 17));
  ASSERT_THAT(fake::sent(), SizeIs(1));
  EXPECT_EQ(fake::sent()[0].bytes.substr(0, 6), bytes("\x02\0\0\0\0\x99"));
  EXPECT_EQ(image(), "XYZ");
  EXPECT_EQ(g_qel_upgrade.peer.gw_mac[5], 0x99);
  // Chunks are told apart by their index only.
  push({.index = 1, .next = 0, .total = 9, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "XYZdef");
}

TEST_F(FirmwareTest, BeginningAsksThenDeletesThenAnnounces) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_THAT(
      fake::calls_of({"sys_is_upgrading", "unlink", "sys_transmit_fw_begin"}),
      ElementsAre("sys_is_upgrading()", "unlink(/tmp/linux.trx)", "sys_transmit_fw_begin()"));
}

TEST_F(FirmwareTest, StateTellsWhatWasReceived) {
  push({.index = 0, .next = 1, .total = 9, .bytes = ""});
  EXPECT_EQ(g_qel_upgrade.total, 9);
  EXPECT_EQ(g_qel_upgrade.has_data, 0U);
  push({.index = 4, .next = 1, .total = 9, .bytes = "abcd"});
  EXPECT_EQ(g_qel_upgrade.has_data, 1U);
  EXPECT_EQ(g_qel_upgrade.received, 4);
  EXPECT_EQ(g_qel_upgrade.last_index, 4);
  EXPECT_EQ(g_qel_upgrade.index, 0);
}

TEST_F(FirmwareTest, SingleChunkThatOverrunsIsToldAndAnsweredIncomplete) {
  push({.index = 0, .next = 0, .total = 2, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().fail_codes, ElementsAre(-2));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(FirmwareTest, NegativeTotalIsNeverComplete) {
  push({.index = 0, .next = 0, .total = -3, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(FirmwareTest, ChunkIndexesMayHaveHoles) {
  push({.index = 0, .next = 1, .total = 4, .bytes = "ab"});
  push({.index = 9, .next = 0, .total = 4, .bytes = "cd"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "abcd");
}

TEST_F(FirmwareTest, RepeatedFirstChunkBegunAnewByItsHandlerIsAppendedByTheOperation) {
  qel_link link = eth_link();
  const std::string part = "abc";
  const auto span = std::span(reinterpret_cast<const uint8_t*>(part.data()), part.size());
  stdout_of([&] { ASSERT_EQ(qel_upgrade_init(&link, 9), 0); });
  EXPECT_EQ(qel_upgrade_append(&link, span, 0), 0);
  EXPECT_EQ(qel_upgrade_append(&link, span, 0), 0);
  EXPECT_EQ(image(), "abcabc");
  EXPECT_EQ(g_qel_upgrade.received, 6);
}

TEST_F(FirmwareTest, ChunkWithoutBytesIsAcceptedWithoutTouchingTheFile) {
  push({.index = 0, .next = 1, .total = 9, .bytes = ""});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 1)));
  EXPECT_FALSE(fake::file(kImage).has_value());
  EXPECT_EQ(g_qel_upgrade.has_data, 0U);
}

TEST_F(FirmwareTest, LastChunkThatLeavesTooFewBytesIsAnsweredIncomplete) {
  push({.index = 0, .next = 0, .total = 9, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_EQ(image(), "abc");
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(FirmwareTest, OverrunIsToldToThePlatformAndAnsweredAsAcceptedWhileMoreIsAnnounced) {
  push({.index = 0, .next = 1, .total = 4, .bytes = "abc"});
  push({.index = 1, .next = 1, .total = 4, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 2)));
  EXPECT_THAT(fake::firmware().fail_codes, ElementsAre(-2));
  push({.index = 2, .next = 0, .total = 4, .bytes = "g"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(FirmwareTest, ChunkOutsideTheFrameIsNotAppendedAndDoesNotCount) {
  push({.index = 0, .next = 1, .total = 9000, .bytes = "abc"});
  for (const int64_t length : {int64_t{-1}, int64_t{1568}, int64_t{4294967296}}) {
    push({.index = 1, .next = 1, .total = 9000, .bytes = "x", .length = length});
    EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 2)));
    push({.index = 1, .next = 0, .total = 9000, .bytes = "x", .length = length});
    EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  }
  EXPECT_EQ(g_qel_upgrade.received, 3);
  EXPECT_EQ(image(), "abc");
}

TEST_F(FirmwareTest, OverUdpEveryChunkIsRefusedAndBeginsNothing) {
  qel_link link = udp_link();
  for (const char* part : {"abc", ""}) {
    for (const int next : {0, 1}) {
      fake::clear_records();
      const std::string text =
          json_of({.index = 0, .next = next, .total = 3, .bytes = part}) + bytes("\0") + part;
      qel_cmd_dispatch(&link, text.c_str(), 0, text.size());
      EXPECT_THAT(sent_messages(), ElementsAre(next != 0 ? answer(2, 1) : answer(-2, 0)));
      EXPECT_FALSE(fake::file(kImage).has_value());
      EXPECT_EQ(fake::firmware().begins, 0);
    }
  }
}

TEST_F(FirmwareTest, PeerOverUdpIsPrinted) {
  const qel_link link = udp_link();
  const std::string told = stdout_of([&] { EXPECT_EQ(qel_upgrade_init(&link, 3), 0); });
  // 192.168.1.99 as it stands in memory.
  const bool little = std::endian::native == std::endian::little;
  EXPECT_EQ(told, little ? "s_addr=0x6301a8c0 \r\n" : "s_addr=0xc0a80163 \r\n");
}

TEST_F(FirmwareTest, RefusedFirstChunkDoesNotDisturbADownload) {
  push({.index = 0, .next = 1, .total = 6, .bytes = "abc"});
  push({.index = 0, .next = 1, .total = 9000, .bytes = "x", .length = 2});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 1)));
  push({.index = 1, .next = 0, .total = 6, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "abcdef");
}

TEST_F(FirmwareTest, ChunkThatContinuesNoDownloadIsNotStored) {
  fake::set_file(kImage, "left by an earlier process");
  push({.index = 1, .next = 0, .total = 0, .bytes = ""});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  push({.index = 5, .next = 1, .total = 3, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 6)));
  push({.index = 6, .next = 0, .total = 3, .bytes = ""});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_EQ(image(), "left by an earlier process");
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
  EXPECT_THAT(fake::firmware().fail_codes, IsEmpty());
}

TEST_F(FirmwareTest, ImageOfNoBytesIsNotHandedOn) {
  push({.index = 0, .next = 0, .total = 0, .bytes = ""});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(FirmwareTest, ImageIsHandedOnOnce) {
  push({.index = 0, .next = 1, .total = 3, .bytes = "abc"});
  ASSERT_THAT(fake::firmware().upgrades, SizeIs(1));
  push({.index = 7, .next = 0, .total = 3, .bytes = ""});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().upgrades, SizeIs(1));
}

TEST_F(FirmwareTest, ImageFileThatSomebodyElseChangedIsNotHandedOn) {
  for (const char* changed : {"ab", "abcd", "a link"}) {
    push({.index = 0, .next = 1, .total = 6, .bytes = "abc"});
    fake::set_file(kImage, changed);
    const bool link = std::string_view(changed) == "a link";
    fake::set_entry(kImage, {.mode = link ? 0120777U : 0100640U, .size = link ? 6 : 0});
    push({.index = 1, .next = 0, .total = 6, .bytes = "def"});
    EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0))) << changed;
    EXPECT_THAT(fake::firmware().upgrades, IsEmpty()) << changed;
  }
}

TEST_F(FirmwareTest, DataThatIsNoObjectCountsAsAbsent) {
  fake::set_file(kImage, "old");
  for (const char* data : {"\"x\"", "7", "[5]", "true", "null"}) {
    const std::string text =
        std::string(R"({"cmd":"update","subcmd":"firm_download","data":)") + data + "}";
    receive(text + bytes("\0"), kGatewayMac, kSwitchMac, static_cast<uint16_t>(text.size() + 17));
    EXPECT_THAT(fake::sent(), IsEmpty()) << data;
    EXPECT_EQ(fake::firmware().begins, 0) << data;
    EXPECT_EQ(image(), "old") << data;
  }
}

TEST_F(FirmwareTest, MessageWithoutDataIsNotAnswered) {
  receive(R"({"mac":"gw","cmd":"update","subcmd":"firm_download"})");
  EXPECT_THAT(fake::sent(), IsEmpty());
}

TEST_F(FirmwareTest, BytesThatCannotBeStoredMakeTheImageIncompleteForGood) {
  push({.index = 0, .next = 1, .total = 6, .bytes = "abc"});
  fake::fail_platform("tq_file_append");
  push({.index = 1, .next = 1, .total = 6, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(2, 2)));
  EXPECT_THAT(fake::firmware().fail_codes, ElementsAre(-2));
  fake::fail_platform("tq_file_append", false);
  push({.index = 2, .next = 0, .total = 6, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
  push({.index = 0, .next = 0, .total = 3, .bytes = "new"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
}

TEST_F(FirmwareTest, PeerIsKeptAndItsAddressesArePrinted) {
  const std::string told =
      stdout_of([this] { push({.index = 0, .next = 1, .total = 9, .bytes = "abc"}); });
  EXPECT_EQ(told, "02:00:5e:10:20:30\n0a:1b:2c:3d:4e:5f\n");
  EXPECT_EQ(g_qel_upgrade.peer.kind, 4U);
  EXPECT_EQ(g_qel_upgrade.peer.gw_mac[5], 0x30);
}

TEST_F(FirmwareTest, TracesComeWithTheirBitOnly) {
  push({.index = 0, .next = 0, .total = 3, .bytes = "abc"});
  EXPECT_THAT(fake::console(), IsEmpty());
  g_qel_dev.debug = 32;
  push({.index = 0, .next = 0, .total = 3, .bytes = "abc"});
  EXPECT_THAT(fake::console_text(), HasSubstr("[qel_upgrade_init,"));
  EXPECT_THAT(fake::console_text(), HasSubstr("] totalsize[3]\r\n"));
  EXPECT_THAT(fake::console_text(),
              HasSubstr("qel_cmd_handle_firm_download device upgrading recvlen[0] writeindex[0] "
                        "totalsize[3]\r\n"));
  EXPECT_THAT(fake::console_text(), HasSubstr("[qel_json_firm_download,"));
  EXPECT_THAT(fake::console_text(), HasSubstr("] buf[" + answer(3, 0) + "]\n"));
}

TEST_F(FirmwareTest, TracesOfTheEndComeWithTheLastChunkAndTheWholeImageOnly) {
  g_qel_dev.debug = 32;
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_THAT(fake::console_text(), testing::Not(HasSubstr("recvlen[")));
  EXPECT_THAT(fake::console_text(), testing::Not(HasSubstr("] buf[")));
  push({.index = 5, .next = 0, .total = 9, .bytes = "de"});
  EXPECT_THAT(fake::console_text(), HasSubstr("recvlen[3] writeindex[0] totalsize[9]\r\n"));
  EXPECT_THAT(fake::console_text(), testing::Not(HasSubstr("] buf[")));
}

class ServerUpgradeTest : public FirmwareTest {
 protected:
  void ask(const std::string& data) {
    fake::clear_records();
    receive(R"({"mac":"gw","cmd":"set","subcmd":"hfs_upgrade")" +
            (data.empty() ? "" : ",\"data\":" + data) + "}");
  }
  void ask_location(const std::string& location) {
    ask(R"({"upgrade_serverinfo":")" + location + "\"}");
  }
};

TEST_F(ServerUpgradeTest, FetchRunsBesideTheLoopAndItsEndStartsTheProgram) {
  ask_location("http://192.168.1.5:8080/fw/linux.trx");
  EXPECT_EQ(fake::job_command(), "wget -O /tmp/linux.trx http://192.168.1.5:8080/fw/linux.trx");
  EXPECT_THAT(fake::shell_commands(), IsEmpty());
  EXPECT_EQ(fake::firmware().state, 2);
  EXPECT_EQ(fake::firmware().detail, 0);
  EXPECT_THAT(fake::sent(), IsEmpty());
  EXPECT_THAT(fake::console(), ElementsAre("Upgrading .....\n"));
  receive(R"({"cmd":"ping","subcmd":"ping","data":{}})");  // the agent serves meanwhile
  EXPECT_THAT(fake::sent(), SizeIs(1));
  fake::job_ends(0);
  fake::run_reads();
  EXPECT_EQ(fake::job_command(), "");
  EXPECT_THAT(fake::shell_commands(),
              ElementsAre("cp -fpR /morva/bin/morva_upgrade /tmp/morva_upgrade.d",
                          "/tmp/morva_upgrade.d/morva_upgrade /tmp/linux.trx&"));
  EXPECT_THAT(fake::log_lines(), IsEmpty());
}

TEST_F(ServerUpgradeTest, ProgramRunsFromAFolderOfTheAgentsOwn) {
  fake::set_file("/tmp/morva_upgrade.d/morva_upgrade", "somebody else's");
  ask_location("http://h/x");
  fake::job_ends(0);
  fake::run_reads();
  EXPECT_THAT(
      fake::calls_of({"mkdir", "system("}),
      ElementsAre("mkdir(/tmp/morva_upgrade.d, 700)", "system(rm -rf -- /tmp/morva_upgrade.d)",
                  "mkdir(/tmp/morva_upgrade.d, 700)",
                  "system(cp -fpR /morva/bin/morva_upgrade /tmp/morva_upgrade.d)",
                  "system(/tmp/morva_upgrade.d/morva_upgrade /tmp/linux.trx&)"));
  EXPECT_FALSE(fake::file("/tmp/morva_upgrade.d/morva_upgrade").has_value());
}

TEST_F(ServerUpgradeTest, ProgramThatCannotBeStartedLeavesTheStateIdle) {
  ask_location("http://h/x");
  fake::fail_os("mkdir", EEXIST);
  fake::job_ends(0);
  fake::run_reads();
  EXPECT_EQ(fake::firmware().state, 0);
  EXPECT_THAT(fake::log_lines(),
              ElementsAre("err: firmware not handed on: the upgrade program cannot be started"));
}

TEST_F(ServerUpgradeTest, ImageFileThatSomebodyMakesMeanwhileIsNotFetchedInto) {
  fake::fail_os("create", EEXIST);
  ask_location("http://h/x");
  EXPECT_EQ(fake::job_command(), "");
  EXPECT_EQ(fake::firmware().state, 0);
  EXPECT_THAT(fake::log_lines(), ElementsAre("err: firmware not fetched: File exists"));
}

TEST_F(FirmwareTest, FolderInTheImagesPlaceIsRemoved) {
  fake::set_file("/tmp/linux.trx/a/b", "");
  push({.total = 5, .bytes = "hello"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(3, 0)));
  EXPECT_EQ(image(), "hello");
}

TEST_F(ServerUpgradeTest, StateIsSetBeforeTheCommandStarts) {
  ask_location("http://h/x");
  EXPECT_THAT(fake::calls_of({"sys_upgrade_state", "job("}),
              ElementsAre("sys_upgrade_state_get()", "sys_upgrade_state_set(2, 0)",
                          "job(wget -O /tmp/linux.trx http://h/x)"));
}

TEST_F(ServerUpgradeTest, FetchThatFailedHandsNothingOnAndLeavesTheStateIdle) {
  for (const int status : {256, 9}) {
    ask_location("http://h/x");
    fake::job_ends(status);
    fake::run_reads();
    EXPECT_THAT(fake::shell_commands(), IsEmpty());
    EXPECT_EQ(fake::firmware().state, 0);
    EXPECT_EQ(fake::firmware().detail, -2);
    EXPECT_THAT(fake::log_lines(),
                ElementsAre("err: firmware not fetched: the command ended with wait status " +
                            std::to_string(status)));
    fake::clear_records();
  }
}

TEST_F(ServerUpgradeTest, FetchThatCannotStartLeavesTheStateIdle) {
  fake::fail_os("job", EAGAIN);
  ask_location("http://h/x");
  EXPECT_EQ(fake::firmware().state, 0);
  EXPECT_THAT(fake::log_lines(),
              ElementsAre("err: firmware not fetched: Resource temporarily unavailable"));
}

TEST_F(ServerUpgradeTest, SecondFetchIsRefusedWhileOneRuns) {
  ask_location("http://h/x");
  fake::firmware().state = 0;  // the platform waits no longer
  ask_location("http://h/y");
  EXPECT_EQ(fake::job_command(), "wget -O /tmp/linux.trx http://h/x");
  EXPECT_THAT(fake::console(), ElementsAre("Current upgrade state[2] \n"));
}

TEST_F(ServerUpgradeTest, FetchAbandonsAPushedDownloadAndRefusesANewOne) {
  push({.index = 0, .next = 1, .total = 6, .bytes = "abc"});
  ask_location("http://h/x");
  push({.index = 1, .next = 0, .total = 6, .bytes = "def"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-2, 0)));
  EXPECT_EQ(image(), "");
  push({.index = 0, .next = 0, .total = 3, .bytes = "abc"});
  EXPECT_THAT(sent_messages(), ElementsAre(answer(-1, 0)));
  EXPECT_THAT(fake::firmware().upgrades, IsEmpty());
}

TEST_F(ServerUpgradeTest, FetchOfHalfAnHourIsKilled) {
  ASSERT_EQ(qel_timer_second(nullptr), 0);  // registers the timer
  ask_location("http://h/x");
  fake::tick(1799);
  EXPECT_THAT(fake::calls_of({"job_kill"}), IsEmpty());
  fake::tick(1);
  EXPECT_THAT(fake::calls_of({"job_kill"}), SizeIs(1));
  fake::run_reads();
  EXPECT_EQ(fake::firmware().state, 0);
  EXPECT_EQ(fake::job_command(), "");
}

TEST_F(ServerUpgradeTest, EndOfAFetchBehindAnOrderedRestartStartsNothing) {
  ask_location("http://h/x");
  ASSERT_EQ(qel_restart_order(), 0);
  fake::job_ends(0);
  fake::run_reads();
  EXPECT_THAT(fake::shell_commands(), IsEmpty());
}

TEST_F(ServerUpgradeTest, StateOtherThanIdleIsToldAndDoesNothing) {
  fake::firmware().state = -5;
  ask_location("http://h/x");
  EXPECT_EQ(fake::job_command(), "");
  EXPECT_THAT(fake::console(), ElementsAre("Current upgrade state[-5] \n"));
}

TEST_F(ServerUpgradeTest, EveryStateButIdleIsToldAndLeftAsItIs) {
  for (int state : {1, 2, 3}) {
    fake::firmware().state = state;
    ask_location("http://h/x");
    EXPECT_EQ(fake::job_command(), "") << state;
    EXPECT_THAT(fake::console(),
                ElementsAre("Current upgrade state[" + std::to_string(state) + "] \n"));
    EXPECT_EQ(fake::firmware().state, state);
    EXPECT_THAT(fake::sent(), IsEmpty());
  }
}

TEST_F(ServerUpgradeTest, LocationOfEveryCharacterThatNoShellMisreadsIsFetchedAsItStands) {
  ask_location("http://User_1:pw%40~@Host.example:8080/a=b+c,d-E/Z_9.trx");
  EXPECT_EQ(fake::job_command(),
            "wget -O /tmp/linux.trx http://User_1:pw%40~@Host.example:8080/a=b+c,d-E/Z_9.trx");
  EXPECT_THAT(fake::log_lines(), IsEmpty());
}

TEST_F(ServerUpgradeTest, MissingDataOrLocationStillTellsTheLine) {
  for (const char* data : {"", "{}", R"({"upgrade_serverinfo":5})"}) {
    ask(data);
    EXPECT_EQ(fake::job_command(), "");
    EXPECT_THAT(fake::console(), ElementsAre("Upgrading .....\n"));
    EXPECT_EQ(fake::firmware().state, 0);
  }
}

TEST_F(ServerUpgradeTest, LocationThatAShellCouldMisreadIsLoggedAndRunsNothing) {
  for (const char* location : {"http://h/x;reboot",
                               "http://h/x y",
                               "$(reboot)",
                               "`x`",
                               "http://h/x&",
                               "a|b",
                               "a>b",
                               "a<b",
                               "'a'",
                               "-O",
                               "~root/x",
                               "a*",
                               "a?b",
                               "a#b",
                               "(a)",
                               "{a}",
                               "a!b",
                               "a^b",
                               "[a]",
                               "",
                               "http://h/\\u00e9",
                               "a\\nb",
                               "a\\\\b"}) {
    ask_location(location);
    EXPECT_EQ(fake::job_command(), "") << location;
    EXPECT_THAT(fake::log_lines(), SizeIs(1)) << location;
    EXPECT_EQ(fake::firmware().state, 0) << location;
  }
}

TEST_F(ServerUpgradeTest, WholeCommandFitsItsTwoHundredFiftySixBytesOrIsRefused) {
  // "wget -O /tmp/linux.trx " has 23 bytes; with the NUL, 232 are left for the location.
  ask_location(std::string(232, 'a'));
  EXPECT_EQ(fake::job_command(), "wget -O /tmp/linux.trx " + std::string(232, 'a'));
  fake::job_ends(0);
  fake::run_reads();
  fake::firmware().state = 0;
  ask_location(std::string(233, 'a'));
  EXPECT_EQ(fake::job_command(), "");
  EXPECT_THAT(fake::log_lines(), SizeIs(1));
}

TEST_F(FirmwareTest, OvertimeTimerSleepsUntilItIsActive) {
  EXPECT_EQ(stdout_of([] {
              for (int i = 0; i < 100; ++i) {
                EXPECT_EQ(qel_upgrade_overtime_reqest_timer(), 0);
              }
            }),
            "");
  EXPECT_EQ(g_qel_upgrade.overtime_count, 0);
}

TEST_F(FirmwareTest, OvertimeTimerCountsAndAsksAgainFromTheFourthTick) {
  g_qel_upgrade.overtime_active = 1;
  g_qel_upgrade.index = 6;
  const std::string three = stdout_of([] {
    for (int i = 0; i < 3; ++i) {
      qel_upgrade_overtime_reqest_timer();
    }
  });
  EXPECT_THAT(three,
              MatchesRegex("qel_upgrade_overtime_reqest_timer, [0-9]+ overttimes=1 index=6 \r\n"
                           "qel_upgrade_overtime_reqest_timer, [0-9]+ overttimes=2 index=6 \r\n"
                           "qel_upgrade_overtime_reqest_timer, [0-9]+ overttimes=3 index=6 \r\n"));
  const std::string fourth = stdout_of([] { qel_upgrade_overtime_reqest_timer(); });
  EXPECT_THAT(fourth,
              MatchesRegex("qel_upgrade_overtime_reqest_timer, [0-9]+ overttimes=4 index=6 \r\n"
                           "qel_upgrade_overtime_reqest_timer, [0-9]+ index=6 \r\n"));
}

TEST_F(FirmwareTest, OvertimeTimerThatSleepsAsksAgainWhereTheCountHasComeToFour) {
  g_qel_upgrade.index = 6;
  g_qel_upgrade.overtime_count = 3;
  EXPECT_EQ(stdout_of([] { qel_upgrade_overtime_reqest_timer(); }), "");
  for (int count : {4, 5}) {
    g_qel_upgrade.overtime_count = count;
    EXPECT_THAT(stdout_of([] { qel_upgrade_overtime_reqest_timer(); }),
                MatchesRegex("qel_upgrade_overtime_reqest_timer, [0-9]+ index=6 \r\n"));
    EXPECT_EQ(g_qel_upgrade.overtime_count, count);
  }
}

TEST_F(FirmwareTest, ChunkBeforeTheWatchedOneStopsItsCount) {
  qel_link link = eth_link();
  stdout_of([&] { ASSERT_EQ(qel_upgrade_init(&link, 90), 0); });
  g_qel_upgrade.index = 3;
  g_qel_upgrade.overtime_count = 2;
  EXPECT_EQ(qel_upgrade_append(&link, {}, 1), 0);
  EXPECT_EQ(g_qel_upgrade.overtime_count, 2);
  EXPECT_EQ(qel_upgrade_append(&link, {}, 2), 0);
  EXPECT_EQ(g_qel_upgrade.overtime_count, 0);
}

TEST_F(FirmwareTest, OvertimeTimerIsRegisteredWithNoTimer) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  EXPECT_EQ(fake::registered("qel_upgrade_overtime_reqest_timer"), 0);
  fake::tick(200);
  EXPECT_EQ(image(), "abc");
}

TEST_F(FirmwareTest, OvertimeOfSixtyOneAbandonsTheDownload) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  g_qel_upgrade.overtime_total = 60;
  qel_upgrade_overtime_reqest_timer();
  EXPECT_EQ(fake::firmware().state, 0);
  g_qel_upgrade.overtime_total = 61;
  qel_upgrade_overtime_reqest_timer();
  EXPECT_EQ(fake::firmware().state, -5);
  EXPECT_FALSE(fake::file(kImage).has_value());
  EXPECT_EQ(g_qel_upgrade.total, 0);
}

TEST_F(FirmwareTest, EachChunkClearsTheOvertimeCounters) {
  push({.index = 0, .next = 1, .total = 9, .bytes = "abc"});
  g_qel_upgrade.overtime_active = 1;
  g_qel_upgrade.overtime_count = 3;
  g_qel_upgrade.overtime_total = 9;
  push({.index = 1, .next = 1, .total = 9, .bytes = "d"});
  EXPECT_EQ(g_qel_upgrade.overtime_active, 0U);
  EXPECT_EQ(g_qel_upgrade.overtime_count, 0);
  EXPECT_EQ(g_qel_upgrade.overtime_total, 0);
}

// The older handler, which no message reaches.
class OldFirmwareTest : public FirmwareTest {
 protected:
  int handle(const std::string& text) {
    qel_link link = eth_link();
    const qel_cjson_tree root(cJSON_Parse(text.c_str()));
    int result = 0;
    told_ = stdout_of(
        [&] { result = qel_cmd_handle_upgrade(&link, root.get(), text.data(), text.size()); });
    return result;
  }
  std::string told_;
};

TEST_F(OldFirmwareTest, BeginsAppendsAndSendsNoAnswer) {
  EXPECT_EQ(handle(R"({"index":0,"binlen":0,"totallen":4})"), 0);
  EXPECT_EQ(g_qel_upgrade.total, 4);
  EXPECT_EQ(handle(R"({"index":1,"binlen":2,"totallen":4})" + bytes("\0") + "ab"), 0);
  EXPECT_EQ(handle(R"({"index":2,"binlen":2,"totallen":4})" + bytes("\0") + "cd"), 0);
  EXPECT_EQ(image(), "abcd");
  EXPECT_THAT(fake::sent(), IsEmpty());
}

TEST_F(OldFirmwareTest, IndexAloneOrLengthAloneOfZeroBeginsNothing) {
  ASSERT_EQ(handle(R"({"index":0,"binlen":0,"totallen":4})"), 0);
  EXPECT_EQ(handle(R"({"index":0,"binlen":2,"totallen":9})" + bytes("\0") + "ab"), 0);
  EXPECT_EQ(handle(R"({"index":1,"binlen":0,"totallen":9})"), 0);
  EXPECT_EQ(fake::firmware().begins, 1);
  EXPECT_EQ(g_qel_upgrade.total, 4);
  EXPECT_EQ(g_qel_upgrade.received, 2);
  EXPECT_EQ(g_qel_upgrade.last_index, 1);
  EXPECT_EQ(image(), "ab");
}

TEST_F(OldFirmwareTest, MissingIndexAndLengthCountAsZeroAndBegin) {
  EXPECT_EQ(handle(R"({"totallen":4})"), 0);
  EXPECT_EQ(fake::firmware().begins, 1);
  EXPECT_EQ(g_qel_upgrade.total, 4);
}

TEST_F(OldFirmwareTest, ChunkClearsTheOvertimeCounters) {
  g_qel_upgrade.overtime_active = 1;
  g_qel_upgrade.overtime_count = 3;
  g_qel_upgrade.overtime_total = 9;
  EXPECT_EQ(handle(R"({"index":1,"binlen":1,"totallen":4})" + bytes("\0") + "a"), 0);
  EXPECT_EQ(g_qel_upgrade.overtime_active, 0U);
  EXPECT_EQ(g_qel_upgrade.overtime_count, 0);
  EXPECT_EQ(g_qel_upgrade.overtime_total, 0);
}

TEST_F(OldFirmwareTest, NegativeOrMissingTotalIsRefused) {
  EXPECT_EQ(handle(R"({"index":0,"binlen":0})"), -1);
  EXPECT_EQ(handle(R"({"index":0,"binlen":0,"totallen":-4})"), -1);
  EXPECT_EQ(fake::firmware().begins, 0);
}

TEST_F(OldFirmwareTest, RunningUpgradeIsTold) {
  fake::firmware().upgrading = 1;
  EXPECT_EQ(handle(R"({"index":0,"binlen":0,"totallen":4})"), -1);
  EXPECT_EQ(told_, "qel_cmd_handle_upgrade device upgrading \r\n");
}

TEST_F(OldFirmwareTest, BytesOutsideTheMessageAreRefused) {
  ASSERT_EQ(handle(R"({"index":0,"binlen":0,"totallen":4})"), 0);
  EXPECT_EQ(handle(R"({"index":1,"binlen":3,"totallen":4})" + bytes("\0") + "ab"), -1);
  EXPECT_EQ(handle(R"({"index":1,"binlen":-3,"totallen":4})" + bytes("\0") + "ab"), -1);
  EXPECT_FALSE(fake::file(kImage).has_value());
}

}  // namespace
