/*
 * Describes the shared status block and its two nested areas as constant tables, in order of
 * offset, with gaps listed as fields of their own. The block's table links to the area tables as
 * children, so a walk over it can descend into them. checkCoverage makes that walk and reports the
 * first place where a table and its record disagree. The other functions tell what a field holds
 * in a new block and which entry point belongs to a command code. Nothing here changes at run
 * time.
 */
#include "block_fields.h"

#include <array>

#include "state/start_values.h"

namespace zemcom::tools {
namespace {

// Offset and width come from the header's declaration of the member; a field that moves or
// changes size there moves here too, and the coverage check catches a table that no longer
// matches.
#define ZEM_FIELD(record, member, kind, type, meaning)                                        \
  FieldInfo {                                                                                 \
#member, offsetof(record, member), sizeof(record::member), FieldKind::kind, type, meaning \
  }

// A gap must be a declared member of the record, since its offset and width are taken from it.
// Listing it lets checkCoverage insist that each field starts where the one before ended.
#define ZEM_GAP(record, member) \
  ZEM_FIELD(record, member, gap, "bytes", "gap: no operation sets or reads it")

// Offsets here count from the start of CommandArea, not of the block. Entries must stay in
// ascending order, because checkCoverage goes through them once from front to back. The table has
// to stand above kStatusBlock, which refers to it.
constexpr std::array kCommandArea{
    ZEM_FIELD(CommandArea, commandCode, unsigned32, "unsigned 32-bit",
              "code of the companion's last command"),
    ZEM_GAP(CommandArea, gap4),
    ZEM_FIELD(CommandArea, commandTarget, bytes, "TargetRecord",
              "target of the last request that gave one (also a CoordinateQuery)"),
    ZEM_FIELD(CommandArea, routeOptions, bytes, "RouteOptionsRecord",
              "route options of the last request that gave them"),
    ZEM_FIELD(CommandArea, commandParam, unsigned32, "32-bit",
              "parameter of the last focus request that gave one"),
    ZEM_GAP(CommandArea, gap556),
};

// As in the table above, offsets are relative to the area. The position of replyX in the block,
// for example, is the offset of replyArea plus its own.
constexpr std::array kReplyArea{
    ZEM_FIELD(ReplyArea, replyData, bytes, "bytes",
              "the host's reply data; not read by the library"),
    ZEM_FIELD(ReplyArea, replyX, signed32, "32-bit", "x of a coordinate answer"),
    ZEM_FIELD(ReplyArea, replyY, signed32, "32-bit", "y of a coordinate answer"),
    ZEM_FIELD(ReplyArea, replyResult, byte8, "8-bit", "the host's result byte"),
    ZEM_FIELD(ReplyArea, replyTail, bytes, "bytes",
              "the host's reply data; not read by the library"),
};

// The two areas are written out as FieldInfo because they carry one more value, the table of their
// children, which ZEM_FIELD has no parameter for. A new member of StatusBlock needs an entry at
// its place here, or the coverage check reports a mismatch.
constexpr std::array kStatusBlock{
    ZEM_FIELD(StatusBlock, hostPaintValue1, unsigned32, "32-bit",
              "from the host's PaintInfo, offset 0"),
    ZEM_FIELD(StatusBlock, hostPaintValue2, unsigned32, "32-bit",
              "from the host's PaintInfo, offset 72"),
    ZEM_FIELD(StatusBlock, hostPaintValue3, unsigned32, "32-bit",
              "from the host's PaintInfo, offset 76"),
    ZEM_GAP(StatusBlock, gap12),
    ZEM_FIELD(StatusBlock, mapInfo, words32, "MapInfo",
              "the host's map description, PaintInfo bytes 24 to 71"),
    ZEM_FIELD(StatusBlock, position, words32, "PositionRecord",
              "the host's last stored position; host start sets its last word to 0"),
    ZEM_FIELD(StatusBlock, hostRunning, flag8, "8-bit flag", "1 from host start to host end"),
    ZEM_GAP(StatusBlock, gap85),
    ZEM_FIELD(StatusBlock, noticeCounter, signed32, "32-bit",
              "changeCounter right after the last click or green-state notice"),
    ZEM_FIELD(StatusBlock, clickX, signed32, "32-bit", "x of the last tap"),
    ZEM_FIELD(StatusBlock, clickY, signed32, "32-bit", "y of the last tap"),
    ZEM_FIELD(StatusBlock, changeCounter, signed32, "signed 32-bit",
              "generation counter of the shared state"),
    ZEM_FIELD(StatusBlock, companionWaiting, flag8, "8-bit flag",
              "a companion takes part in the paint cycle"),
    ZEM_GAP(StatusBlock, gap105),
    ZEM_FIELD(StatusBlock, hostPaintFlag, byte8, "8-bit", "from the host's PaintInfo, offset 80"),
    ZEM_GAP(StatusBlock, gap109),
    ZEM_FIELD(StatusBlock, clickCode, unsigned32, "unsigned 32-bit",
              "code of the last notice: the item's code, 2 map position, 1001/1002 green on/off"),
    ZEM_FIELD(StatusBlock, clickText, text, "UTF-16 text, 500 units", "text of the last tap"),
    ZEM_FIELD(StatusBlock, moduleVersion, unsigned32, "unsigned 32-bit",
              "version number of the library"),
    ZEM_FIELD(StatusBlock, companionVersion, unsigned32, "unsigned 32-bit",
              "version number the companion reported"),
    ZEM_FIELD(StatusBlock, hostVersion, unsigned32, "unsigned 32-bit",
              "version number the host reported"),
    ZEM_FIELD(StatusBlock, volume, signed32, "signed 32-bit", "the host's volume"),
    ZEM_FIELD(StatusBlock, speaking, flag8, "8-bit flag", "1 while the host speaks"),
    ZEM_GAP(StatusBlock, gap1133),
    FieldInfo{"commandArea", offsetof(StatusBlock, commandArea), sizeof(CommandArea),
              FieldKind::area, "CommandArea",
              "the companion's last command, as the host receives it", kCommandArea},
    FieldInfo{"replyArea", offsetof(StatusBlock, replyArea), sizeof(ReplyArea), FieldKind::area,
              "ReplyArea", "the host's last reply", kReplyArea},
    ZEM_FIELD(StatusBlock, monitoringActive, flag8, "8-bit flag",
              "1 after the companion reported its monitoring running"),
    ZEM_GAP(StatusBlock, gap2177),
    ZEM_FIELD(StatusBlock, targetWindow, handle32, "32-bit window handle",
              "the host's target window"),
    ZEM_FIELD(StatusBlock, executablePath, text, "UTF-16 text, 500 units",
              "a path text that the host set"),
};

#undef ZEM_GAP
#undef ZEM_FIELD

}  // namespace

// The spans refer to constants that live as long as the program, so callers may keep them.
std::span<const FieldInfo> statusBlockFields() { return kStatusBlock; }
std::span<const FieldInfo> commandAreaFields() { return kCommandArea; }
std::span<const FieldInfo> replyAreaFields() { return kReplyArea; }

// The position in the block is passed separately because field.offset is relative to its own
// record. For a field inside an area, the caller has to add the area's offset.
std::string newBlockContent(const FieldInfo& field, std::size_t blockOffset) {
  for (const StartValue& start : kStartValues) {
    // Both offset and width have to match, so a start value is never credited to an area that
    // merely begins at the same place as its first field.
    if (start.offset == blockOffset && start.width == field.width) {
      return std::to_string(start.value);
    }
  }
  // Without a start value a field stays zero, which for text means an empty string.
  return field.kind == FieldKind::text ? "empty" : "0";
}

// Returns an empty string if the fields fill the record exactly, otherwise a description of the
// first mismatch. The variable next is the offset where the field before ended.
std::string checkCoverage(std::span<const FieldInfo> fields, std::size_t size) {
  std::size_t next = 0;
  for (const FieldInfo& field : fields) {
    // Catches holes as well as overlaps. If a field ends at 4 and the next one starts at 8, the
    // result says that it starts at 8, expected 4; a start at 2 would be reported in the same way.
    if (field.offset != next) {
      return std::string(field.name) + " starts at " + std::to_string(field.offset) +
             ", expected " + std::to_string(next);
    }
    if (field.kind == FieldKind::area) {
      // The children are checked as a record of their own, from 0 up to the width of the area. The
      // area's name goes in front of any message, because offsets in it are relative to that area.
      std::string inner = checkCoverage(field.children, field.width);
      if (!inner.empty()) return std::string(field.name) + ": " + inner;
    }
    next = field.offset + field.width;
  }
  // The loop cannot notice fields missing at the end, or a last field that runs past the record,
  // so the final end is compared with the size.
  if (next != size) {
    return "fields end at " + std::to_string(next) + ", record size " + std::to_string(size);
  }
  return {};
}

// The result is a string literal, so the caller has nothing to free. A new command code needs a
// case here to get a name.
const char* commandEntryPoint(std::uint32_t code) {
  switch (code) {
    case ZEM_CMD_TARGET_CLEAR:
      return "PLUGIN_Target_Clear";
    case ZEM_CMD_TARGET_ADD:
      return "PLUGIN_Target_Add";
    case ZEM_CMD_ROUTE_OPTIONS:
      return "PLUGIN_Route_Options";
    case ZEM_CMD_ROUTE_CALCULATE:
      return "PLUGIN_Route_Calculate";
    case ZEM_CMD_ROUTE_SHOW:
      return "PLUGIN_Route_Show";
    case ZEM_CMD_FOCUS_TO:
      return "PLUGIN_Focus_To";
    case ZEM_CMD_MONITORING_ACTIVATED:
      return "PLUGIN_Monitoring_Activated";
    case ZEM_CMD_MONITORING_STOPPED:
      return "PLUGIN_Monitoring_Stopped";
    case ZEM_CMD_GET_COORDINATES:
      return "PLUGIN_GetCoordinates";
    case ZEM_CMD_SHUT_DOWN:
      return "PLUGIN_ShutDown";
    case ZEM_CMD_REFRESH_MAP:
      return "PLUGIN_RefreshMap";
    default:
      // Codes come as plain numbers, so one outside the list is possible. Callers have to test for
      // null before they use the name as text.
      return nullptr;
  }
}

}  // namespace zemcom::tools
