// A test that holds a lease on the journal of its own objects directory from its start: every
// process of the test writes its records from the first one on, so an inspector that starts
// from the oldest record sees the whole run, and the records outlive the processes.
#pragma once

#include <optional>

#include "journal/journal_reader.h"
#include "support/isolated_objects.h"

namespace zemcom::test {

class JournalLeaseTest : public IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    auto ns = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(ns) << ns.reason();
    ns_.emplace(std::move(*ns));
    lease_ = journal::JournalReader::open(*ns_);
    ASSERT_TRUE(lease_);
    lease_->want();
  }
  void TearDown() override {
    lease_.reset();
    ns_.reset();
    IsolatedObjects::TearDown();
  }

  std::optional<platform::ObjectNamespace> ns_;
  std::optional<journal::JournalReader> lease_;
};

}  // namespace zemcom::test
