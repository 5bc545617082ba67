// Any bytes at all: binary files, NULs, no line ends, very long lines, a
// 10 MB file. Nothing here may crash, and writes still land where they
// should.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "profile/modINIEdit.h"
#include "profile/profile_file.h"
#include "tests/profile/test_support.h"

namespace {

using profile_test::ReadBytes;
using profile_test::RecordingDialogs;
using profile_test::TempFolder;
using profile_test::WriteBytes;

// Puts arbitrary bytes through the profile code in two ways, as a file on disk through modINIEdit
// and as text in memory through LookUp and Store. Both tests read first, then write a key, then
// read it back. The noise comes from a seeded generator, so a failing run can be repeated with the
// same bytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(byte(gen));
  return s;
}

TEST(Robustness, TenMegabyteRandomFileReadAndWritten) {
  TempFolder dir;
  const std::string path = dir / "random.ini";
  const std::string noise = RandomBytes(10 * 1024 * 1024, 20250307);
  WriteBytes(path, noise);

  // Getting the default back shows that the noise holds no such key, so the write below has to add
  // one and can leave every old byte in front of it.
  EXPECT_EQ(morvil::modINIEdit::ReadIniValue(path, "[Nowhere Section 7]", "NoKey 7", "d"), "d");
  RecordingDialogs dialogs;
  ASSERT_NE(morvil::modINIEdit::WriteIniValue(path, "[Nowhere Section 7]", "NoKey 7", "v",
                                              dialogs),
            0);
  const std::string after = ReadBytes(path);
  ASSERT_GE(after.size(), noise.size());
  EXPECT_EQ(after.compare(0, noise.size(), noise), 0) << "the old bytes must stay";
  EXPECT_EQ(morvil::modINIEdit::ReadIniValue(path, "[Nowhere Section 7]", "NoKey 7", "d"), "v");
}

TEST(Robustness, OddTextsReadAndStoreBackConsistently) {
  const std::string longLine(3 * 1024 * 1024, 'x');
  // The explicit lengths, 3 and 11, keep the NULs; built from the literals alone, these strings
  // would end at the first one.
  const std::string texts[] = {
      std::string("\0\0\0", 3),
      std::string("[S]\0\nk=\0v\0\n", 11),
      "[S]\nk=" + longLine,
      "[" + longLine,
      longLine + "=" + longLine,
      std::string(100000, '\r') + "[S]" + std::string(100000, '\n'),
      std::string(100000, '['),
      std::string(100000, ']'),
      std::string(100000, '='),
      "[S]",
      "\xEF\xBB\xBF[S]\r\nk=1\r\n",
  };
  for (const std::string& text : texts) {
    (void)morvil::profile::LookUp(text, "S", "k", "d");
    const std::string after = morvil::profile::Store(text, "S", "k", "v");
    EXPECT_EQ(morvil::profile::LookUp(after, "S", "k", "d"), "v");
    EXPECT_EQ(morvil::profile::Store(after, "S", "k", "v"), after);
  }
}

}  // namespace
