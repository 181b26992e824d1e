// A new block, as the library creates it, decoded by the inspector field by field: each field
// holds what the layout document's "New block" column says, the fields of both areas included;
// and the documents name every named object with the kind the library gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "common/block_fields.h"
#include "field_values.h"
#include "state/instance.h"
#include "state/object_names.h"
#include "support/isolated_objects.h"

namespace zemcom::inspect {
namespace {

using tools::FieldInfo;
using tools::FieldKind;

// A field's bytes in the words of the layout document: a number, "empty" for a text without
// units, "0" for a record whose bytes are all 0, its bytes in hex otherwise.
std::string documentedForm(const FieldInfo& field, const unsigned char* bytes) {
  switch (field.kind) {
    case FieldKind::unsigned32:
    case FieldKind::signed32:
    case FieldKind::handle32:
    case FieldKind::flag8:
    case FieldKind::byte8:
      return decimalValue(field, bytes);
    case FieldKind::text: {
      const std::string text = textValue(field, bytes);
      return text.empty() && bytes[0] == 0 && bytes[1] == 0 ? "empty" : text;
    }
    default:
      return std::all_of(bytes, bytes + field.width, [](unsigned char b) { return b == 0; })
                 ? "0"
                 : hexBytes(bytes, field.width);
  }
}

// Every field of `fields` at `base` in the block, areas with theirs, as "name: content" lines.
void describe(std::span<const FieldInfo> fields, std::size_t base, const unsigned char* block,
              const std::string& prefix, std::vector<std::string>& decoded,
              std::vector<std::string>& documented) {
  for (const FieldInfo& field : fields) {
    const std::size_t at = base + field.offset;
    const std::string name = prefix + std::string(field.name);
    decoded.push_back(name + ": " + documentedForm(field, block + at));
    documented.push_back(name + ": " + tools::newBlockContent(field, at));
    if (field.kind == FieldKind::area) {
      describe(field.children, at, block, name + ".", decoded, documented);
    }
  }
}

using NewBlockTest = test::IsolatedObjects;

TEST_F(NewBlockTest, EveryFieldDecodesToItsDocumentedStartValue) {
  auto first = Instance::attach();
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->usesPrivateBlock());
  StatusBlock copy;
  std::memcpy(&copy, &first->block(), sizeof copy);
  std::vector<std::string> decoded;
  std::vector<std::string> documented;
  describe(tools::statusBlockFields(), 0, reinterpret_cast<const unsigned char*>(&copy), "",
           decoded, documented);
  EXPECT_EQ(decoded, documented);
  // The two that are not 0 are part of the format: a peer reads them from a block nobody has
  // written yet.
  EXPECT_NE(std::find(documented.begin(), documented.end(), "moduleVersion: 10110012"),
            documented.end());
  EXPECT_NE(std::find(documented.begin(), documented.end(), "volume: -1"), documented.end());
}

// The form itself tells a field that is not at its start value apart, in every kind.
TEST(NewBlockFormTest, ShowsAnyByteThatIsNotAtItsStartValue) {
  for (const FieldInfo& field : tools::statusBlockFields()) {
    StatusBlock block;
    std::memset(&block, 0, sizeof block);
    auto* bytes = reinterpret_cast<unsigned char*>(&block);
    // A text ends at its first 0 unit; any other field shows its last byte.
    const std::size_t changed = field.kind == FieldKind::text ? 0 : field.width - 1;
    bytes[field.offset + changed] = 0x41;
    EXPECT_NE(documentedForm(field, bytes + field.offset),
              tools::newBlockContent(field, field.offset))
        << field.name;
  }
}

#ifdef ZEMCOM_PROTOCOL_DOCUMENT
// The first cell of each row of the document's object tables: "| `Name` (role) | kind ...".
std::vector<std::string> documentedObjects(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::size_t nameEnd = line.find('`', 3);
    const std::size_t kindStart = line.find('|', nameEnd) + 1;
    const std::size_t kindEnd = line.find('|', kindStart);
    if (nameEnd == std::string::npos || kindEnd == std::string::npos) continue;
    std::string kindCell = line.substr(kindStart, kindEnd - kindStart);
    std::string kind = "?";
    for (const char* known : {"mapping", "event", "mutex"}) {
      if (kindCell.find(known) != std::string::npos) kind = known;
    }
    rows.push_back(line.substr(3, nameEnd - 3) + " " + kind);
  }
  return rows;
}

TEST(ObjectTableTest, ProtocolDocumentListsEveryNamedObjectWithItsKind) {
  std::vector<std::string> expected;
  for (const names::NamedObject& object : names::kObjects) {
    expected.push_back(std::string(object.name) + " " + std::string(names::kindName(object.kind)));
  }
  EXPECT_EQ(documentedObjects(ZEMCOM_PROTOCOL_DOCUMENT), expected)
      << "docs/protocol.md's object tables and names::kObjects differ";
}
#endif

}  // namespace
}  // namespace zemcom::inspect
