// The application's analytics sink, reached through one process-wide reference.
// The library hands it numbered events and never waits for it or reads anything
// back; the default sink discards everything.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tw {

class IAnalytics {
 public:
  virtual ~IAnalytics() = default;
  virtual void report(int event) = 0;
  virtual void report(int event, const std::map<std::string, std::string>& parameters) = 0;
};

// The current sink (never null). Callable from any thread.
std::shared_ptr<IAnalytics> analytics();
// Installs `sink` process-wide; nullptr restores the discarding sink.
void setAnalytics(std::shared_ptr<IAnalytics> sink);

// Event codes the library reports.
namespace AnalyticsEvent {
inline constexpr int photoDeletionBegan = 49;
inline constexpr int photoDeletion = 50;
inline constexpr int helperInstalled = 65;
inline constexpr int startupSearchBegan = 90;
inline constexpr int loginItemsRead = 93;
inline constexpr int helperConnectionLost = 111;
}  // namespace AnalyticsEvent

// A sink that discards every event.
class DiscardingAnalytics final : public IAnalytics {
 public:
  void report(int) override {}
  void report(int, const std::map<std::string, std::string>&) override {}
};

// A sink that appends one JSON object per event to a file:
// {"event":65,"parameters":{"status":"ok"}}. Writes are serialised; a file that
// cannot be written loses the event silently, as a sink must never disturb the caller.
class JSONLinesAnalytics final : public IAnalytics {
 public:
  explicit JSONLinesAnalytics(std::string path);
  void report(int event) override;
  void report(int event, const std::map<std::string, std::string>& parameters) override;

  // One event as its JSON line (without the line break).
  static std::string line(int event, const std::map<std::string, std::string>* parameters);

 private:
  void append(const std::string& line);
  std::string _path;
  std::mutex _mutex;
};

}  // namespace tw
