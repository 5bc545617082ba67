/*
 * Puts a message in front of the operator in a modal OK box, or writes it to standard error when
 * Qt runs on a platform without a screen; the platform name is asked anew for each message.
 */
#include "tester/qt/qt_dialogs.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

namespace morvil::tester {

namespace {
QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
}  // namespace

bool QtDialogs::Headless() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void QtDialogs::MessageBox(std::string_view prompt, std::string_view title) {
  const std::string shownTitle = title.empty() ? std::string(kApplicationTitle) : std::string(title);
  if (Headless()) {
    // A string view need not end in a zero, so the prompt's length is passed along for %.*s.
    std::fprintf(stderr, "%s: %.*s\n", shownTitle.c_str(), static_cast<int>(prompt.size()),
                 prompt.data());
    std::fflush(stderr);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, FromUtf8(shownTitle), FromUtf8(prompt), QMessageBox::Ok,
                  parent_.data());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace morvil::tester
