// The window's JPEG pictures, embedded in the program as resources and
// decoded with WIC into bitmaps GDI can draw.
#pragma once

#include "tester/win32/win32_api.h"

#include <string>

namespace morvil::tester {

class Picture {
 public:
  Picture() = default;
  ~Picture();
  Picture(Picture&& other) noexcept;
  Picture& operator=(Picture&& other) noexcept;
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  bool Loaded() const { return bitmap_ != nullptr; }
  HBITMAP Bitmap() const { return bitmap_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The picture the model names ("drawer_closed.jpg"), from the resource of
  // that name; nothing loaded when it is missing or cannot be decoded. COM
  // must be initialised on this thread.
  static Picture FromResource(const std::string& name);

  // The resource name a picture file is embedded under.
  static std::wstring ResourceName(const std::string& name);

 private:
  HBITMAP bitmap_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace morvil::tester
