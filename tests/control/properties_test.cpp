// The properties of a pair (Bind, Allow, Enabled, Name): the dialog's checks
// and what reaches setting.ini, the list's marks, and the relays that follow.
#include "control/pair_properties.h"
#include "tests/control/controller_fixture.h"

namespace vx::test {
namespace {

const std::string kFile =
    "[Num]\r\nNumber=2\r\n"
    "[1]\r\nCport=7001\r\nIP=127.0.0.1\r\nSport=80\r\nx-own=1\r\n"
    "[2]\r\nCport=7002\r\nIP=127.0.0.1\r\nSport=81\r\nEnabled=0\r\nName="
    "\xe5\x89\x8d\xe5\x8f\xb0\r\n";

using Properties = ControllerTest;

TEST(PairPropertiesCheck, DialogEntriesAreRefusedInTheOperatorsWords) {
  EXPECT_FALSE(PropertiesProblem({"", "", true, ""}));
  EXPECT_FALSE(PropertiesProblem({" :: ", "127.0.0.1, fd00::/8", false, "web"}));
  EXPECT_EQ(PropertiesProblem({"localhost", "", true, ""}).value_or(""),
            "监听地址 \"localhost\" 无效: 不是 IPv4 或 IPv6 地址!");
  EXPECT_EQ(PropertiesProblem({"", "10.0.0.0/33", true, ""}).value_or(""),
            "允许来源 \"10.0.0.0/33\" 无效: \"10.0.0.0/33\" 前缀长度超过 32!");
  EXPECT_EQ(PropertiesProblem({"", "1.2.3.4,", true, ""}).value_or(""),
            "允许来源 \"1.2.3.4,\" 无效: 有空的条目!");
  // What the file holds shows as it is; an Enabled that is neither 0 nor 1
  // shows as off, so that OK does not switch the pair on unasked.
  EXPECT_EQ(PropertiesFromTexts({"::", "a", "1", "n"}), (PairProperties{"::", "a", true, "n"}));
  EXPECT_EQ(PropertiesFromTexts({}), (PairProperties{"", "", true, ""}));
  EXPECT_FALSE(PropertiesFromTexts({{}, {}, "yes", {}}).enabled);
  EXPECT_FALSE(PropertiesFromTexts({{}, {}, "0", {}}).enabled);
  EXPECT_EQ(RefusedPairText(7001, {"Allow", "x", "\"x\" 不是 IPv4 或 IPv6 地址"}),
            "端口:7001 的设置 Allow=\"x\" 无效: \"x\" 不是 IPv4 或 IPv6 地址, 该映射对未启动!");
}

TEST_F(Properties, SavingWritesOnlyTheChangedKeysAndKeepsTheRest) {
  WriteBytes(store.Path(), kFile);
  controller.Initialise();
  view.QueueProperties(PairProperties{"127.0.0.1", " 10.0.0.0/8 ", true, ""});
  EXPECT_TRUE(view.rowMarksShown);  // the second row is off
  controller.EditPairProperties(0);
  ASSERT_EQ(view.propertiesPresets.size(), 1u);
  EXPECT_EQ(view.propertiesPresets[0], (PairProperties{"", "", true, ""}));
  std::string expected = kFile;
  expected.insert(expected.find("x-own=1\r\n") + 9, "Bind=127.0.0.1\r\nAllow=10.0.0.0/8\r\n");
  EXPECT_EQ(IniText(), expected);

  // Switching the second pair on rewrites its Enabled only.
  view.QueueProperties(PairProperties{"", "", true, "\xe5\x89\x8d\xe5\x8f\xb0"});
  controller.EditPairProperties(1);
  EXPECT_EQ(view.propertiesPresets[1], (PairProperties{"", "", false, "\xe5\x89\x8d\xe5\x8f\xb0"}));
  expected.replace(expected.find("Enabled=0"), 9, "Enabled=1");
  EXPECT_EQ(IniText(), expected);
  EXPECT_TRUE(view.appMessages.empty());
}

TEST_F(Properties, ACancelABadEntryOrNoChangeWritesNothing) {
  WriteBytes(store.Path(), kFile);
  controller.Initialise();
  view.QueueProperties(std::nullopt);
  controller.EditPairProperties(0);
  view.QueueProperties(PairProperties{"", "192.168.1.0/24, everyone", true, ""});
  controller.EditPairProperties(0);
  view.QueueProperties(PairProperties{"", "", false, "\xe5\x89\x8d\xe5\x8f\xb0"});
  controller.EditPairProperties(1);
  EXPECT_EQ(IniText(), kFile);
  EXPECT_EQ(
      view.appMessages,
      std::vector<std::string>{
          "允许来源 \"192.168.1.0/24, everyone\" 无效: \"everyone\" 不是 IPv4 或 IPv6 地址!"});
}

TEST_F(Properties, TheListMarksDisabledPairsAndShowsNamesInTheTip) {
  WriteBytes(store.Path(), kFile + "Allow=10.0.0.0/40\r\n");
  controller.Initialise();
  ASSERT_EQ(view.RowCount(), 2);
  // The four columns keep their meaning.
  EXPECT_EQ(view.rows[1], (TestView::Row{"7002", "127.0.0.1", "81", "0"}));
  EXPECT_TRUE(controller.RowEnabled(0));
  EXPECT_FALSE(controller.RowEnabled(1));
  EXPECT_EQ(controller.RowTip(0), "");
  EXPECT_TRUE(view.rowMarksShown);
  EXPECT_EQ(controller.RowTip(1),
            "\xe5\x89\x8d\xe5\x8f\xb0\n已停用\n"
            "Allow=\"10.0.0.0/40\" 无效: \"10.0.0.0/40\" 前缀长度超过 32");
}

TEST_F(Properties, AListWithoutTheNewKeysShowsNoMarks) {
  WritePairs({Pair(7001, 80), Pair(7002, 81)});
  view.rowMarksShown = true;
  controller.Initialise();
  EXPECT_FALSE(view.rowMarksShown);
  EXPECT_TRUE(controller.RowEnabled(0) && controller.RowEnabled(1));
  EXPECT_EQ(controller.RowTip(0) + controller.RowTip(1), "");
}

class PropertiesRunning : public ControllerTest {
 protected:
  void SetUp() override {
    p1 = FreePort();
    p2 = FreePort();
    WriteBytes(store.Path(), "[Num]\r\nNumber=2\r\n[1]\r\nCport=" + std::to_string(p1) +
                                 "\r\nIP=127.0.0.1\r\nSport=" + std::to_string(b1.Port()) +
                                 "\r\n[2]\r\nCport=" + std::to_string(p2) +
                                 "\r\nIP=127.0.0.1\r\nSport=" + std::to_string(b2.Port()) +
                                 "\r\nEnabled=0\r\nName=two\r\n");
    controller.Initialise();
  }
  XorEchoServer b1{0x11};
  XorEchoServer b2{0x22};
  std::uint16_t p1 = 0;
  std::uint16_t p2 = 0;
};

// Enabled=0 is listed but not started; switching it on while running starts
// just that pair, and switching it off stops just that pair.
TEST_F(PropertiesRunning, EnabledStartsAndStopsJustThatPair) {
  controller.StartAllRelays();
  EXPECT_TRUE(PortRelaysTo(p1, 0x11));
  EXPECT_TRUE(PortRefuses(p2));
  EXPECT_TRUE(view.appMessages.empty());
  net::UniqueSocket held = ConnectWhenListening(p1);
  ASSERT_TRUE(held.Valid());
  ASSERT_TRUE(RoundTrip(held.Get(), "held", 0x11));

  view.QueueProperties(PairProperties{"", "", true, "two"});
  controller.EditPairProperties(1);
  EXPECT_TRUE(PortRelaysTo(p2, 0x22));
  EXPECT_TRUE(RoundTrip(held.Get(), "still", 0x11));  // the other pair untouched
  ExpectSlotsMatchList();

  view.QueueProperties(PairProperties{"", "", false, "two"});
  controller.EditPairProperties(1);
  EXPECT_TRUE(WaitFor([&] { return PortRefuses(p2); }, Ms(3000), "port 2 to stop listening"));
  EXPECT_TRUE(RoundTrip(held.Get(), "again", 0x11));
  // A stopped pair that was never started still stops and starts with the rest.
  controller.StopAllRelays();
  EXPECT_TRUE(WaitFor([&] { return PortRefuses(p1); }, Ms(3000), "port 1 to stop listening"));
}

// A bad value stops only its own pair, with a message naming the pair, the
// key and the value; the other pairs run.
TEST_F(PropertiesRunning, ABadValueKeepsOnlyItsPairFromStarting) {
  std::string text = IniText();
  text.replace(text.find("Enabled=0"), 9, "Enabled=1\r\nAllow=127.0.0.1/33");
  WriteBytes(store.Path(), text);
  controller.StartAllRelays();
  ASSERT_EQ(view.appMessages.size(), 1u);
  EXPECT_EQ(view.appMessages[0], "端口:" + std::to_string(p2) +
                                     " 的设置 Allow=\"127.0.0.1/33\" 无效: \"127.0.0.1/33\" "
                                     "前缀长度超过 32, 该映射对未启动!");
  EXPECT_TRUE(PortRelaysTo(p1, 0x11));
  EXPECT_TRUE(PortRefuses(p2));
  // Mended through the dialog, it starts.
  view.QueueProperties(PairProperties{"", "127.0.0.1/32", true, "two"});
  controller.EditPairProperties(1);
  EXPECT_TRUE(PortRelaysTo(p2, 0x22));
}

// A client the allow-list turns away is counted in the row's tip.
TEST_F(PropertiesRunning, TurnedAwayClientsShowInTheRowsTip) {
  view.QueueProperties(PairProperties{"", "127.0.0.2", true, "two"});
  controller.EditPairProperties(1);
  controller.StartAllRelays();
  net::UniqueSocket client = ConnectWhenListening(p2);
  ASSERT_TRUE(client.Valid());
  EXPECT_TRUE(WaitPeerClosed(client.Get()));
  EXPECT_TRUE(WaitFor([&] { return controller.RowTip(1) == "two\n已拒绝的连接: 1"; }, Ms(3000),
                      "the tip to count the turned-away client"));
  EXPECT_EQ(b2.Accepted(), 0);
  // Moved with its pair when a Delete fills the hole.
  Delete(0);
  EXPECT_EQ(controller.RowTip(0), "two\n已拒绝的连接: 1");
  // Counted while relays run only.
  controller.StopAllRelays();
  EXPECT_EQ(controller.RowTip(0), "two");
}

}  // namespace
}  // namespace vx::test
