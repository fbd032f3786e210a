// Feeds the assembler a stream of fragments cut from the input: tick, index and count from
// three bytes, then a length byte and that many bytes. Every push keeps its bounds.
#include <cstdlib>

#include "protocol/snapshot_assembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ves::protocol;
  SnapshotAssembler assembler;
  std::size_t at = 0;
  while (at + 4 <= size) {
    SnapshotFragment f;
    f.tick = data[at] % 16;
    f.index = data[at + 1] % 4;
    f.count = data[at + 2] % 4;
    const std::size_t len = data[at + 3];
    at += 4;
    const std::size_t take = len < size - at ? len : size - at;
    f.bytes.assign(data + at, data + at + take);
    at += take;
    const std::uint64_t before = assembler.last_applied();
    const auto r = assembler.push(std::move(f));
    if (assembler.last_applied() < before) std::abort();
    if (assembler.partial_count() > kMaxPartialSnapshots) std::abort();
    if (assembler.history().size() > kSnapshotHistoryLength) std::abort();
    if (r && *r && (*r)->tick != assembler.last_applied()) std::abort();
  }
  return 0;
}
