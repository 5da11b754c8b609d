/*
 * Tests IniDocument parsing, lookup and editing against exact expected bytes. Parse followed by
 * Serialize must give back any input unchanged, so nothing is normalized. Lookups match names
 * regardless of case and surrounding blanks, trim values and strip one pair of outer quotes. An
 * edit rewrites only the touched line, or inserts one line after the last key of the first
 * matching section, using the file's first line end. The Get and Set helpers parse the text again
 * on every call, so each check starts from exactly the bytes it shows.
 */
#include "store/ini_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vx::ini {
namespace {

std::string Get(const std::string& file, const std::string& section, const std::string& key) {
  return IniDocument::Parse(file).GetString(section, key).value_or("<none>");
}

// Parse, one SetString, then Serialize, so the result shows exactly which bytes a single edit
// changes.
std::string Set(const std::string& file, const std::string& section, const std::string& key,
                const std::string& value) {
  IniDocument doc = IniDocument::Parse(file);
  doc.SetString(section, key, value);
  return doc.Serialize();
}

TEST(IniDocument, AnyBytesSurviveParsingByteForByte) {
  // The explicit length 17 keeps the embedded NUL in the binary case; the cases cover empty input,
  // every line-end style and mixtures of them, a byte order mark, high bytes and very long lines.
  const std::vector<std::string> files = {
      "",
      "\n",
      "\r\n\r\n",
      "[Num]\r\nNumber=1\r\n",
      "[Num]\nNumber=1",
      "mixed\r\nends\nhere\r\r\n\r",
      "old\rstyle\r\rends",
      "\xEF\xBB\xBF[Num]\r\nNumber=3\r\n",
      std::string("bin\0ary\xff\xfe\x01[x\n=\n]\n", 17),
      "[\xb6\xcb\xbf\xda]\r\nIP=\xd3\xb3\xc9\xe4\r\n",
      std::string(10000, 'x') + "\n[1]\n" + std::string(10000, '=') + "\n",
  };
  for (const std::string& f : files) {
    EXPECT_EQ(IniDocument::Parse(f).Serialize(), f);
  }
}

TEST(IniDocument, ReadsNamesAndValuesAsTheProfileFunctionsDo) {
  // "[broken" opens no section, so After still belongs to Num, and "top" comes before any header,
  // so it belongs to no section. A value is trimmed before its outer quotes are removed, so the
  // spaces inside the quotes survive. A line starting with ';' is not skipped: its key name keeps
  // the ';'.
  const std::string file =
      "top=before any section\r\n"
      "  [ Num ]  ; a comment after the header\r\n"
      "\tNumber \t=  42  \r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Twice=\"\"a\"\"\r\n"
      "Unmatched=\"a'\r\n"
      "Lone=\"\r\n"
      "Empty=\r\n"
      "Equals=a=b\r\n"
      "bare line without value\r\n"
      ";Hidden=1\r\n"
      "[broken\r\n"
      "After=still Num\r\n";
  EXPECT_EQ(Get(file, "num", "NUMBER"), "42");
  EXPECT_EQ(Get(file, "Num", "Quoted"), "  spaced  ");
  EXPECT_EQ(Get(file, "Num", "Single"), "x");
  EXPECT_EQ(Get(file, "Num", "Twice"), "\"a\"");
  EXPECT_EQ(Get(file, "Num", "Unmatched"), "\"a'");
  EXPECT_EQ(Get(file, "Num", "Lone"), "\"");
  EXPECT_EQ(Get(file, "Num", "Empty"), "");
  EXPECT_EQ(Get(file, "Num", "Equals"), "a=b");
  EXPECT_EQ(Get(file, "Num", "bare line without value"), "<none>");
  EXPECT_EQ(Get(file, "Num", "Hidden"), "<none>");
  EXPECT_EQ(Get(file, "Num", ";Hidden"), "1");
  EXPECT_EQ(Get(file, "Num", "After"), "still Num");
  EXPECT_EQ(Get(file, "Num", "top"), "<none>");
  EXPECT_EQ(Get(file, "broken", "After"), "<none>");
}

TEST(IniDocument, HeadersEndAtTheirLastBracketAndValuesAtNul) {
  // The section name runs up to the last ']' on the line, so "[1] c]" names section "1] c", not
  // "1".
  EXPECT_EQ(Get("[1] c]\r\nIP=a\r\n", "1", "IP"), "<none>");
  EXPECT_EQ(Get("[1] c]\r\nIP=a\r\n", "1] c", "IP"), "a");
  // The explicit length 13 keeps the NUL in the text, and the value stops at it.
  EXPECT_EQ(Get(std::string("[1]\r\nIP=a\0z\r\n", 13), "1", "IP"), "a");
}

TEST(IniDocument, ALoneCarriageReturnEndsALine) {
  const std::string file = "[1]\rIP=a\rSport=5\r\n[2]\nx=1\r";
  EXPECT_EQ(Get(file, "1", "IP"), "a");
  EXPECT_EQ(Get(file, "1", "Sport"), "5");
  EXPECT_EQ(Get(file, "2", "x"), "1");
  // The new key takes the file's first line end, a lone CR here, not the CRLF of the Sport line it
  // follows.
  EXPECT_EQ(Set(file, "1", "Cport", "7"), "[1]\rIP=a\rSport=5\r\nCport=7\r[2]\nx=1\r");
  EXPECT_EQ(Set(file, "2", "x", "2"), "[1]\rIP=a\rSport=5\r\n[2]\nx=2\r");
}

TEST(IniDocument, FirstSectionAndFirstKeyOfANameWin) {
  // "IP" and "ip" are the same key, and the first one wins; only the first "[1]" section is read
  // or edited.
  const std::string file = "[1]\nIP=first\nip=second\n[2]\nIP=two\n[1]\nIP=third\nCport=9\n";
  EXPECT_EQ(Get(file, "1", "IP"), "first");
  // The key exists only in the second "[1]", which lookups never see.
  EXPECT_EQ(Get(file, "1", "Cport"), "<none>");  // only in the later duplicate
  EXPECT_EQ(Set(file, "1", "IP", "new"),
            "[1]\nIP=new\nip=second\n[2]\nIP=two\n[1]\nIP=third\nCport=9\n");
  // A key missing from the first section is added there, even though a later duplicate section
  // holds it.
  EXPECT_EQ(Set(file, "1", "Cport", "5"),
            "[1]\nIP=first\nip=second\nCport=5\n[2]\nIP=two\n[1]\nIP=third\nCport=9\n");
}

TEST(IniDocument, DamagedBytesAroundOurSectionsDoNotHideThem) {
  // Built with explicit length 9 so that the leading NUL is kept.
  std::string garbage("\x00\xff\x80[\x01=\x02]\x7f", 9);
  const std::string file = "\xEF\xBB\xBF[Num]\r\nNumber=2\r\n" + garbage +
                           "\r\n[\xb6\xcb]\r\nIP=\xd3\xb3\r\n" + std::string(10000, 'z') +
                           "\r\n[1]\r\nCport=80" + std::string(10000, '7') +
                           "\r\nIP=" + std::string(10000, 'a') + "\r\n";
  EXPECT_EQ(Get(file, "Num", "Number"), "2");
  EXPECT_EQ(Get(file, "\xb6\xcb", "IP"), "\xd3\xb3");
  EXPECT_EQ(Get(file, "1", "IP"), std::string(10000, 'a'));
  // The value is "80" followed by 10000 '7' characters: 2 + 10000 = 10002.
  EXPECT_EQ(Get(file, "1", "Cport").size(), 10002u);

  std::string changed = Set(file, "1", "Sport", "22");
  // Sport goes after IP, the last key of [1], and takes the CRLF of the file's first line.
  EXPECT_EQ(changed, file + "Sport=22\r\n");
  // substr(20) skips the BOM (3 bytes), "[Num]\r\n" (7) and "Number=2\r\n" (10); only those first
  // 20 bytes may change.
  EXPECT_EQ(Set(changed, "Num", "Number", "3"),
            "\xEF\xBB\xBF[Num]\r\nNumber=3\r\n" + changed.substr(20));
}

TEST(IniDocument, NewKeysGoAfterTheLastKeyOfTheirSection) {
  // The comment and blank lines after Cport are not keys, so a new key in [1] goes directly after
  // Cport. A section with no keys gets the new key right below its header, and a missing section
  // is appended with its header at the end.
  const std::string file = "[1]\r\nCport=80\r\n; about two\r\n\r\n[2]\r\n\r\n[3]\r\nx=1";
  EXPECT_EQ(Set(file, "1", "IP", "1.1.1.1"),
            "[1]\r\nCport=80\r\nIP=1.1.1.1\r\n; about two\r\n\r\n[2]\r\n\r\n[3]\r\nx=1");
  EXPECT_EQ(Set(file, "2", "IP", "2.2.2.2"),
            "[1]\r\nCport=80\r\n; about two\r\n\r\n[2]\r\nIP=2.2.2.2\r\n\r\n[3]\r\nx=1");
  // The last line had no line end; it gets one before the new line.
  EXPECT_EQ(Set(file, "3", "y", "2"),
            "[1]\r\nCport=80\r\n; about two\r\n\r\n[2]\r\n\r\n[3]\r\nx=1\r\ny=2\r\n");
  EXPECT_EQ(Set(file, "4", "z", ""),
            "[1]\r\nCport=80\r\n; about two\r\n\r\n[2]\r\n\r\n[3]\r\nx=1\r\n[4]\r\nz=\r\n");
}

TEST(IniDocument, NewLinesFollowTheFilesLineEnds) {
  // An empty file, or one with no line end at all, gets CRLF; otherwise new lines copy the file's
  // first line end.
  EXPECT_EQ(Set("", "Num", "Number", "0"), "[Num]\r\nNumber=0\r\n");
  EXPECT_EQ(Set("[Num]\nNumber=1\n", "1", "IP", "a"), "[Num]\nNumber=1\n[1]\nIP=a\n");
  EXPECT_EQ(Set("; only a comment", "1", "IP", "a"), "; only a comment\r\n[1]\r\nIP=a\r\n");
  // Rewriting a value keeps that line's missing line end.
  EXPECT_EQ(Set("[Num]\nNumber=1", "Num", "Number", "2"), "[Num]\nNumber=2");
}

// The name's spelling and the spacing before the value are kept; the old quotes and trailing
// blanks are dropped; the line keeps its own CRLF even though the next line ends in LF.
TEST(IniDocument, RewritingAKeyKeepsItsNameSpacingAndLineEnd) {
  EXPECT_EQ(Set("[1]\r\n  cport =  \"80\"  \r\nIP=x\n", "1", "Cport", "8080"),
            "[1]\r\n  cport =  8080\r\nIP=x\n");
  EXPECT_EQ(Set("[1]\r\nCport=80\r\n", "1", "Cport", ""), "[1]\r\nCport=\r\n");
}

TEST(IniDocument, WrittenTextCannotAddLines) {
  // The value is cut at its first line-end byte, so the text after it can neither add a section
  // nor set a key.
  std::string out = Set("[1]\r\n", "1", "IP", "1.2.3.4\r\n[Num]\r\nNumber=99");
  EXPECT_EQ(out, "[1]\r\nIP=1.2.3.4\r\n");
  EXPECT_EQ(Get(out, "Num", "Number"), "<none>");
  // The section name is cut at its LF and the key name at its NUL; the explicit lengths keep those
  // bytes in the input.
  EXPECT_EQ(Set("", std::string("a\nb", 3), std::string("k\0x", 3), "v"), "[a]\r\nk=v\r\n");
}

std::string CopyKeys(const std::string& file, const std::string& from, const std::string& to) {
  IniDocument doc = IniDocument::Parse(file);
  doc.CopySectionKeys(from, to);
  return doc.Serialize();
}

// The target's own keys go, the source's come byte for byte (spacing, quotes,
// comments between them), and everything outside the two key regions stays.
TEST(IniDocument, CopyingASectionsKeysReplacesTheTargetsKeysByteForByte) {
  // Each key region runs from below the header to the last key, taking in the comments between
  // keys, so "; old note" goes with [1]'s keys while the blank line after the region stays.
  const std::string file =
      "[1]\r\nCport=1\r\nEnabled=0\r\n; old note\r\nAllow=10.0.0.1\r\n\r\n"
      "[2]\r\n  Cport = 2 \r\n; why\r\nName='caf\xc3\xa9'\r\nMine=x=y\r\n\r\n"
      "[3]\r\n";
  EXPECT_EQ(CopyKeys(file, "2", "1"),
            "[1]\r\n  Cport = 2 \r\n; why\r\nName='caf\xc3\xa9'\r\nMine=x=y\r\n\r\n"
            "[2]\r\n  Cport = 2 \r\n; why\r\nName='caf\xc3\xa9'\r\nMine=x=y\r\n\r\n"
            "[3]\r\n");
  // Into a section without keys, a new one, and from the last line of a file
  // without a final line end.
  EXPECT_EQ(CopyKeys(file, "1", "3"),
            file + "Cport=1\r\nEnabled=0\r\n; old note\r\nAllow=10.0.0.1\r\n");
  // The source's last line has no line end; copied into [1] it gains "\n", but the source itself
  // stays as it is.
  EXPECT_EQ(CopyKeys("[1]\nA=1\n[2]\nB=2", "2", "1"), "[1]\nB=2\n[2]\nB=2");
  EXPECT_EQ(CopyKeys("[1]\nA=1\n[2]\nB=2", "2", "9"), "[1]\nA=1\n[2]\nB=2\n[9]\nB=2\n");
  // The target header is the file's last line and has no line end, so it gains one before the
  // copied key.
  EXPECT_EQ(CopyKeys("[2]\nB=2\n[1]", "2", "1"), "[2]\nB=2\n[1]\nB=2\n");
  // A missing source leaves the target without keys; the copy reads back.
  EXPECT_EQ(CopyKeys(file, "7", "2"),
            "[1]\r\nCport=1\r\nEnabled=0\r\n; old note\r\nAllow=10.0.0.1\r\n\r\n"
            "[2]\r\n\r\n[3]\r\n");
  // Copied lines must read back as ordinary keys, and a later SetString must still find the region
  // they form.
  IniDocument doc = IniDocument::Parse(CopyKeys(file, "2", "3"));
  EXPECT_EQ(doc.GetString("3", "Mine").value_or("<none>"), "x=y");
  EXPECT_EQ(doc.GetString("3", "Name").value_or("<none>"), "caf\xc3\xa9");
  doc.SetString("3", "Extra", "1");
  EXPECT_EQ(doc.GetString("3", "Extra").value_or("<none>"), "1");
}

TEST(IniDocument, ClearingASectionsKeysKeepsItsHeaderAndWhatFollows) {
  // Clearing removes the keys and the comment between them but keeps the blank line after the last
  // key; clearing a missing section changes nothing.
  IniDocument doc = IniDocument::Parse("[1]\r\nA=1\r\n; note\r\nB=2\r\n\r\n[2]\r\nC=3\r\n");
  doc.ClearSectionKeys("1");
  doc.ClearSectionKeys("missing");
  EXPECT_EQ(doc.Serialize(), "[1]\r\n\r\n[2]\r\nC=3\r\n");
  EXPECT_FALSE(doc.GetString("1", "A").has_value());
  doc.SetString("1", "D", "4");
  EXPECT_EQ(doc.Serialize(), "[1]\r\nD=4\r\n\r\n[2]\r\nC=3\r\n");
}

}  // namespace
}  // namespace vx::ini
