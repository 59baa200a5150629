// The library's programming interface in one header. Installed programs include it
// as "core/tidewell_core.h" with <prefix>/include/tidewell on the include path (the
// package config and the pkg-config file set that up). Every header named here is
// the interface; the other installed headers only describe what these contain.
// Delegates are called on the main queue: a program without its own loop runs
// platform::MainQueue::runUntil while it waits for them.
#pragma once

// Value types, scan plumbing, file metadata and the analytics sink.
#include "core/foundation/analytics.h"
#include "core/foundation/case_insensitive_string.h"
#include "core/foundation/dictionary_extensions.h"
#include "core/foundation/du_async_operation.h"
#include "core/foundation/file.h"
#include "core/foundation/file_finder_context.h"
#include "core/foundation/file_operations.h"
#include "core/foundation/progress.h"
#include "core/foundation/value_observable.h"
#include "platform/dispatch.h"
#include "platform/url.h"

// Applications and their vendors.
#include "core/apps/app_bundle.h"
#include "core/apps/app_group_manager.h"
#include "core/apps/app_vender.h"

// Finders.
#include "core/junk/junk_file_finder.h"
#include "core/junk/junk_file_finder_config.h"
#include "core/scan/app_file_finder.h"
#include "core/space/disk_usage.h"
#include "core/space/large_file_finder.h"
#include "core/startup/launch_items_finder.h"
#include "dff/duplicate.h"
#include "dff/duplicate_finder.h"

// Actions.
#include "core/maintenance/maintenance.h"
#include "core/removal/deleter.h"
#include "core/removal/shred_file.h"
#include "core/removal/uninstall_scripts_manager.h"
#include "core/startup/login_items_list.h"

// Readers of system state.
#include "core/monitor/cpu_load.h"
#include "core/monitor/disk_info.h"
#include "core/monitor/hung_app_monitor.h"
#include "core/monitor/memory_monitor.h"
#include "core/monitor/network_stat.h"
#include "core/monitor/smc.h"

// The privileged helper tool's connection.
#include "core/helper/helper_connection.h"
#include "core/helper/helper_protocol.h"
