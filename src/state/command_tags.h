// The tags of the command channel, in a small object of the library's own beside the status
// block (whose layout peers rely on and which has no room for them). Each request carries a
// number, written with its command; the host's reply names the number of the command it
// answers. So a request is answered only by the reply to its own command, also when a
// companion was killed while the host worked on its command and another requests next; a
// command that a host received is never served twice; and a signal that is not a command (a
// host end, or a request that a killed process left behind) is known for what it is. Where
// another version of the library holds the object in another layout, the channel works
// without it, as beside a peer of another build: a reply answers whoever waits.
#pragma once

#include <zemcom/zemcom.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/platform.h"
#include "state/own_record.h"

namespace zemcom {

struct CommandTags {
  // This layout is shared with every process of the user that runs this version of the
  // library: a change needs a new version number (and a process that finds another one works
  // without tags).
  static constexpr std::uint32_t kMagic = 0x5A435447;  // "ZCTG"
  static constexpr std::uint32_t kLayoutVersion = 2;

  std::atomic<std::uint32_t> magic;
  std::atomic<std::uint32_t> layoutVersion;
  // The last tag handed out. Tags are even and never 0; a request's tag plus 1 (odd) stands in
  // requestTag while its command is being written.
  std::atomic<std::uint32_t> nextTag;
  std::atomic<std::uint32_t> requestTag;
  // The tag of the command that a host received last, and what the area held then.
  std::atomic<std::uint32_t> servedTag;
  // The tag of the command that the reply in the ReplyArea answers; 0 while it answers none.
  std::atomic<std::uint32_t> replyTag;
  // The process id of the host that answers with tags; 0 when none does.
  std::atomic<std::uint32_t> taggedHost;
  // 1 when the command that a host received last came without a tag of its own (requestTag
  // still held the tag of the command before it, or none was ever taken): its requester is a
  // peer of another build, and a signal with that tag is its next command, served by order as
  // a host without tags serves it, also when it repeats the command before it.
  std::atomic<std::uint32_t> servedUntagged;
  CommandArea servedArea;
};

static_assert(sizeof(CommandTags) == 32 + sizeof(CommandArea));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Opens (creating when absent) the user's command tags (see own_record.h for what a record
// that cannot be opened, or holds another layout, means).
[[nodiscard]] OwnRecordOpening openCommandTagsRecord(const platform::ObjectNamespace& ns);

}  // namespace zemcom
