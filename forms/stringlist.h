// An ordered list of window strings with the platform's range check.
#pragma once

#include <string>
#include <vector>

class TStringList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises EListError for an index outside the list.
  const std::u16string& Strings(int index) const;
  void Add(std::u16string text) { items_.push_back(std::move(text)); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::u16string> items_;
};
