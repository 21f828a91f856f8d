#pragma once

#include <string>

namespace klaxo::platform {

// A view that shows text. Main queue only.
class TextView {
 public:
  virtual ~TextView() = default;
  virtual bool isHidden() const = 0;
  virtual void setText(const std::string& text) = 0;
};

}  // namespace klaxo::platform
