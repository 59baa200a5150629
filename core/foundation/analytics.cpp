#include "core/foundation/analytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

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

// JSON string escaping. Bytes that are not valid UTF-8 (paths may hold them) are
// written as \u00XX of the byte, so every line stays valid JSON.
void appendEscaped(std::string& out, const std::string& text) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\n') {
      out += "\\n", ++i;
    } else if (c == '\t') {
      out += "\\t", ++i;
    } else if (c == '\r') {
      out += "\\r", ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else {
      std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool valid = len != 0 && i + len <= n && c >= 0xC2 && c <= 0xF4;
      for (std::size_t k = 1; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, len);
        i += len;
      } else {
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
        ++i;
      }
    }
  }
  out.push_back('"');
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
  std::string out = "{\"event\":" + std::to_string(event);
  if (parameters) {
    out += ",\"parameters\":{";
    bool first = true;
    for (const auto& [key, value] : *parameters) {
      if (!first) out.push_back(',');
      first = false;
      appendEscaped(out, key);
      out.push_back(':');
      appendEscaped(out, value);
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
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
