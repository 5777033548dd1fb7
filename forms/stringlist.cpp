/*
 * Range-checked reading of the list: a bad index raises EListError before the vector is touched.
 */
#include "forms/stringlist.h"

#include "platform/exceptions.h"
#include "platform/strings.h"

const std::u16string& TStringList::Strings(int index) const {
  if (index < 0 || index >= Count()) throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return items_[static_cast<std::size_t>(index)];
}
