// The platform's exception classes. Messages are window texts (UTF-16);
// what() gives them as UTF-8 for diagnostics.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  const std::u16string& Message() const { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
};

// A text that is not a valid number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// A file that cannot be created or opened; the message names the file and the
// system's reason.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};
