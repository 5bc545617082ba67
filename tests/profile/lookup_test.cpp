// Reading one key from the text of a profile file.
#include <gtest/gtest.h>

#include <string>

#include "profile/profile_file.h"

namespace {

using namespace std::string_literals;

// Runs LookUp over a table of small profile texts held in memory. Each row carries a text, the
// section and key to ask for, a default and the expected answer, and one parameterized test makes
// the call and compares. Where the default is "d", an answer of "d" means that the key was not
// found, while an empty answer means that it was found without a value. A new reading rule
// therefore needs a new row and no new test body.
struct LookUpCase {
  // Ends up in the test's full name through the generator at the end of the table, so it must be
  // unique there and hold only letters, digits and underscores.
  const char* name;
  // A std::string because a text may contain a NUL byte; a plain C string would end at it.
  std::string file;
  std::string section;
  std::string key;
  // Comes back without its trailing blanks when the section or key is missing: "  d \t " is
  // returned as "  d", leading blanks kept.
  std::string defaultText;
  std::string expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to print a
// parameter; without it a failing row would be shown as raw bytes.
void PrintTo(const LookUpCase& c, std::ostream* os) { *os << c.name; }

class LookUpTable : public testing::TestWithParam<LookUpCase> {};

TEST_P(LookUpTable, ReadsTheKeyAsStored) {
  const LookUpCase& c = GetParam();
  // The comparison is between std::string values, so the length and the bytes behind a NUL count
  // too.
  EXPECT_EQ(morvil::profile::LookUp(c.file, c.section, c.key, c.defaultText), c.expected);
}

// Used both as a stored value and as a default, because the cut to 511 characters applies on
// either path. ValueOf511Whole covers the boundary, where nothing is lost.
const std::string kLong600(600, 'v');
const std::string kCut511(511, 'v');

// Two rows show the order of steps. The value `  " x "  ` is trimmed first and loses its quotes
// second, so the blanks inside them survive as ` x `. The value `""x""` loses one pair only and
// gives `"x"`. In the NUL row the literal is split before "b", since a hex escape takes every hex
// digit that follows and would swallow the letter.
INSTANTIATE_TEST_SUITE_P(
    Profile, LookUpTable,
    testing::Values(
        // Names
        LookUpCase{"SectionAndKeyIgnoreCase", "[dIoSeTuP]\r\ndioADDRESS=378\r\n",
                   "DIOsetup", "DioAddress", "d", "378"},
        LookUpCase{"SectionNeverByPrefix", "[DIOsetup]\r\nk=1\r\n", "DIOset", "k",
                   "d", "d"},
        LookUpCase{"SectionNotByLongerName", "[DIOset]\r\nk=1\r\n", "DIOsetup", "k",
                   "d", "d"},
        LookUpCase{"KeyNeverByPrefix", "[S]\r\nDioAddress2=1\r\n", "S",
                   "DioAddress", "d", "d"},
        LookUpCase{"KeyNotFoundInOtherSection", "[S]\r\na=1\r\n[T]\r\nk=2\r\n", "S",
                   "k", "d", "d"},
        LookUpCase{"NamesAskedWithBlanksStillMatch", "[S]\r\nk=1\r\n", " S\t", " k ",
                   "d", "1"},
        // Blanks and quotes
        LookUpCase{"BlanksAroundNameEqualsAndValue", "[S]\n \t k \t = \t a b \t \n",
                   "S", "k", "d", "a b"},
        LookUpCase{"BlanksInsideNameKept", "[S]\nmy key=1\n", "S", "my key", "d", "1"},
        LookUpCase{"DoubleQuotesRemoved", "[S]\nk=\"x\"\n", "S", "k", "d", "x"},
        LookUpCase{"SingleQuotesRemoved", "[S]\nk='x'\n", "S", "k", "d", "x"},
        LookUpCase{"QuotesAfterTrimKeepInnerBlanks", "[S]\nk =  \" x \"  \n", "S",
                   "k", "d", " x "},
        LookUpCase{"MixedQuotesKept", "[S]\nk=\"x'\n", "S", "k", "d", "\"x'"},
        LookUpCase{"UnclosedQuoteKept", "[S]\nk=\"x\n", "S", "k", "d", "\"x"},
        LookUpCase{"LoneQuoteKept", "[S]\nk=\"\n", "S", "k", "d", "\""},
        LookUpCase{"EmptyQuotesReadEmpty", "[S]\nk=\"\"\n", "S", "k", "d", ""},
        LookUpCase{"OnlyOnePairRemoved", "[S]\nk=\"\"x\"\"\n", "S", "k", "d",
                   "\"x\""},
        // "=" and comments
        LookUpCase{"FirstEqualsSplits", "[S]\nk=a=b\n", "S", "k", "d", "a=b"},
        LookUpCase{"DoubleEquals", "[S]\nk==x\n", "S", "k", "d", "=x"},
        LookUpCase{"SemicolonLineIsComment", "[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k",
                   "d", "3"},
        LookUpCase{"HashIsNotSpecial", "[S]\n#k=1\n", "S", "#k", "d", "1"},
        LookUpCase{"NoEndOfLineComments", "[S]\nz=1 ; note\n", "S", "z", "d",
                   "1 ; note"},
        LookUpCase{"LineWithoutEqualsIsNoKey", "[S]\nk\n", "S", "k", "d", "d"},
        // First wins
        LookUpCase{"FirstOfTwoKeysWins", "[S]\nk=1\nK=2\n", "S", "k", "d", "1"},
        LookUpCase{"OnlyFirstSectionSearched", "[S]\na=1\n[T]\n[s]\nk=2\n", "S", "k",
                   "d", "d"},
        // Empty values and defaults
        LookUpCase{"EmptyValueIsNotDefault", "[S]\nk=\n", "S", "k", "d", ""},
        LookUpCase{"BlankValueIsEmpty", "[S]\nk=   \n", "S", "k", "d", ""},
        LookUpCase{"DefaultLosesTrailingBlanksOnly", "", "S", "k", "  d \t ", "  d"},
        LookUpCase{"MissingSectionGivesDefault", "[T]\nk=1\n", "S", "k", "d", "d"},
        // Length
        LookUpCase{"LongValueCut", "[S]\nk=" + kLong600 + "\n", "S", "k", "d",
                   kCut511},
        LookUpCase{"LongDefaultCut", "", "S", "k", kLong600, kCut511},
        LookUpCase{"ValueOf511Whole", "[S]\nk=" + kCut511, "S", "k", "d", kCut511},
        // Line ends
        LookUpCase{"CrLineEnds", "[S]\rk=1\r", "S", "k", "d", "1"},
        LookUpCase{"LastLineWithoutEnd", "[S]\r\nk=1", "S", "k", "d", "1"},
        LookUpCase{"MixedLineEnds", "[S]\na=1\r\nb=2\rk=3\n", "S", "k", "d", "3"},
        LookUpCase{"BlankLinesIgnored", "\r\n\n[S]\n\n\r\n\r \t\nk=1", "S", "k", "d",
                   "1"},
        LookUpCase{"CrDoesNotJoinLines", "[S]\ra=1\rk=2", "S", "a", "d", "1"},
        // Sections
        LookUpCase{"KeysBeforeFirstHeaderInNoSection", "k=1\n[S]\nj=2\n", "S", "k",
                   "d", "d"},
        LookUpCase{"KeysBeforeFirstHeaderNotEmptySection", "k=1\n[S]\n", "", "k",
                   "d", "d"},
        LookUpCase{"EmptyHeaderIsEmptySection", "k=1\n[]\nk=2\n", "", "k", "d", "2"},
        LookUpCase{"HeaderWithNote", "[A] ; note\nk=1\n", "A", "k", "d", "1"},
        LookUpCase{"HeaderNameTrimmed", "[ T ]\nk=1\n", "T", "k", "d", "1"},
        LookUpCase{"IndentedHeader", "  [T]\nk=1\n", "T", "k", "d", "1"},
        LookUpCase{"UnclosedBracketIsNoHeader", "[B\nk=1\n", "B", "k", "d", "d"},
        LookUpCase{"UnclosedBracketLeavesSectionOpen", "[A]\n[B\nk=1\n", "A", "k",
                   "d", "1"},
        LookUpCase{"BracketedNameFound", "[[x]]\nk=1\n", "[x]", "k", "d", "1"},
        // Bytes
        LookUpCase{"NulAndHighBytesPassThrough", "[S]\nk=a\0\xE4\xFF"s "b\n", "S",
                   "k", "d", "a\0\xE4\xFF"s "b"},
        LookUpCase{"ByteOrderMarkBeforeFirstHeader", "\xEF\xBB\xBF[S]\r\nk=1\r\n",
                   "S", "k", "d", "1"},
        LookUpCase{"HighBytesCompareExactly", "[S]\n\xC4=1\n", "S", "\xE4", "d",
                   "d"}),
    [](const testing::TestParamInfo<LookUpCase>& info) { return info.param.name; });

}  // namespace
