/*
 * Qt asks the installed factory for an accessible interface for a widget, and the factory picks
 * one by the widget's class. The window's interface recomputes its filtered child list on each
 * query, so count, index and lookup follow current visibility.
 */
#include "tester/qt/accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "tester/qt/control_widgets.h"
#include "tester/qt/form_view.h"

namespace morvil::tester {

namespace {

// The window: a hidden control is no part of what the operator can reach,
// so it is left out of the children rather than listed as invisible.
class WindowAccessible : public QAccessibleWidget {
 public:
  explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  int childCount() const override { return static_cast<int>(Shown().size()); }

  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> shown = Shown();
    if (index < 0 || index >= shown.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(shown.at(index));
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) return -1;
    // A hidden child, or one whose object is no widget, gives -1, since the list holds neither.
    return static_cast<int>(Shown().indexOf(qobject_cast<QWidget*>(child->object())));
  }

 private:
  QList<QWidget*> Shown() const {
    QList<QWidget*> shown;
    for (QObject* o : widget()->children()) {
      QWidget* w = qobject_cast<QWidget*>(o);
      // With children A, hidden B and C, C has index 1 and the count is 2.
      if (w != nullptr && !w->isWindow() && !w->isHidden()) shown.append(w);
    }
    return shown;
  }
};

QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  if (dynamic_cast<FormView*>(widget) != nullptr) return new WindowAccessible(widget);
  if (auto* label = dynamic_cast<LabelWidget*>(widget)) {
    // The role is fixed here, so SetAlert must run before the first query; FormView::CreateWidget
    // calls it right after construction.
    return new QAccessibleWidget(widget, label->IsAlert() ? QAccessible::AlertMessage
                                                          : QAccessible::StaticText);
  }
  if (dynamic_cast<PictureWidget*>(widget) != nullptr) {
    return new QAccessibleWidget(widget, QAccessible::Graphic);
  }
  if (dynamic_cast<BarWidget*>(widget) != nullptr) {
    return new QAccessibleWidget(widget, QAccessible::Indicator);
  }
  // Null passes the edits, buttons and check box on to Qt's own factories.
  return nullptr;
}

}  // namespace

void InstallAccessibility() {
  // The initialiser runs on the first call alone, so further windows register nothing.
  static const bool installed = [] {
    QAccessible::installFactory(Factory);
    return true;
  }();
  (void)installed;
}

}  // namespace morvil::tester
