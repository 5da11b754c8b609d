/*
 * Checks how ReadPairOptions turns the optional Bind, Allow, Enabled and Name texts into typed
 * options or a problem report. It also checks that CheckPairOptions returns only the problem.
 */
#include "common/pair_options.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(PairOptions, MissingAndBlankKeysMeanWhatAFileWithoutThemAlwaysMeant) {
  // A missing, empty or blank-only text all mean no bind, no allow-list, enabled and an empty
  // name.
  for (const PairOptionTexts& texts :
       {PairOptionTexts{}, PairOptionTexts{"", "", "", ""}, PairOptionTexts{" ", "\t", " ", {}}}) {
    const std::optional<PairOptions> options = ReadPairOptions(texts);
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->bind);
    EXPECT_FALSE(options->allow);
    EXPECT_TRUE(options->enabled);
    EXPECT_EQ(options->name, "");
  }
}

TEST(PairOptions, ValuesReadIntoTheirTypes) {
  // Bind is trimmed before parsing, and Name is kept exactly as given.
  const std::optional<PairOptions> options =
      ReadPairOptions({" :: ", "127.0.0.1, fd00::/8", "0", "前台 web"});
  ASSERT_TRUE(options);
  ASSERT_TRUE(options->bind);
  EXPECT_EQ(options->bind->Text(), "::");
  ASSERT_TRUE(options->allow);
  EXPECT_EQ(options->allow->Blocks().size(), 2u);
  EXPECT_FALSE(options->enabled);
  EXPECT_EQ(options->name, "前台 web");
  EXPECT_TRUE(ReadPairOptions({{}, {}, "1", {}})->enabled);
}

// Each bad value names its key and value, and no options come back to run
// with: an Allow that cannot be read never means "everyone".
TEST(PairOptions, ABadValueIsRefusedWithItsKeyValueAndReason) {
  PairOptionProblem problem;
  EXPECT_FALSE(ReadPairOptions({"0.0.0.0.0", {}, {}, {}}, &problem));
  EXPECT_EQ(problem.key, "Bind");
  EXPECT_EQ(problem.value, "0.0.0.0.0");
  EXPECT_EQ(problem.reason, "不是 IPv4 或 IPv6 地址");

  EXPECT_FALSE(ReadPairOptions({"127.0.0.1", "10.0.0.0/33", {}, {}}, &problem));
  EXPECT_EQ(problem.key, "Allow");
  EXPECT_EQ(problem.value, "10.0.0.0/33");
  EXPECT_EQ(problem.reason, "\"10.0.0.0/33\" 前缀长度超过 32");

  // Enabled accepts only the exact texts "0" and "1"; "01", "on" and "true" are refused.
  for (const char* bad : {"2", "yes", "true", "01", "-1", "on"}) {
    EXPECT_FALSE(ReadPairOptions({{}, {}, bad, {}}, &problem)) << bad;
    EXPECT_EQ(problem.key, "Enabled");
    EXPECT_EQ(problem.value, bad);
    EXPECT_EQ(problem.reason, "应为 0 或 1");
  }
  // Returns the first problem found, or nothing when every value reads.
  const std::optional<PairOptionProblem> checked = CheckPairOptions({{}, "everyone", {}, {}});
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->key, "Allow");
  EXPECT_FALSE(CheckPairOptions({"::1", "::1", "1", "x"}));
}

}  // namespace
}  // namespace vx
