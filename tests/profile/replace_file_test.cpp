// The atomic replacement of a profile file, and reading one.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "profile/profile_file.h"
#include "tests/profile/test_support.h"

namespace {

using profile_test::AsOrdinaryUser;
using profile_test::IsRoot;
using profile_test::ModeOf;
using profile_test::ReadBytes;
using profile_test::TempFolder;
using profile_test::WriteBytes;

const std::string kOld = "[S]\r\nk=old\r\n";
const std::string kNew = "[S]\r\nk=new\r\n";

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(ReplaceFile, CreatesANewFileWithTheUsualPermissions) {
  TempFolder dir;
  const UmaskScope mask(027);
  const std::string path = dir / "new.ini";
  ASSERT_EQ(profile::ReplaceFile(path, kNew), 0);
  EXPECT_EQ(ReadBytes(path), kNew);
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"new.ini"});
}

TEST(ReplaceFile, ReplacesTheFileKeepingItsPermissions) {
  TempFolder dir;
  const std::string path = dir / "old.ini";
  WriteBytes(path, kOld);
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  struct stat before {};
  ::stat(path.c_str(), &before);

  ASSERT_EQ(profile::ReplaceFile(path, kNew), 0);
  EXPECT_EQ(ReadBytes(path), kNew);
  EXPECT_EQ(ModeOf(path), 0604u);
  struct stat after {};
  ::stat(path.c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not replaced";
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"old.ini"});
}

TEST(ReplaceFile, RootKeepsTheOwnerOfSomeoneElsesFile) {
  if (!IsRoot()) GTEST_SKIP() << "only root can write a file it does not own";
  TempFolder dir;
  const std::string path = dir / "theirs.ini";
  WriteBytes(path, kOld);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ASSERT_EQ(profile::ReplaceFile(path, kNew), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(ReadBytes(path), kNew);
}

TEST(ReplaceFile, EmptyTextGivesEmptyFile) {
  TempFolder dir;
  const std::string path = dir / "old.ini";
  WriteBytes(path, kOld);
  ASSERT_EQ(profile::ReplaceFile(path, ""), 0);
  EXPECT_EQ(ReadBytes(path), "");
}

TEST(ReplaceFile, PathThatIsAFolderFails) {
  TempFolder dir;
  const std::string path = dir / "folder.ini";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_EQ(profile::ReplaceFile(path, kNew), EISDIR);
  EXPECT_EQ(profile::ReplaceFile(path + "/", kNew), EISDIR);
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"folder.ini"});
  EXPECT_TRUE(TempFolder::EntriesOf(path).empty());
}

TEST(ReplaceFile, MissingFolderFails) {
  TempFolder dir;
  EXPECT_EQ(profile::ReplaceFile(dir / "missing/x.ini", kNew), ENOENT);
  EXPECT_EQ(profile::ReplaceFile("", kNew), ENOENT);
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(ReplaceFile, FileAsFolderFails) {
  TempFolder dir;
  WriteBytes(dir / "plain", kOld);
  EXPECT_EQ(profile::ReplaceFile(dir / "plain/x.ini", kNew), ENOTDIR);
  EXPECT_EQ(ReadBytes(dir / "plain"), kOld);
}

// rename() would happily replace a file without write permission, so this
// is the case the up-front check exists for.
TEST(ReplaceFile, ReadOnlyFileStaysAsItWas) {
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir / "ro.ini";
  WriteBytes(path, kOld);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  EXPECT_EQ(AsOrdinaryUser([&] { return profile::ReplaceFile(path, kNew); }),
            EACCES);
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(ModeOf(path), 0444u);
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"ro.ini"});
}

