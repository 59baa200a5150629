/*
 * Parses /proc/stat text line by line, keeping only the per-processor "cpuN" lines and folding
 * their columns into five sums. readProcessorTicks reads the file below a given proc root and
 * treats a result without processors as failure.
 */
#include "platform/processor_ticks.h"

#include <cctype>

#include "platform/memory_statistics.h"
#include "platform/text_lines.h"

namespace tw::platform {

std::vector<ProcessorTicks> processorTicksFromText(std::string_view text) {
  std::vector<ProcessorTicks> processors;
  forEachLine(text, [&](std::string_view line) {
    // "cpu3 user nice system idle iowait irq softirq steal ..."
    if (line.size() < 4 || line.substr(0, 3) != "cpu" || !std::isdigit(static_cast<unsigned char>(line[3]))) return;
    std::uint64_t fields[8] = {};
    std::size_t afterName = line.find(' ');
    // Fewer than four numbers rejects the line. Fields start at zero, so a line with four to seven
    // numbers reports zero for the missing columns.
    if (afterName == std::string_view::npos || readNumbers(line, afterName, fields, 8) < 4) return;
    ProcessorTicks ticks;
    ticks.user = fields[0];
    ticks.nice = fields[1];
    ticks.system = fields[2] + fields[5] + fields[6];
    ticks.idle = fields[3] + fields[4];
    ticks.steal = fields[7];
    processors.push_back(ticks);
  });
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
