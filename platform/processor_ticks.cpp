#include "platform/processor_ticks.h"

#include <cctype>
#include <charconv>

#include "platform/memory_statistics.h"

namespace tw::platform {

std::vector<ProcessorTicks> processorTicksFromText(std::string_view text) {
  std::vector<ProcessorTicks> processors;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // "cpu3 user nice system idle iowait irq softirq steal ..."
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
    std::uint64_t fields[7] = {};
    std::size_t count = 0;
    std::size_t pos = line.find(' ');
    while (pos != std::string_view::npos && count < 7) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string_view::npos) break;
      auto [ptr, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), fields[count]);
      if (ec != std::errc()) break;
      ++count;
      pos = static_cast<std::size_t>(ptr - line.data());
    }
    if (count < 4) continue;
    ProcessorTicks ticks;
    ticks.user = fields[0];
    ticks.nice = fields[1];
    ticks.system = fields[2] + fields[5] + fields[6];
    ticks.idle = fields[3] + fields[4];
    processors.push_back(ticks);
  }
  return processors;
}

std::optional<std::vector<ProcessorTicks>> readProcessorTicks(const std::string& procRoot) {
  auto text = readSmallFile(procRoot + "/stat");
  if (!text) return std::nullopt;
  auto processors = processorTicksFromText(*text);
  if (processors.empty()) return std::nullopt;
  return processors;
}

}  // namespace tw::platform