TEST(ReplaceFile, FolderWithoutWritePermissionFails) {
  TempFolder dir;
  const std::string folder = dir / "locked";
  ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
  WriteBytes(folder + "/x.ini", kOld);
  ASSERT_EQ(::chmod((folder + "/x.ini").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);

  EXPECT_EQ(AsOrdinaryUser([&] { return profile::ReplaceFile(folder + "/x.ini", kNew); }),
            EACCES);
  EXPECT_EQ(ReadBytes(folder + "/x.ini"), kOld);
  EXPECT_EQ(TempFolder::EntriesOf(folder), std::set<std::string>{"x.ini"});
  ::chmod(folder.c_str(), 0755);
}

// A failure after the temporary file exists: the file size limit makes the
// write itself fail.
TEST(ReplaceFile, FailedWriteRemovesTheTemporaryFile) {
  TempFolder dir;
  const std::string path = dir / "big.ini";
  WriteBytes(path, kOld);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = profile::ReplaceFile(path, std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, EFBIG);
  EXPECT_EQ(ReadBytes(path), kOld);
  EXPECT_EQ(dir.Entries(), std::set<std::string>{"big.ini"});
}

TEST(ReplaceFile, WritesThroughASymbolicLink) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
  WriteBytes(dir / "real/target.ini", kOld);
  ASSERT_EQ(::chmod((dir / "real/target.ini").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real/target.ini", (dir / "link.ini").c_str()), 0);
  ASSERT_EQ(::symlink("link.ini", (dir / "chain.ini").c_str()), 0);

  ASSERT_EQ(profile::ReplaceFile(dir / "chain.ini", kNew), 0);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((dir / "chain.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadBytes(dir / "real/target.ini"), kNew);
  EXPECT_EQ(ModeOf(dir / "real/target.ini"), 0640u);
  EXPECT_EQ(TempFolder::EntriesOf(dir / "real"), std::set<std::string>{"target.ini"});
}

TEST(ReplaceFile, DanglingLinkCreatesItsTarget) {
  TempFolder dir;
  ASSERT_EQ(::symlink("target.ini", (dir / "link.ini").c_str()), 0);
  ASSERT_EQ(profile::ReplaceFile(dir / "link.ini", kNew), 0);
  EXPECT_EQ(ReadBytes(dir / "target.ini"), kNew);
}

TEST(ReplaceFile, LinkLoopFails) {
  TempFolder dir;
  ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
  EXPECT_EQ(profile::ReplaceFile(dir / "a", kNew), ELOOP);
}

// In a shared temporary folder someone else's link must not steer our write
// into a file of their choosing.
TEST(ReplaceFile, ForeignLinkInSharedFolderRefused) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to plant a link owned by another user";
  TempFolder dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir / "victim.ini";
  WriteBytes(victim, kOld);
  const std::string link = shared + "/TestResult.ini";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);

  EXPECT_EQ(profile::ReplaceFile(link, kNew), EACCES);
  EXPECT_EQ(ReadBytes(victim), kOld);
  EXPECT_EQ(TempFolder::EntriesOf(shared), std::set<std::string>{"TestResult.ini"});

  // Our own link there is followed.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(profile::ReplaceFile(link, kNew), 0);
  EXPECT_EQ(ReadBytes(victim), kNew);
}

TEST(LoadFileText, TellsWhyAFileCouldNotBeRead) {
  TempFolder dir;
  std::string text = "stale";
  EXPECT_EQ(profile::LoadFileText(dir / "missing.ini", text), ENOENT);
  EXPECT_EQ(text, "");
  EXPECT_EQ(profile::LoadFileText(dir.path(), text), EISDIR);

  WriteBytes(dir / "a.ini", std::string("x\0y", 3));
  EXPECT_EQ(profile::LoadFileText(dir / "a.ini", text), 0);
  EXPECT_EQ(text, std::string("x\0y", 3));

  bool existed = true;
  EXPECT_EQ(profile::ReadFileText(dir / "missing.ini", &existed), "");
  EXPECT_FALSE(existed);
  EXPECT_EQ(profile::ReadFileText(dir / "a.ini", &existed), std::string("x\0y", 3));
  EXPECT_TRUE(existed);
}

}  // namespace
