// What the circuit tests share: the reference host registered, one settings handle, and a call to the
// circuit export.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "reference_host.h"
#include "xel/properties.h"
#include "xel/xelcore.h"

namespace xel::circuit::testing {

// Gives each test its own settings handle and cancel word, and clears injected faults before and
// after it, because the faults belong to the host as a whole and would otherwise reach the next
// test. Run passes these to the circuit export together with whatever images the test names.
class CircuitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reference::ReferenceHost::Register();
    reference::ReferenceHost::ClearFaults();
  }
  void TearDown() override { reference::ReferenceHost::ClearFaults(); }

  uint32_t Run(uint32_t circuit, reference::Image* source, reference::Image* second = nullptr,
               reference::Image* third = nullptr, reference::Image* destination = nullptr,
               const int32_t* region = nullptr) {
    // An image left out reaches the export as a null handle, which lets a test name only the
    // images its circuit needs.
    auto handle = [](reference::Image* image) { return image ? image->handle() : nullptr; };
    return XelCSProcessImageProcessingCircuit(circuit, settings.handle(), handle(source), handle(second), handle(third),
                                              handle(destination), region, nullptr, nullptr, nullptr, &cancel);
  }

  reference::Settings settings;
  uint32_t cancel = 0;
};

}  // namespace xel::circuit::testing
