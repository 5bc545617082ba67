#include "tester/controls.h"

namespace morvil::tester {

std::string Control::DisplayName() const {
  if (index_ < 0) return name_;
  return name_ + "(" + std::to_string(index_) + ")";
}

void Control::SetGeometry(const Geometry& g) {
  geometry_ = g;
  Notify();
}
void Control::SetLeft(float v) {
  geometry_.left = v;
  Notify();
}
void Control::SetTop(float v) {
  geometry_.top = v;
  Notify();
}
void Control::SetWidth(float v) {
  geometry_.width = v;
  Notify();
}
void Control::SetHeight(float v) {
  geometry_.height = v;
  Notify();
}
void Control::SetVisible(bool v) {
  if (visible_ == v) return;
  visible_ = v;
  Notify();
}
void Control::SetEnabled(bool v) {
  if (enabled_ == v) return;
  enabled_ = v;
  Notify();
}
void Control::SetBackColor(std::optional<Color> c) {
  if (backColor_ == c) return;
  backColor_ = c;
  Notify();
}
void Control::SetForeColor(Color c) {
  foreColor_ = c;
  Notify();
}
void Control::SetFont(Font f) {
  font_ = std::move(f);
  Notify();
}
void Control::SetCentred(bool v) {
  centred_ = v;
  Notify();
}

void Label::SetCaption(std::string_view text) {
  if (caption_ == text) return;
  caption_ = std::string(text);
  Notify();
  if (onChange_) onChange_(Index());
}

void TextBox::SetText(std::string_view text) {
  if (text_ == text) return;
  text_ = std::string(text);
  Notify();
}

void CommandButton::SetCaption(std::string_view text) {
  if (caption_ == text) return;
  caption_ = std::string(text);
  Notify();
}

void CommandButton::Click() {
  if (TakesClick() && onClick_) onClick_();
}

void CheckBox::SetCaption(std::string_view text) {
  caption_ = std::string(text);
  Notify();
}

void CheckBox::SetValue(std::int16_t v) {
  if (value_ == v) return;
  value_ = v;
  Notify();
}

void CheckBox::Click() {
  if (!TakesClick()) return;
  SetValue(value_ == 1 ? 0 : 1);
  if (onClick_) onClick_();
}

void Image::Click() {
  if (TakesClick() && onClick_) onClick_(Index());
}

}  // namespace morvil::tester
