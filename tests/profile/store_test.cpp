// Writing one key into the text of a profile file.
#include <gtest/gtest.h>

#include <string>

#include "profile/profile_file.h"

namespace {

// Checks Store, which takes a whole profile text and returns it with one key set. Complete texts
// are compared, so a stray change to a comment, a blank or a line end fails as surely as a wrong
// value. Table rows give the text before, the write and the text after, and each row is stored
// twice to show that repeating a write changes nothing. The last two tests read the stored values
// back through LookUp.
struct StoreCase {
  const char* name;
  std::string before;
  std::string section;
  std::string key;
  std::string value;
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StoreCase. Failures then show the case's name instead of a dump of the struct.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.name; }

class StoreTable : public testing::TestWithParam<StoreCase> {};

// Sections and keys match by whole name without regard to case, and the stored spelling stays.
// With duplicates the first one counts: a key found only in a second [S] is still added to the
// first.
TEST_P(StoreTable, ChangesOnlyWhatTheWriteNeeds) {
  const StoreCase& c = GetParam();
  // Replacing a value keeps the blanks before it and drops those after it, so "  k = old  "
  // becomes "  k = new". A value with its own leading blank goes right after the equals sign
  // instead, which avoids doubling the blank.
  const std::string after = morvil::profile::Store(c.before, c.section, c.key, c.value);
  EXPECT_EQ(after, c.after);
  // Saving the same value again changes nothing more.
  EXPECT_EQ(morvil::profile::Store(after, c.section, c.key, c.value), after);
}

// A new line takes the first line end found in the text, or CR LF when there is none:
// "[S]\na=1\r\n" gets "b=2\n". A last line without an end is given one before anything is added
// after it, but stays open when only its value is replaced. A new key goes after the section's
// last key, ahead of blank lines and comments, or right after the header if there is no key; a new
// section goes at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Profile, StoreTable,
    testing::Values(
        // New file and new section
        StoreCase{"NewFile", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        StoreCase{"NewSectionAtEndWithoutBlankLine", "[S]\r\na=1\r\n", "T", "b", "2",
                  "[S]\r\na=1\r\n[T]\r\nb=2\r\n"},
        StoreCase{"NewSectionAfterLastLineWithoutEnd", "[S]\na=1", "T", "b", "2",
                  "[S]\na=1\n[T]\nb=2\n"},
        StoreCase{"NewSectionKeepsTrailingBlankLines", "[S]\r\na=1\r\n\r\n", "T", "b",
                  "2", "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n"},
        StoreCase{"NewSectionInCrFile", "[S]\ra=1\r", "T", "b", "2",
                  "[S]\ra=1\r[T]\rb=2\r"},
        StoreCase{"KeysBeforeFirstHeaderAreNotTheSection", "k=1\n", "S", "k", "2",
                  "k=1\n[S]\nk=2\n"},
        StoreCase{"UnclosedBracketIsNoHeader", "[A]\n[B\n", "B", "k", "v",
                  "[A]\n[B\n[B]\nk=v\n"},
        StoreCase{"SectionNeverByPrefix", "[DIOsetup]\r\nk=1\r\n", "DIOset", "k", "2",
                  "[DIOsetup]\r\nk=1\r\n[DIOset]\r\nk=2\r\n"},
        // Existing key
        StoreCase{"KeyReplacedKeepingStoredSpelling",
                  "[dioSETUP]\r\nDIOADDRESS=1\r\nx=2\r\n", "DIOsetup", "DioAddress",
                  "378", "[dioSETUP]\r\nDIOADDRESS=378\r\nx=2\r\n"},
        StoreCase{"KeyReplacedKeepingSpacing", "[S]\n  k = old  \n; c\n", "S", "k",
                  "new", "[S]\n  k = new\n; c\n"},
        StoreCase{"ValueWithOwnBlanksStartsAfterEquals", "[S]\nk = old\n", "S", "k",
                  " x", "[S]\nk = x\n"},
        StoreCase{"QuotedValueReplacedWhole", "[S]\nk=\"old\"\n", "S", "k", "new",
                  "[S]\nk=new\n"},
        StoreCase{"FirstOfTwoKeysReplaced", "[S]\nk=1\nk=2\n", "S", "k", "9",
                  "[S]\nk=9\nk=2\n"},
        StoreCase{"FirstOfTwoSectionsUsed", "[S]\na=1\n[S]\nk=2\n", "S", "k", "9",
                  "[S]\na=1\nk=9\n[S]\nk=2\n"},
        StoreCase{"KeyOnLastLineWithoutEnd", "[S]\r\nk=1", "S", "k", "2",
                  "[S]\r\nk=2"},
        StoreCase{"OwnLineEndKept", "[S]\r\nk=1\nx=2\r\n", "S", "k", "2",
                  "[S]\r\nk=2\nx=2\r\n"},
        StoreCase{"HeaderWithNoteKept", "[A] ; note\r\nk=1\r\n", "a", "K", "2",
                  "[A] ; note\r\nk=2\r\n"},
        StoreCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2",
                  "\xEF\xBB\xBF[S]\r\nk=2\r\n"},
        // New key in an existing section
        StoreCase{"NewKeyAfterLastKeyBeforeNextSection",
                  "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n", "S", "c", "3",
                  "[S]\r\na=1\r\nc=3\r\n\r\n[T]\r\nb=2\r\n"},
        StoreCase{"NewKeyBeforeTrailingComment", "[S]\na=1\n; note\n", "S", "c", "3",
                  "[S]\na=1\nc=3\n; note\n"},
        StoreCase{"NewKeyRightAfterBareHeader", "[S]\n;k=1\n[T]\n", "S", "k", "2",
                  "[S]\nk=2\n;k=1\n[T]\n"},
        StoreCase{"NewKeyAfterLastLineWithoutEnd", "[S]\r\na=1", "S", "b", "2",
                  "[S]\r\na=1\r\nb=2\r\n"},
        StoreCase{"NewKeyAfterHeaderWithoutEnd", "[S]", "S", "b", "2",
                  "[S]\r\nb=2\r\n"},
        StoreCase{"NewLineTakesTheFilesFirstLineEnd", "[S]\na=1\r\n", "S", "b", "2",
                  "[S]\na=1\r\nb=2\n"},
        // Values as given
        StoreCase{"ValueWithEqualsAndSemicolon", "", "S", "k", "a=b;c",
                  "[S]\r\nk=a=b;c\r\n"},
        StoreCase{"EmptyValue", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
        StoreCase{"QuotesWrittenAsGiven", "", "S", "k", "\"x\"", "[S]\r\nk=\"x\"\r\n"}),
    [](const testing::TestParamInfo<StoreCase>& info) { return info.param.name; });

TEST(Store, LongValueWrittenWholeAndReadCut) {
  // The limit of 511 characters applies to reading only: all 600 are stored, and LookUp leaves out
  // the last 89.
  const std::string value(600, 'w');
  const std::string after = morvil::profile::Store("", "S", "k", value);
  EXPECT_EQ(after, "[S]\r\nk=" + value + "\r\n");
  EXPECT_EQ(morvil::profile::LookUp(after, "S", "k", "d"), std::string(511, 'w'));
}

TEST(Store, WrittenKeysReadBackAndLeaveOthersAlone) {
  std::string text = "; settings\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2";
  // Each call works on the result of the one before. The first puts new=n ahead of the blank line,
  // the second changes y and leaves the last line open, and the third has to close that line
  // before it can add [C].
  text = morvil::profile::Store(text, "a", "new", "n");
  text = morvil::profile::Store(text, "B", "Y", "3");
  text = morvil::profile::Store(text, "C", "z", "4");
  EXPECT_EQ(text,
            "; settings\r\n[A]\r\nx=1\r\nnew=n\r\n\r\n[B]\r\ny=3\r\n[C]\r\nz=4\r\n");
  EXPECT_EQ(morvil::profile::LookUp(text, "A", "x", "d"), "1");
  EXPECT_EQ(morvil::profile::LookUp(text, "A", "NEW", "d"), "n");
  EXPECT_EQ(morvil::profile::LookUp(text, "b", "y", "d"), "3");
  EXPECT_EQ(morvil::profile::LookUp(text, "C", "z", "d"), "4");
}

}  // namespace
