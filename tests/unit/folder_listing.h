// What a real folder listing reported, entry by entry: the backends' tests of their listing
// compare it with the tree they made.
#pragma once

#include <map>
#include <string>

#include "platform/launch_primitives.h"

namespace zemcom::test {

struct ListedKind {
  bool isFolder;
  bool isSymlink;
  bool operator==(const ListedKind&) const = default;
};

// Keeps every entry it is given, by name.
class CollectedListing final : public platform::FolderEntrySink {
 public:
  bool accept(const platform::FolderEntry& entry) override {
    entries[std::u16string(entry.name)] = ListedKind{entry.isFolder, entry.isSymlink};
    return true;
  }
  std::map<std::u16string, ListedKind> entries;
};

}  // namespace zemcom::test
