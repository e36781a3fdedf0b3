#pragma once
// The common failure class: carries a message text, which the run logs.
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::wstring message);
  const std::wstring& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::wstring message_;
  std::string utf8_;
};

// The message text of any failure: ours as it stands, the standard library's
// from its UTF-8 text.
std::wstring MessageText(const std::exception& e);

}  // namespace rtl
