// tidewell monitor: CPU load, memory, network rates, disk, volumes, temperatures and
// fans. Rates come from two readings a second apart; --watch keeps reading.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/support/command.h"
#include "cli/support/json_output.h"
#include "cli/support/listing.h"
#include "cli/support/output.h"
#include "cli/support/size_format.h"
#include "cli/support/table.h"
#include "core/monitor/cpu_load.h"
#include "core/monitor/disk_info.h"
#include "core/monitor/memory_monitor.h"
#include "core/monitor/network_stat.h"
#include "core/monitor/smc.h"
#include "core/monitor/smc_keys.h"
#include "platform/hardware_sensors.h"
#include "platform/smc_device.h"
#include "platform/storage_devices.h"

namespace tw::cli {
namespace {

// Takes two readings of the per-processor tick counters and the network byte totals, and turns
// their differences into busy percentages and byte rates. The same report also holds values read
// only once: memory, disk, volumes, temperatures and fans. It is built as JSON, and the text view
// renders from that JSON, so both outputs share one source. In watch mode run makes each new
// reading the first half of the next pair, so every frame's rates cover the time since the
// previous frame. The signal handlers only set a flag, which pause and the loop poll.
struct MonitorOptions {
  double watch = 0;  // seconds between redraws; 0: one report
  bool json = false;
};

// It is set only by the SIGINT/SIGTERM handlers, which are installed only with --watch.
std::atomic<bool> interrupted{false};

struct Reading {
  std::optional<std::vector<CPULoadInfo>> cpu;
  std::optional<NetworkStat> network;
  std::chrono::steady_clock::time_point at;
};

// The time is taken after both counters are read and is later used as the divisor for the network
// rates.
Reading read() { return {GetCPULoadInfo(), GetNetworkStat(), std::chrono::steady_clock::now()}; }

// Busy share (0-100) of one processor between two readings; unsigned differences
// stay right across a counter wrap.
double busyPercent(const CPULoadInfo& a, const CPULoadInfo& b) {
  // For example, with a.user 4294967290 and b.user 10, the unsigned difference is 16.
  const std::uint32_t busy = (b.user - a.user) + (b.system - a.system);
  const std::uint32_t all = busy + (b.idle - a.idle);
  // This gives 0 when no ticks passed, which avoids a division by zero.
  return all ? 100.0 * busy / all : 0.0;
}

// Waits `seconds`, waking early on an interrupt.
void pause(double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!interrupted.load() && std::chrono::steady_clock::now() < until) {
    // Polling every 50 ms means Ctrl-C ends the wait within about that time.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

Json report(const Reading& first, const Reading& second) {
  Json out;
  const double elapsed = std::chrono::duration<double>(second.at - first.at).count();

  Json cpu = {{"cores", nullptr}, {"perCore", Json::array()}, {"total", nullptr}};
  // If the processor count differs between the readings, the per-core values cannot be paired, and
  // cores and total stay null.
  if (first.cpu && second.cpu && first.cpu->size() == second.cpu->size()) {
    CPULoadInfo sumA, sumB;
    for (std::size_t i = 0; i < first.cpu->size(); ++i) {
      const auto& a = (*first.cpu)[i];
      const auto& b = (*second.cpu)[i];
      cpu["perCore"].push_back(busyPercent(a, b));
      sumA.user += a.user, sumA.system += a.system, sumA.idle += a.idle;
      // The total comes from summed ticks, not from an average of the per-core percents. For
      // example, one core busy 90 of 100 ticks and another 0 of 300 gives 90/400 = 22.5%, not 45%.
      sumB.user += b.user, sumB.system += b.system, sumB.idle += b.idle;
    }
    cpu["cores"] = first.cpu->size();
    cpu["total"] = busyPercent(sumA, sumB);
  }
  out["cpu"] = cpu;

  if (auto memory = GetMemoryInfo()) {
    out["memory"] = {{"total", memory->totalSize}, {"free", memory->freeSize}, {"used", memory->totalSize - memory->freeSize}};
  } else {
    out["memory"] = nullptr;
  }

  // The elapsed > 0 check keeps the rates from dividing by zero.
  if (first.network && second.network && elapsed > 0) {
    out["network"] = {{"bytesIn", second.network->bytesIn},
                      {"bytesOut", second.network->bytesOut},
                      {"inPerSecond", (second.network->bytesIn - first.network->bytesIn) / elapsed},
                      {"outPerSecond", (second.network->bytesOut - first.network->bytesOut) / elapsed}};
  } else {
    out["network"] = nullptr;
  }

  auto& reader = DiskInfoReader::shared();
  if (auto disk = reader.readInfo()) {
    out["disk"] = {{"total", disk->totalSize}, {"free", disk->freeSize}, {"solidState", reader.isSSD()}};
  } else {
    out["disk"] = nullptr;
  }

  // Volumes as items: the mount point and the capacity in bytes. A volume the reader
  // gives no capacity (a network file system is not asked; pseudo file systems have
  // none) is left out, as the table leaves it out.
  Json volumes = Json::array();
  for (const auto& [mountPoint, blocks] : getMountedVolumesInfo()) {
    if (blocks == 0) continue;
    auto capacity = platform::fileSystemCapacity(mountPoint);
    if (!capacity) continue;
    // The size is blocks times the file system's block size; for example, 1000000 blocks of 4096
    // bytes gives 4096000000.
    Item volume{mountPoint, static_cast<std::int64_t>(blocks * capacity->blockSize), "volume"};
    volume.extra["blocks"] = blocks;
    volumes.push_back(itemJSON(volume));
  }
  out["volumes"] = volumes;

  auto sensors = SilliconTemperatureDictionary();
  out["temperatures"] = sensors ? Json(*sensors) : Json::object();
  // 0.0 stands for no reading; only a positive value is reported.
  double cpuTemperature = sensors ? getSilliconCPUTemperature() : 0.0;
  Json fans = Json::array();
  for (const auto& fan : platform::readFanSensors()) {
    fans.push_back({{"name", fan.name}, {"rpm", fan.actualSpeed}, {"min", fan.minimumSpeed ? Json(*fan.minimumSpeed) : Json()},
                    {"max", fan.maximumSpeed ? Json(*fan.maximumSpeed) : Json()}});
  }
  // The controller's readers print their failures, so they are asked only when one is there.
  if (platform::smcDeviceAvailable()) {
    const double smcTemperature = getUniversalCPUTemperature();
    // A positive reading from the controller replaces the sensor value.
    if (smcTemperature > 0) cpuTemperature = smcTemperature;
    if (auto smcFans = GetFans()) {
      int index = 0;
      for (const auto& fan : *smcFans) {
        // The fans are numbered from 0 in the order the controller lists them.
        fans.push_back({{"name", "SMC fan " + std::to_string(index++)}, {"rpm", fan.actualSpeed},
                        {"min", fan.minimumSpeed}, {"max", fan.maximumSpeed}});
      }
    }
  }
  out["cpuTemperature"] = cpuTemperature > 0 ? Json(cpuTemperature) : Json();
  out["fans"] = fans;
  return out;
}

std::string size(const Json& bytes) {
  // A null value, such as a missing reading, is shown as "-".
  return bytes.is_number() ? formatSize(bytes.get<std::int64_t>()) : "-";
}

std::string fixed(double value, int decimals = 1) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string text(const Json& r) {
  std::ostringstream out;
  const auto& cpu = r["cpu"];
  if (cpu["total"].is_number()) {
    out << "CPU      " << fixed(cpu["total"].get<double>()) << "% of " << cpu["cores"].get<std::size_t>() << " cores:";
    std::size_t i = 0;
    // The test uses i after the increment, so a break comes before the 9th, 17th and later values;
    // that gives eight per line, with later lines indented under the first value.
    for (const auto& core : cpu["perCore"]) out << (i++ % 8 == 0 && i > 1 ? "\n         " : " ") << fixed(core.get<double>(), 0) << "%";
    out << "\n";
  } else {
    out << "CPU      unavailable\n";
  }
  if (r["cpuTemperature"].is_number()) out << "CPU temp " << fixed(r["cpuTemperature"].get<double>()) << " °C\n";
  const auto& memory = r["memory"];
  if (memory.is_object()) {
    out << "Memory   " << size(memory["used"]) << " used, " << size(memory["free"]) << " free of "
        << size(memory["total"]) << "\n";
  }
  const auto& network = r["network"];
  if (network.is_object()) {
    // The rates are cast to whole bytes, so fractions of a byte per second are dropped.
    out << "Network  in " << size(static_cast<std::int64_t>(network["inPerSecond"].get<double>())) << "/s, out "
        << size(static_cast<std::int64_t>(network["outPerSecond"].get<double>())) << "/s\n";
  }
  const auto& disk = r["disk"];
  if (disk.is_object()) {
    out << "Disk     " << size(disk["free"]) << " free of " << size(disk["total"]) << ", "
        << (disk["solidState"].get<bool>() ? "solid state" : "not solid state (or unknown)") << "\n";
  }
  Table volumes({{"VOLUME", Align::left, Elide::start}, {"SIZE", Align::right}});
  for (const auto& volume : r["volumes"]) {
    volumes.addRow({volume["path"].get<std::string>(), size(volume["size"])});
  }
  if (!volumes.empty()) out << "\n" << volumes.render();
  if (!r["temperatures"].empty()) {
    Table sensors({{"SENSOR"}, {"°C", Align::right}});
    for (const auto& [name, value] : r["temperatures"].items()) sensors.addRow({name, fixed(value.get<double>())});
    out << "\n" << sensors.render();
  }
  if (!r["fans"].empty()) {
    Table fans({{"FAN"}, {"RPM", Align::right}});
    for (const auto& fan : r["fans"]) fans.addRow({fan["name"].get<std::string>(), fixed(fan["rpm"].get<double>(), 0)});
    out << "\n" << fans.render();
  }
  return out.str();
}

// The newline count lets the next frame move the cursor back over exactly this frame.
std::size_t lineCount(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

int run(const MonitorOptions& options) {
  const bool watching = options.watch > 0;
  // Redrawing in place is used only when standard output is a terminal and the output is not JSON.
  const bool terminal = ::isatty(STDOUT_FILENO) && !options.json;
  if (watching) {
    // The handlers are installed only when watching; a single report keeps the default Ctrl-C
    // behaviour.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
  }
  Reading previous = read();
  // The first interval is at most a second so the first frame comes quickly: --watch 0.2 waits 0.2
  // s, while --watch 5 waits 1 s.
  pause(watching ? std::min(options.watch, 1.0) : 1.0);
  std::size_t shownLines = 0;
  for (;;) {
    Reading current = read();
    auto r = report(previous, current);
    // Because of this, the next rates also cover the time spent rendering and pausing.
    previous = current;
    bool written;
    if (options.json) {
      // Watch mode prints compact JSON, one object per line. With the replace handler, invalid
      // UTF-8 in names becomes U+FFFD instead of throwing.
      written = writeLine(watching ? r.dump(-1, ' ', false, Json::error_handler_t::replace)
                                   : r.dump(2, ' ', false, Json::error_handler_t::replace));
    } else {
      std::string frame = text(r);
      std::string before;
      // These are ANSI sequences: the cursor moves up shownLines lines and the screen is erased to
      // its end, so the new frame overwrites the old one.
      if (watching && terminal && shownLines > 0) before = "\x1b[" + std::to_string(shownLines) + "A\x1b[J";
      else if (watching && shownLines > 0) before = "\n";  // a new frame below the last
      written = writeOut(before + frame);
      shownLines = lineCount(frame);
    }
    // A reader that went away (or a full disk) ends the watch.
    if (!flushOutput() || !written) return kExitFailure;
    if (!watching) break;
    pause(options.watch);
    // pause returns early on an interrupt, and this check ends the loop instead of drawing another
    // frame.
    if (interrupted.load()) break;
  }
  return kExitOK;
}

}  // namespace

TW_CLI_COMMAND("monitor", [](CLI::App& app, Invocation& invocation) {
  auto options = std::make_shared<MonitorOptions>();
  auto* command = app.add_subcommand("monitor", "CPU, memory, network, disk, volumes, temperatures and fans");
  addSecondsOption(command, "--watch", options->watch, 0.1, "Keep reading every SECONDS and redraw (Ctrl-C ends)");
  command->add_flag("--json", options->json, "Print machine-readable JSON (one object per line with --watch)");
  addExamples(command, {"tidewell monitor", "tidewell monitor --watch 2", "tidewell monitor --json"});
  command->callback([options, &invocation] { invocation.exitCode = run(*options); });
});

}  // namespace tw::cli
