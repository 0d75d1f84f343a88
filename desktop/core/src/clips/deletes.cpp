#include "clips/deletes.hpp"

#include "files/atomic.hpp"

namespace tvl::clips {

void load_clip_deletes(ClipDeleteQueue& queue, const std::filesystem::path& path) {
  queue.path = path;
  std::vector<Pending> entries;
  if (auto text = files::read(path))
    if (auto list = json::decode_text<std::vector<Pending>>(*text)) entries = std::move(*list);
  queue.entries.set(std::move(entries));
}

}  // namespace tvl::clips
