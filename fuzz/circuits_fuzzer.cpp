// Every circuit of the call table with mutated settings: the input picks a row and a picture size, then
// overwrites, cuts, lengthens or removes the row's properties, or adds one of any id. Built twice: once
// for the rows whose runs are long, once for the others.
#include <algorithm>
#include <string_view>
#include <vector>

#include "call_table.h"
#include "fuzz_input.h"

namespace {

// The circuits whose runs are long have a fuzzer of their own.
#if defined(XEL_FUZZ_LONG_ROWS)
constexpr bool kLongRows = true;
#else
constexpr bool kLongRows = false;
#endif

std::vector<const xel::calls::Row*> CircuitRows() {
  std::vector<const xel::calls::Row*> rows;
  for (const auto& row : xel::calls::Rows())
    if (std::string_view(row.name).starts_with("circuit") && row.longRuns == kLongRows) rows.push_back(&row);
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto rows = CircuitRows();
  static const bool once = [] {
    xel::calls::UseWorkerThreads(2);
    return true;
  }();
  (void)once;
  xel::fuzz::Input in(data, size);
  const auto& row = *rows[in.Take<uint8_t>() % rows.size()];
  constexpr uint32_t kSizes[][2] = {{40, 24}, {1, 1}, {7, 5}, {64, 3}, {33, 65}};
  const auto& picture = kSizes[in.Take<uint8_t>() % std::size(kSizes)];
  auto call = xel::calls::Prepare(row, picture[0], picture[1]);
  auto& settings = call->settings;

  while (in.Left() >= 4) {
    const std::vector<uint32_t> ids = settings.Ids();
    const uint8_t what = in.Take<uint8_t>();
    const uint8_t which = in.Take<uint8_t>();
    const uint32_t id = ids.empty() || what >= 0xF0 ? in.Take<uint32_t>() : ids[which % ids.size()];
    std::vector<uint8_t> value;
    settings.Copy(id, &value);
    switch (what % 4) {
      case 0: {  // overwrite a few bytes
        const uint16_t at = in.Take<uint16_t>();
        const uint8_t count = in.Take<uint8_t>() % 17;
        if (!value.empty())
          for (uint8_t i = 0; i < count; ++i) value[(at + i) % value.size()] = in.Take<uint8_t>();
        break;
      }
      case 1:  // cut
        value.resize(value.size() * in.Take<uint8_t>() / 256);
        break;
      case 2:  // lengthen with the input's bytes
        for (uint8_t n = in.Take<uint8_t>() % 33; n > 0; --n) value.push_back(in.Take<uint8_t>());
        break;
      case 3:
        settings.Remove(id);
        continue;
    }
    settings.SetBytes(id, value.data(), value.size());
  }
  (void)call->Run();
  return 0;
}
