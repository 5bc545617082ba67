// GoogleTest's main with a QApplication around the tests. Listing the tests
// (as CTest's discovery does at build time) needs no window system, so no
// application is made then.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Run by hand on a machine with no display: the offscreen platform.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Morvil"));
  return RUN_ALL_TESTS();
}
