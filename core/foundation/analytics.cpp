#include "core/foundation/analytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

#include <nlohmann/json.hpp>

namespace tw {
namespace {

std::shared_ptr<IAnalytics>& sinkSlot() {
  static std::shared_ptr<IAnalytics> slot = std::make_shared<DiscardingAnalytics>();
  return slot;
}

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::shared_ptr<IAnalytics> analytics() {
  std::lock_guard lock(sinkMutex());
  return sinkSlot();
}

void setAnalytics(std::shared_ptr<IAnalytics> sink) {
  std::lock_guard lock(sinkMutex());
  sinkSlot() = sink ? std::move(sink) : std::make_shared<DiscardingAnalytics>();
}

JSONLinesAnalytics::JSONLinesAnalytics(std::string path) : _path(std::move(path)) {}

std::string JSONLinesAnalytics::line(int event, const std::map<std::string, std::string>* parameters) {
  // Written as the other JSON writers write: text that is not UTF-8 (paths may hold
  // any bytes; overlong forms and surrogates are not UTF-8 either) shows U+FFFD in
  // place of what cannot be read, so every line is valid JSON and no byte passes for
  // another character.
  nlohmann::ordered_json out;
  out["event"] = event;
  if (parameters) {
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *parameters) values[key] = value;
    out["parameters"] = std::move(values);
  }
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JSONLinesAnalytics::report(int event) { append(line(event, nullptr)); }

void JSONLinesAnalytics::report(int event, const std::map<std::string, std::string>& parameters) {
  append(line(event, &parameters));
}

void JSONLinesAnalytics::append(const std::string& text) {
  std::lock_guard lock(_mutex);
  int fd = open(_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string data = text + "\n";
  // One write per line, so concurrent writers (other processes) never interleave lines.
  ssize_t ignored = write(fd, data.data(), data.size());
  (void)ignored;
  close(fd);
}

}  // namespace tw
