// Every command keeps every key of every section byte for byte, except the
// ones it changes: keys the window edits elsewhere (Bind, Allow, Enabled,
// Name) and keys it has never heard of alike.
#include "tests/control/controller_fixture.h"

namespace vx::test {
namespace {

const std::string kSection1 =
    "[1]\r\nCport=7001\r\nIP=10.0.0.1\r\nSport=80\r\n"
    "Bind=127.0.0.1\r\nAllow=127.0.0.1, 192.168.1.0/24\r\n; kept as written\r\n"
    "Own.Key = spaced value \r\n";
const std::string kSection2 =
    "[2]\r\nName=\xe5\x89\x8d\xe5\x8f\xb0 web\r\nCport=7002\r\nIP=10.0.0.2\r\nSport=81\r\n"
    "Enabled=0\r\n";
const std::string kSection3 =
    "[3]\r\nCport=07003\r\nIP=10.0.0.3\r\nSport=082\r\nAllow=fd00::/8\r\n"
    "Name=\"quoted\"\r\nx-my-tool=42\r\n";
const std::string kHead = "[Num]\r\nNumber=3\r\nQueldaUrlList=\r\nMine=num\r\n";

class KeysKeptTest : public ControllerTest {
 protected:
  void SetUp() override {
    WriteBytes(store.Path(), kHead + kSection1 + kSection2 + kSection3);
    controller.Initialise();
    ASSERT_EQ(view.RowCount(), 3);
  }
};

TEST_F(KeysKeptTest, ModifyChangesOnlyTheEditedValues) {
  Modify(1, {"7012", "10.0.0.12", "81"});
  std::string section2 = kSection2;
  section2.replace(section2.find("Cport=7002"), 10, "Cport=7012");
  section2.replace(section2.find("IP=10.0.0.2"), 11, "IP=10.0.0.12");
  EXPECT_EQ(IniText(), kHead + kSection1 + section2 + kSection3);
}

TEST_F(KeysKeptTest, AddKeepsEveryOtherSection) {
  Add(Pair(7004, 83));
  EXPECT_EQ(IniText(), "[Num]\r\nNumber=4\r\nQueldaUrlList=\r\nMine=num\r\n" + kSection1 +
                           kSection2 + kSection3 +
                           "[4]\r\nCport=7004\r\nIP=127.0.0.1\r\nSport=83\r\n");
}

// The last pair moves into the hole with all of its keys; the deleted pair's
// keys go, so none of its Allow or Enabled reaches the moved pair.
TEST_F(KeysKeptTest, DeleteMovesTheLastSectionWhole) {
  Delete(0);
  const std::string moved =
      "[1]\r\nCport=7003\r\nIP=10.0.0.3\r\nSport=82\r\nAllow=fd00::/8\r\n"
      "Name=\"quoted\"\r\nx-my-tool=42\r\n";
  EXPECT_EQ(IniText(),
            "[Num]\r\nNumber=2\r\nQueldaUrlList=\r\nMine=num\r\n" + moved + kSection2 + kSection3);
  EXPECT_EQ(view.ListedPairs(),
            (std::vector<MappingEntry>{Pair(7003, 82, "10.0.0.3"), Pair(7002, 81, "10.0.0.2")}));
}

TEST_F(KeysKeptTest, DeletingTheLastRowOnlyLowersTheCount) {
  Delete(2);
  EXPECT_EQ(IniText(), "[Num]\r\nNumber=2\r\nQueldaUrlList=\r\nMine=num\r\n" + kSection1 +
                           kSection2 + kSection3);
}

// A section a Delete left behind is a new pair's once an Add reaches it: the
// new pair inherits neither the old Allow nor the old name.
TEST_F(KeysKeptTest, AddIntoALeftoverSectionStartsItAfresh) {
  Delete(2);
  Add(Pair(7005, 84));
  EXPECT_EQ(IniText(), "[Num]\r\nNumber=3\r\nQueldaUrlList=\r\nMine=num\r\n" + kSection1 +
                           kSection2 + "[3]\r\nCport=7005\r\nIP=127.0.0.1\r\nSport=84\r\n");
}

}  // namespace
}  // namespace vx::test
