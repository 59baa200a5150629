// Finding what starts at login: one search collects the launchd property lists, the
// login-item helpers inside installed applications and the user's login-items list
// (and, on the live Linux system, the desktop autostart entries and service units)
// and hands the whole list to the delegate on the main queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/startup/launch_item.h"
#include "platform/operation_queue.h"

namespace tw {

class LaunchItemsFinderDelegate {
 public:
  virtual ~LaunchItemsFinderDelegate() = default;
  // Every item of one search, on the main queue.
  virtual void didFindLaunchItems(const std::vector<LaunchItem>& items) = 0;
  // The login-items list's items, on a background queue, before didFindLaunchItems.
  virtual void didFindSpecialLoginItems(const std::vector<LaunchItem>& items) = 0;
  // Sources left out of this search and why (no service manager running, ...), on
  // the main queue just before didFindLaunchItems.
  virtual void didLeaveOutSources(const std::vector<std::string>& notes) { (void)notes; }
};

class LaunchItemsFinder {
 public:
  virtual ~LaunchItemsFinder() = default;
  virtual std::shared_ptr<LaunchItemsFinderDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<LaunchItemsFinderDelegate> delegate) = 0;
  // Starts a search and returns at once.
  virtual void findItems() = 0;
  // The items of the login-items list, read now.
  virtual std::vector<LaunchItem> specialLoginItems() const = 0;
};

class LaunchdManagedItemsFinder final : public LaunchItemsFinder {
 public:
  explicit LaunchdManagedItemsFinder(std::weak_ptr<LaunchItemsFinderDelegate> delegate);

  std::shared_ptr<LaunchItemsFinderDelegate> delegate() const override { return _delegate.lock(); }
  void setDelegate(std::weak_ptr<LaunchItemsFinderDelegate> delegate) override { _delegate = std::move(delegate); }
  void findItems() override;
  std::vector<LaunchItem> specialLoginItems() const override;

  // The collecting steps of a search, each usable alone.
  std::vector<LaunchItem> launchdItems() const;
  std::vector<LaunchItem> appLoginItems() const;
  // Autostart entries and units of the live system; `notes` gets the sources left out.
  std::vector<LaunchItem> linuxItems(std::vector<std::string>& notes) const;

 private:
  std::weak_ptr<LaunchItemsFinderDelegate> _delegate;
  const std::string agentsFolder = "LaunchAgents";
  const std::string daemonsFolder = "LaunchDaemons";
  platform::OperationQueuePtr _operationQueue;
};

std::shared_ptr<LaunchItemsFinder> makeLaunchItemsFinder(const std::shared_ptr<LaunchItemsFinderDelegate>& delegate);

}  // namespace tw
